"""The exception family, FieldError and the conversion of library errors."""
import pydantic
import pydantic_core
import pytest

import vantrel
from conftest import rows
from vantrel import (LoadError, PromptLoadError, PromptRenderError,
                     PromptValidationError, VantrelError)

DOCS = {
    VantrelError: (Exception,
                   "Base for every Vantrel error. Carries `.errors`: a list of FieldError rows "
                   "({field, code, message}). `except VantrelError` catches all subtypes."),
    PromptValidationError: (VantrelError,
                            'Typed-Vars validation failed (code = "validation"). One row per '
                            "offending field."),
    PromptRenderError: (VantrelError,
                        "A kernel render/source/analysis failure (code in "
                        "unknown_variant|undefined_variable|parse|render|excluded_feature). "
                        "render/excluded_feature messages are scrubbed (SEC-004); the parse "
                        "message carries template-syntax detail (pre-binding, no bound values)."),
    LoadError: (VantrelError,
                'Malformed YAML/JSON or a shape violation in the dual-input loader (code = '
                '"load"). Nothing is partially loaded.'),
    PromptLoadError: (VantrelError,
                      'A PromptLoader::load call failed. code = "load_not_found" when the key is '
                      'absent; code = "load_io" on I/O error or exceeded max_bytes. Distinct from '
                      "LoadError (which is the parse/shape error). Carries `.errors`: "
                      "list[FieldError]."),
}


@pytest.mark.parametrize("cls", list(DOCS))
def test_family_bases_docstrings_and_no_own_attributes(cls):
    base, doc = DOCS[cls]
    assert cls.__bases__ == (base,)
    assert cls.__doc__ == doc
    assert not hasattr(cls, "errors")
    # Only the base gets the weak-reference slot; its subclasses inherit it.
    assert set(vars(cls)) == {"__module__", "__doc__"} | ({"__weakref__"} if cls is VantrelError else set())


def test_prompt_load_error_is_not_a_load_error():
    assert not issubclass(PromptLoadError, LoadError)


@pytest.mark.parametrize("cls", list(DOCS))
def test_user_made_instances_have_no_errors(cls):
    exc = cls("boom")
    assert exc.args == ("boom",)
    with pytest.raises(AttributeError):
        exc.errors


# --- make_prompt_load_error ------------------------------------------------------------


@pytest.mark.parametrize("call", [
    lambda: vantrel.make_prompt_load_error("load_not_found", "no such key"),
    lambda: vantrel.make_prompt_load_error(error_code="load_not_found", message="no such key"),
    lambda: vantrel.make_prompt_load_error("load_not_found", message="no such key"),
])
def test_make_prompt_load_error_returns_the_exception(call):
    exc = call()
    assert type(exc) is vantrel.PromptLoadError
    assert exc.args == ("prompt load failed: no such key [load_not_found]",)
    assert str(exc) == "prompt load failed: no such key [load_not_found]"
    assert rows(exc) == [("", "load_not_found", "no such key")]
    assert type(exc.errors) is list
    assert exc.__traceback__ is None  # built, never raised


def test_errors_lists_belong_to_their_exception():
    a = vantrel.make_prompt_load_error("x", "m")
    b = vantrel.make_prompt_load_error("x", "m")
    assert a.errors is not b.errors
    a.errors.append("mine")  # a plain list the caller may change
    assert len(b.errors) == 1


@pytest.mark.parametrize("args,kwargs,note,got", [
    (("load_io", 1), {}, "message", "int"),
    ((None, "m"), {}, "error_code", "NoneType"),
    ((b"load_io", "m"), {}, "error_code", "bytes"),
    ((), {"error_code": "x", "message": ["m"]}, "message", "list"),
])
def test_make_prompt_load_error_conversion_notes(args, kwargs, note, got):
    with pytest.raises(TypeError) as ei:
        vantrel.make_prompt_load_error(*args, **kwargs)
    assert ei.value.__notes__ == [f"while processing '{note}'"]
    assert str(ei.value) == f"'{got}' object is not an instance of 'str'"


@pytest.mark.parametrize("args,kwargs,message", [
    (("x",), {}, "make_prompt_load_error() missing required argument 'message' (pos 2)"),
    (("x", "y", "z"), {}, "make_prompt_load_error() takes exactly 2 positional arguments (3 given)"),
    (("x",), {"error_code": "y", "message": "m"},
     "argument for make_prompt_load_error() given by name ('error_code') and position (1)"),
    (("x", "y"), {"other": 1}, "'other' is an invalid keyword argument for make_prompt_load_error()"),
])
def test_make_prompt_load_error_argument_shape(args, kwargs, message):
    with pytest.raises(TypeError) as ei:
        vantrel.make_prompt_load_error(*args, **kwargs)
    assert str(ei.value) == message
    assert not getattr(ei.value, "__notes__", None)


def test_subclass_of_str_is_accepted():
    class S(str):
        pass

    assert rows(vantrel.make_prompt_load_error(S("c"), S("m"))) == [("", "c", "m")]


# --- FieldError ------------------------------------------------------------------------


@pytest.fixture
def row():
    return vantrel.make_prompt_load_error('co"de', "line\nbreak\t\\").errors[0]


def test_field_error_reads_build_new_strings(row):
    assert row.message == "line\nbreak\t\\"
    assert row.message is not row.message


def test_field_error_repr_quotes_and_equals_str(row):
    expected = 'FieldError(field="", code="co\\"de", message="line\\nbreak\\t\\\\")'
    assert repr(row) == str(row) == expected


# --- conversion of library errors ------------------------------------------------------


