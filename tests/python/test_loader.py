"""FileSystemLoader: keys to files under one root, and nothing outside it."""
import os

import pydantic
import pytest

import vantrel

loaders = pytest.importorskip("vantrel_loaders")

YAML = "name: y\nrole: user\nbody: 'Hi {{ who }}'\nvariables:\n  who: {trusted: true, type: string}\n"
JSON = '{"name": "j", "role": "system", "body": "Be brief."}'
TOML = 'name = "t"\nrole = "assistant"\nbody = "ok"\n'


class Who(pydantic.BaseModel):
    who: str


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "root"
    (root / "support").mkdir(parents=True)
    (root / "support" / "reply.yaml").write_text(YAML)
    (root / "alt.yml").write_text(YAML)
    (root / "sys.json").write_text(JSON)
    (root / "deep").mkdir()
    (root / "deep" / "t.toml").write_text(TOML)
    (root / "both.yaml").write_text(YAML)
    (root / "both.json").write_text(JSON)
    (root / "big.json").write_text(JSON + " " * 100)
    (root / "latin.yaml").write_bytes(b"name: caf\xe9\nrole: user\nbody: x\n")
    (root / "dir.yaml").mkdir()
    secret = tmp_path / "secret.yaml"
    secret.write_text(YAML)
    (root / "escape.yaml").symlink_to(secret)
    (root / "link").symlink_to(tmp_path)
    (root / "inside.yaml").symlink_to(root / "alt.yml")
    return root


@pytest.mark.parametrize(
    "key, outcome",
    [
        ("support/reply", "y"),
        ("alt", "y"),
        ("sys", "j"),
        ("deep/t", "t"),
        ("inside", "y"),  # a symlink that stays inside root is followed
        ("missing", "load_not_found"),
        ("support", "load_not_found"),  # a folder is no prompt
        ("dir", "load_not_found"),
        ("both", "load_not_found"),  # two files for one key: ambiguous, none wins
        ("big", "load_io"),
        ("latin", "load_io"),
        ("../secret", "load_not_found"),
        ("support/../alt", "load_not_found"),
        ("/etc/passwd", "load_not_found"),
        ("", "load_not_found"),
        ("support//reply", "load_not_found"),
        ("support\\reply", "load_not_found"),
        ("alt\x00", "load_not_found"),
        ("escape", "load_not_found"),  # a symlink to a file outside root
        ("link/secret", "load_not_found"),  # a symlinked folder leading outside root
    ],
)
def test_loader_table(tree, key, outcome):
    loader = loaders.FileSystemLoader(tree, max_bytes=len(YAML))
    if outcome.startswith("load_"):
        with pytest.raises(vantrel.PromptLoadError) as info:
            loader.load(key)
        assert [(r.field, r.code) for r in info.value.errors] == [("", outcome)]
        assert str(info.value).endswith(f"[{outcome}]")
    else:
        assert loader.load(key, validators=Who).name == outcome


def test_ambiguous_key_names_both_files(tree):
    with pytest.raises(vantrel.PromptLoadError) as info:
        loaders.FileSystemLoader(tree).load("both")
    assert info.value.errors[0].message == "key 'both' is ambiguous: both.yaml, both.json"


def test_oversized_file_is_refused_before_reading(tree, monkeypatch):
    reads = []
    real_read = os.read
    monkeypatch.setattr(os, "read", lambda fd, n: reads.append(n) or real_read(fd, n))
    with pytest.raises(vantrel.PromptLoadError):
        loaders.FileSystemLoader(tree, max_bytes=10).load("sys")
    assert reads == []


def test_reader_and_construction_errors_propagate_with_the_path(tree):
    (tree / "bad.toml").write_text('name = ""\nrole = "user"\nbody = "x"\n')
    (tree / "typo.yaml").write_text("name: t\nrole: user\nbody: '{{ x'\n")
    loader = loaders.FileSystemLoader(tree)
    with pytest.raises(vantrel.LoadError) as load:
        loader.load("bad")
    assert load.value.__notes__ == [f"while loading '{tree / 'bad.toml'}'"]
    with pytest.raises(vantrel.PromptRenderError) as render:
        loader.load("typo")
    assert render.value.__notes__[-1] == f"while loading '{tree / 'typo.yaml'}'"


def test_loader_meets_the_protocol(tree):
    assert isinstance(loaders.FileSystemLoader(tree), loaders.PromptLoader)
    with pytest.raises(ValueError):
        loaders.FileSystemLoader(tree, max_bytes=-1)


def test_permission_denied_is_load_io(tree, monkeypatch):
    locked = tree / "sys.json"
    if os.geteuid() == 0:
        # Root reads a file whatever its mode; the refusal an unprivileged user meets
        # is given to the loader directly.
        def refuse(path, *args, **kwargs):
            raise PermissionError(13, "Permission denied", path)
        monkeypatch.setattr(loaders._files.os, "open", refuse)
    else:
        locked.chmod(0)
    with pytest.raises(vantrel.PromptLoadError) as info:
        loaders.FileSystemLoader(tree).load("sys")
    assert [(r.code, r.message) for r in info.value.errors] == [("load_io", f"{locked}: Permission denied")]
