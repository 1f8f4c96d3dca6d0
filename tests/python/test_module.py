"""The module frame: its names, their order, functions and introspection."""
import inspect
import os
import shutil
import subprocess
import sys

import pytest

import vantrel

NAMES = [
    "core_version", "FieldError", "VantrelError", "PromptValidationError",
    "PromptRenderError", "LoadError", "PromptLoadError", "make_prompt_load_error",
    "RenderResult", "GuardConfig", "CheckReport", "Finding", "Composition", "Message",
    "Prompt", "MergeStrategy",
]


def test_all_lists_the_sixteen_names_in_order_and_nothing_else():
    assert vantrel.__all__ == NAMES
    public = {n for n in vars(vantrel) if not (n.startswith("__") and n.endswith("__"))}
    assert public == set(NAMES)
    assert not hasattr(vantrel, "__version__")


@pytest.mark.parametrize("name", [n for n in NAMES if n[0].isupper()])
def test_classes_report_the_module(name):
    cls = getattr(vantrel, name)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("vantrel", name, name)


@pytest.mark.parametrize("fn,signature,doc_start", [
    (vantrel.core_version, "()", "Returns the version string of the underlying rendering kernel."),
    (vantrel.make_prompt_load_error, "(error_code, message)", "Constructs"),
])
def test_functions_are_builtins_with_signatures(fn, signature, doc_start):
    assert inspect.isbuiltin(fn)
    assert fn.__module__ == "vantrel"
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__.startswith(doc_start)


def test_make_prompt_load_error_doc_names_its_payload():
    doc = vantrel.make_prompt_load_error.__doc__
    assert "PromptLoadError" in doc and "{field, code, message}" in doc and "FileSystemLoader" in doc


def test_core_version():
    assert vantrel.core_version() == "0.5.0"
    with pytest.raises(TypeError):
        vantrel.core_version(1)


# scripts/test.sh names a Python 3.13 here when the machine has one.
PY313 = os.environ.get("VANTREL_SECOND_PYTHON", "")


@pytest.mark.skipif(not PY313 or sys.version_info >= (3, 13),
                    reason="needs a second interpreter (VANTREL_SECOND_PYTHON, set by scripts/test.sh)")
def test_the_same_build_imports_on_python_3_13(tmp_path):
    code = (
        "import vantrel as v\n"
        "assert len(v.__all__) == 16\n"
        "e = v.make_prompt_load_error('load_io', 'x')\n"
        "assert str(e) == 'prompt load failed: x [load_io]', e\n"
        "assert repr(v.GuardConfig(enabled=True)) == 'GuardConfig(enabled=True, advisory=None)'\n"
        "p = v.Prompt({'name': 'p', 'role': 'user', 'body': 'hi'})\n"
        "class M:\n"
        "    @classmethod\n"
        "    def model_validate(cls, d): return cls()\n"
        "    def model_dump(self, mode): return {}\n"
        "assert p.render(M, data={}).text == 'hi'\n"
    )
    # Only the extension itself goes on the path: the rest of this interpreter's
    # packages are built for another Python version.
    shutil.copy(vantrel.__file__, tmp_path)
    done = subprocess.run([str(PY313), "-c", code], capture_output=True, text=True,
                          cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(tmp_path)))
    assert done.returncode == 0, done.stderr