def pydantic_failure(*errors):
    """A model class whose validation fails with exactly these Pydantic error lines."""
    line_errors = [
        {"type": pydantic_core.PydanticCustomError("custom", msg), "loc": loc, "input": "SECRET"}
        for loc, msg in errors
    ]

    class Failing:
        @classmethod
        def model_validate(cls, data):
            raise pydantic.ValidationError.from_exception_data("Failing", line_errors)

    return Failing


@pytest.mark.parametrize("errors,message", [
    ([], "validation failed (0 error(s))"),
    ([(("name",), "field required")], "validation failed (1 error(s)); name: field required [validation]"),
    ([(("a", 0, "b"), "bad"), ((), "whole model bad")],
     "validation failed (2 error(s)); a.0.b: bad [validation]; : whole model bad [validation]"),
])
def test_validation_message_formats(note_prompt, errors, message):
    # Revealed, so that the stand-in model's locations show as written (without a
    # core schema, none of their parts is known to name a field).
    with pytest.raises(PromptValidationError) as ei:
        note_prompt.render(pydantic_failure(*errors), data={"who": "x"}, unsafe_reveal_render_detail=True)
    exc = ei.value
    assert type(exc) is vantrel.PromptValidationError
    assert exc.args == (message,)
    expected_rows = [(".".join(map(str, loc)), "validation", msg) for loc, msg in errors]
    assert rows(exc) == expected_rows
    assert "SECRET" not in str(exc) and "SECRET" not in repr(exc.errors)
    # The Pydantic exception is dropped entirely.
    assert exc.__cause__ is None and exc.__context__ is None


def test_context_is_the_callers_handled_exception_never_pydantics(note_prompt):
    try:
        raise KeyError("outer")
    except KeyError as outer:
        with pytest.raises(PromptValidationError) as ei:
            note_prompt.render(pydantic_failure((("a",), "bad")), data={})
        handled = outer
    assert ei.value.__context__ is handled and ei.value.__cause__ is None


def test_render_failure_message_and_class(note_prompt):
    with pytest.raises(PromptRenderError) as ei:
        note_prompt.render(data={"who": "x"}, variant="nope")
    exc = ei.value
    assert type(exc) is vantrel.PromptRenderError
    assert rows(exc) == [("variant", "unknown_variant", "unknown variant: `nope`")]
    assert str(exc) == "render failed (1 error(s)); variant: unknown variant: `nope` [unknown_variant]"


def test_load_failure_message_and_class():
    with pytest.raises(LoadError) as ei:
        vantrel.Prompt.from_json("{")
    exc = ei.value
    assert type(exc) is vantrel.LoadError
    assert rows(exc) == [("", "load", "EOF while parsing an object at line 1 column 1")]
    assert str(exc) == "failed to load prompt definition: EOF while parsing an object at line 1 column 1"


def test_classes_are_shared_between_module_and_raises(note_prompt):
    # Missing "who": a validation failure; catching through the family base works.
    with pytest.raises(VantrelError) as ei:
        note_prompt.render(data={})
    assert type(ei.value) is vantrel.PromptValidationError
    assert rows(ei.value)[0][:2] == ("who", "validation")


SITE = ("arm", "line", "column", "detail")


@pytest.mark.parametrize("make,cls,site", [
    # A reader names the line and column of the text it read, and its message without them.
    (lambda: vantrel.Prompt.from_json('{"name": "a",\n "role": 5}'), LoadError,
     (None, 2, 10, "expected value")),
    (lambda: vantrel.Prompt.from_yaml("name: a\nrole: user\nbody: *x\n"), LoadError,
     (None, 3, 7, "unknown anchor")),
    (lambda: vantrel.Prompt.from_toml('name = "a"\nrole = 5\nbody = "x"\n'), LoadError,
     (None, 2, 8, "wanted string or table")),
    # What a reader cannot place, it leaves unsaid.
    (lambda: vantrel.Prompt.from_yaml("# empty\n"), LoadError, (None, None, None, None)),
    # A template failure names its arm, the line within that arm's template and the detail.
    (lambda: vantrel.Prompt.from_json('{"name": "a", "role": "user", "body": "x",'
                                      ' "variants": {"v": {"body": "a\\n{% include \'b\' %}"}}}'),
     PromptRenderError, ("v", 2, None, "excluded statement `include`")),
    (lambda: vantrel.Prompt.from_json('{"name": "a", "role": "user", "body": "{{ who }}"}'),
     PromptRenderError, ("default", None, None, None)),
])
def test_where_a_failure_lies_is_data(make, cls, site):
    with pytest.raises(cls) as ei:
        make()
    assert tuple(getattr(ei.value, name) for name in SITE) == site


def test_a_limit_names_itself_in_a_note_and_quotes_nothing():
    prompt = vantrel.Prompt.from_json('{"name": "a", "role": "user", "body": "{{ (s * n)|length }}",'
                                      ' "variables": {"s": {"trusted": true, "type": "string"},'
                                      ' "n": {"trusted": true, "type": "integer"}}}')

    class Vars(pydantic.BaseModel):
        s: str
        n: int

    for reveal in (False, True):
        with pytest.raises(PromptRenderError) as ei:
            prompt.render(Vars, data={"s": "SECRET", "n": 20_000_000}, unsafe_reveal_render_detail=reveal)
        exc = ei.value
        assert exc.__notes__ == ["limit exceeded: string too large"]
        assert rows(exc) == [("template", "render", "limit exceeded: string too large (in kernel:1)"
                              if reveal else "render error")]
        assert tuple(getattr(exc, name) for name in SITE) == (None, None, None, None)
    # Any other render failure keeps its row and has no note.
    with pytest.raises(PromptRenderError) as ei:
        prompt.render(Vars, data={"s": "SECRET", "n": 1}, variant="nope")
    assert not hasattr(ei.value, "__notes__")
