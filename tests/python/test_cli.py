"""The installed `vantrel` command on a folder of good and broken prompt files."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import DEFAULT_ADVISORY

SCRIPT = shutil.which("vantrel", path=os.path.dirname(sys.executable))
pytestmark = pytest.mark.skipif(SCRIPT is None, reason="the vantrel console script is not installed")

FILES = {
    "good.yaml": "name: good\nrole: user\nbody: 'Hello {{ user }}'\nvariables:\n"
                 "  user: {trusted: false, type: string}\nmetadata: {guard: true}\n",
    "required.yaml": "name: r\nrole: user\nbody: '{{ v }}'\nvariables:\n"
                     "  v: {trusted: true, type: string, validation_required: true}\n",
    "notes.md": "not a prompt\n",
    "broken/parse.yaml": "name: parse\nrole: system\nbody: |\n  line one\n  {% if x %}\n    open\n"
                         "variables:\n  x: {trusted: true, type: boolean}\n",
    "broken/excluded.toml": 'name = "e"\nrole = "user"\nbody = "fine"\n\n[variants.short]\n'
                            'body = """\none\n{% include "other" %}\n"""\n',
    "broken/escaped.json": '{"name": "j", "role": "user",\n "body": "Hi\\n{{ who"}\n',
    "broken/lint.json": '{"name": "l", "role": "user", "body": "Hi {{ who }}",\n'
                        ' "variables": {"who": {"trusted": false, "type": "string"}}}\n',
    "broken/empty_name.yml": "name: ''\nrole: user\nbody: x\n",
    "broken/undeclared.yaml": "name: u\nrole: user\nbody: '{{ zz }}'\n",
    "broken/shape.toml": 'name = "s"\nrole = "tool"\nbody = "x"\n',
}

EXPECTED = [
    "broken/empty_name.yml:1:7: load: name: shorter than 1 characters",
    "broken/escaped.json:2:15: parse: template parse error: syntax error: unexpected end of template, "
    "expected 'end of print statement' (variant `default`, template line 2)",
    "broken/excluded.toml:8:1: excluded_feature: template uses an excluded feature: excluded statement "
    "`include` (variant `short`, template line 2)",
    "broken/lint.json:2:16: untrusted_without_guard: field `who` is declared untrusted (`trusted: false`) "
    "but the prompt configures no guard (add a `guard` key under the prompt's `metadata`)",
    "broken/parse.yaml:6:3: parse: template parse error: syntax error: unexpected end of template, expected "
    "'elif', 'else' or 'endif' (variant `default`, template line 3)",
    "broken/shape.toml:2:8: load: unknown variant `tool`, expected one of `system`, `user`, `assistant`",
    "broken/undeclared.yaml:3:8: undefined_variable: template references undeclared variable `zz` "
    "(variant `default`); add it to the prompt's `variables`",
    "7 problem(s) in 7 of 9 prompt file(s)",
]


@pytest.fixture
def prompts(tmp_path):
    for name, text in FILES.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    outside = tmp_path.parent / f"{tmp_path.name}-outside.yaml"
    outside.write_text("name: ''\nrole: user\nbody: x\n")
    (tmp_path / "broken" / "escape.yaml").symlink_to(outside)
    (tmp_path / "broken" / "escape_dir").symlink_to(tmp_path.parent, target_is_directory=True)
    return tmp_path


def run(cwd, *args):
    return subprocess.run([SCRIPT, *args], capture_output=True, text=True, cwd=cwd)


def test_check_reports_every_problem_with_its_position(prompts):
    done = run(prompts, "check", ".")
    lines = [line.removeprefix("./") for line in done.stdout.splitlines()]
    assert lines == EXPECTED, done.stdout + done.stderr
    assert done.returncode == 1


def test_check_json_and_clean_exit(prompts):
    done = run(prompts, "check", "--format", "json", "broken/lint.json", "good.yaml", "notes.md")
    report = json.loads(done.stdout)
    assert report["files"] == 2 and done.returncode == 1
    assert [(p["line"], p["column"], p["code"]) for p in report["problems"]] == [(2, 16, "untrusted_without_guard")]
    clean = run(prompts, "check", "good.yaml", "required.yaml")
    assert (clean.returncode, clean.stdout) == (0, "2 prompt file(s) checked, no problems\n")


@pytest.mark.parametrize("args", [["check"], ["check", "no/such/path"], ["render", "good.yaml"], ["lint", "."]])
def test_usage_errors_exit_2(prompts, args):
    assert run(prompts, *args).returncode == 2


def test_render_prints_text_or_the_whole_result(prompts):
    (prompts / "vars.json").write_text('{"user": "<b>Ada</b>"}')
    (prompts / "models.py").write_text("import pydantic\nclass Vars(pydantic.BaseModel):\n    v: str\n")
    (prompts / "v.json").write_text('{"v": "x"}')
    plain = run(prompts, "render", "good.yaml", "--data", "vars.json")
    assert (plain.returncode, plain.stdout) == (0, "Hello <b>Ada</b>\n")
    guarded = run(prompts, "render", "good.yaml", "--data", "vars.json", "--guard", "--json")
    result = json.loads(guarded.stdout)
    assert result["text"] == "Hello <untrusted>&lt;b&gt;Ada&lt;/b&gt;</untrusted>"
    assert set(result) == {"text", "name", "variant", "template_hash", "render_hash", "guard"}
    assert result["guard"] == DEFAULT_ADVISORY
    assert result["template_hash"] == hashlib.sha256(b"Hello {{ user }}").hexdigest()
    assert result["render_hash"] == hashlib.sha256(result["text"].encode()).hexdigest()
    # A variable that demands validation needs the model.
    assert run(prompts, "render", "required.yaml", "--data", "v.json").returncode == 1
    with_model = run(prompts, "render", "required.yaml", "--data", "v.json", "--model", "models:Vars")
    assert (with_model.returncode, with_model.stdout) == (0, "x\n"), with_model.stderr
    failed = run(prompts, "render", "good.yaml", "--data", "vars.json", "--variant", "nope")
    assert (failed.returncode, failed.stderr) == (
        1, "good.yaml: render failed (1 error(s)); variant: unknown variant: `nope` [unknown_variant]\n")


def test_module_entry_point_matches_the_script(prompts):
    done = subprocess.run([sys.executable, "-m", "vantrel_loaders", "check", "broken/lint.json"],
                          capture_output=True, text=True, cwd=prompts)
    lint = next(line for line in EXPECTED if line.startswith("broken/lint.json:"))
    assert (done.returncode, done.stdout) == (1, lint + "\n1 problem(s) in 1 of 1 prompt file(s)\n")
