"""The type stubs describe the module well enough for `mypy --strict`."""
import os
import pathlib
import shutil
import subprocess
import sys

import mypy  # noqa: F401  (installed by scripts/setup.sh: without it these tests fail, not skip)
import pytest

HERE = pathlib.Path(__file__).resolve().parent
STUBS = HERE.parents[1] / "python" / "stubs" / "vantrel-stubs"
LOADERS = HERE.parents[1] / "python" / "vantrel_loaders"


def run_mypy(tmp_path, tool, *args):
    # mypy finds a `vantrel-stubs` package only in site-packages; for an uninstalled
    # build, present the stubs under the module's own name on MYPYPATH.
    search = tmp_path / "stubs"
    shutil.copytree(STUBS, search / "vantrel")
    env = dict(os.environ, MYPYPATH=str(search), PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-m", tool, *args], capture_output=True, text=True,
                          env=env, cwd=tmp_path)


def mypy(tmp_path, *files):
    return run_mypy(tmp_path, "mypy", "--strict", "--no-incremental",
                    "--cache-dir", str(tmp_path / "cache"), *map(str, files))


def test_typed_example_passes_strict(tmp_path):
    done = mypy(tmp_path, HERE / "typed_example.py")
    assert done.returncode == 0, done.stdout + done.stderr


def test_loaders_package_passes_strict(tmp_path):
    # The package is checked from its sources, beside the stubs of the native module.
    shutil.copytree(LOADERS, tmp_path / "stubs" / "vantrel_loaders")
    use = tmp_path / "use.py"
    use.write_text(
        "import vantrel\n"
        "from vantrel_loaders import FileSystemLoader, PromptLoader\n"
        "loader: PromptLoader = FileSystemLoader('prompts', max_bytes=4096)\n"
        "prompt: vantrel.Prompt = loader.load('support/reply')\n"
    )
    done = mypy(tmp_path, tmp_path / "stubs" / "vantrel_loaders", use)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_reject_misuse(tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text(
        "import vantrel\n"
        "vantrel.GuardConfig(True)\n"
        "vantrel.make_prompt_load_error('c', 1)\n"
        "x: int = vantrel.core_version()\n"
        "vantrel.MergeStrategy.MERGE.name\n"
    )
    done = mypy(tmp_path, bad)
    assert done.returncode == 1
    lines = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in lines] == ["2", "3", "4", "5"], done.stdout


def test_typed_example_runs():
    pytest.importorskip("vantrel")
    done = subprocess.run([sys.executable, str(HERE / "typed_example.py")], capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr


def test_stubs_match_the_built_module(tmp_path):
    pytest.importorskip("vantrel")
    done = run_mypy(tmp_path, "mypy.stubtest", "vantrel", "--mypy-config-file", os.devnull)
    assert done.returncode == 0, done.stdout + done.stderr
