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


@pytest.mark.parametrize("fn,doc_start", [
    (vantrel.core_version, "Returns the version string of the underlying rendering kernel."),
    (vantrel.make_prompt_load_error, "Constructs"),
])
def test_functions_are_builtins(fn, doc_start):
    assert inspect.isbuiltin(fn)
    assert fn.__module__ == "vantrel"
    assert fn.__doc__.startswith(doc_start)


PROMPT = vantrel.Prompt({"name": "p", "role": "user", "body": "hi"})

# What inspect shows for every callable of the module; bound methods show no self.
SIGNATURES = {
    "core_version": (vantrel.core_version, "()"),
    "make_prompt_load_error": (vantrel.make_prompt_load_error, "(error_code, message)"),
    "Prompt": (vantrel.Prompt, "(shape, *, validators=None)"),
    "Prompt.from_yaml": (vantrel.Prompt.from_yaml, "(text, *, validators=None)"),
    "Prompt.from_json": (vantrel.Prompt.from_json, "(text, *, validators=None)"),
    "Prompt.from_toml": (vantrel.Prompt.from_toml, "(text, *, validators=None)"),
    "prompt.render": (PROMPT.render,
                      "(model=None, *, data=None, variant=None, guard=None, unsafe_reveal_render_detail=False)"),
    "prompt.get_source": (PROMPT.get_source, "(*, variant=None)"),
    "prompt.check": (PROMPT.check, "()"),
    "prompt.derive": (PROMPT.derive, "(overlay, *, validators=None, strategy=None)"),
    "Composition": (vantrel.Composition, "()"),
    "composition.append": (vantrel.Composition().append, "(prompt, vars, *, variant=None)"),
    "Composition.from_messages": (vantrel.Composition.from_messages, "(entries)"),
    "composition.resolve": (vantrel.Composition().resolve, "()"),
    "RenderResult.provenance_attributes": (vantrel.RenderResult.provenance_attributes, "(self, /)"),
    "CheckReport.passed": (vantrel.CheckReport.passed, "(self, /)"),
    "CheckReport.is_empty": (vantrel.CheckReport.is_empty, "(self, /)"),
    "GuardConfig": (vantrel.GuardConfig, "(*, enabled=False, advisory=None)"),
}

TEXT_SIGNATURES = {
    "Prompt.check": (vantrel.Prompt.check, "($self)"),
    "Prompt.derive": (vantrel.Prompt.derive, "($self, overlay, *, validators=None, strategy=None)"),
    "Composition.append": (vantrel.Composition.append, "($self, prompt, vars, *, variant=None)"),
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_signatures(name):
    fn, signature = SIGNATURES[name]
    assert str(inspect.signature(fn)) == signature


@pytest.mark.parametrize("name", list(TEXT_SIGNATURES))
def test_text_signatures(name):
    fn, text = TEXT_SIGNATURES[name]
    assert fn.__text_signature__ == text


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
    # Only the extension itself goes on the path (with the libraries the wheel
    # carries beside it): the rest of this interpreter's packages are built for
    # another Python version.
    shutil.copy(vantrel.__file__, tmp_path)
    libs = os.path.join(os.path.dirname(vantrel.__file__), "vantrel.libs")
    if os.path.isdir(libs):
        shutil.copytree(libs, tmp_path / "vantrel.libs")
    done = subprocess.run([str(PY313), "-c", code], capture_output=True, text=True,
                          cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(tmp_path)))
    assert done.returncode == 0, done.stderr
