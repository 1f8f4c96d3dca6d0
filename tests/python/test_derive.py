"""Prompt.derive: overlay conversion, strategies, validators carried forward."""
import pydantic
import pytest

from vantrel import (LoadError, MergeStrategy, Prompt, PromptRenderError,
                     PromptValidationError)

BASE = {
    "name": "base", "role": "system", "body": "{{ a }}",
    "variables": {"a": {"trusted": True, "type": "string", "description": "first"},
                  "spare": {"trusted": True, "type": "string"}},
    "variants": {"v1": {"body": "one {{ a }}"}},
    "output_model": "Out",
    "metadata": {"keep": 1, "nested": {"x": 1}},
}


class A(pydantic.BaseModel):
    a: str


def state(p):
    return (p.name, p.role, p.body, p.variables, p.variants, p.output_model, p.metadata)


def load_message(excinfo):
    (row,) = excinfo.value.errors
    assert row.code == "load"
    return row.message


@pytest.fixture
def base():
    return Prompt(BASE)


def test_empty_and_unknown_overlays_copy_the_base(base):
    for overlay in ({}, {"nmae": "typo"}):
        d = base.derive(overlay)
        assert d is not base and state(d) == state(base)


def test_replace_each_field(base):
    d = base.derive({"name": "child", "role": "assistant", "body": "{{ b }}",
                     "variables": {"b": {"trusted": False, "type": "string"}},
                     "variants": {}, "output_model": "Other", "metadata": {"m": [1]}})
    assert state(d) == ("child", "assistant", "{{ b }}",
                        {"b": {"trusted": False, "type": "string", "validation_required": False}},
                        {}, "Other", {"m": [1]})
    assert state(base) == state(Prompt(BASE))


def test_output_model_none_clears_other_nulls_rejected(base):
    assert base.derive({"output_model": None}).output_model is None
    for key, expected in [("name", "a string"), ("role", "string or map"), ("body", "a string"),
                          ("variables", "a map"), ("variants", "a map"), ("metadata", "a map")]:
        with pytest.raises(LoadError) as ei:
            base.derive({key: None})
        assert load_message(ei) == f"overlay field `{key}`: invalid type: null, expected {expected}"


@pytest.mark.parametrize("overlay,message", [
    ({"name": ""}, "overlay field `name`: shorter than 1 characters"),
    ({"role": "tool"},
     "overlay field `role`: unknown variant `tool`, expected one of `system`, `user`, `assistant`"),
    ({"body": 3}, "overlay field `body`: invalid type: integer `3`, expected a string"),
    ({"variables": {"a": {"type": "string"}}}, "overlay field `variables`: missing field `trusted`"),
    ({"variants": {"v": {}}}, "overlay field `variants`: missing field `body`"),
    ({"metadata": [1]}, "overlay field `metadata`: invalid type: sequence, expected a map"),
    ({"output_model": 5}, "overlay field `output_model`: invalid type: integer `5`, expected a string"),
    # several bad fields: the first in the fixed key order wins
    ({"metadata": 1, "role": 1, "name": 1}, "overlay field `name`: invalid type: integer `1`, expected a string"),
])
def test_overlay_field_errors(base, overlay, message):
    with pytest.raises(LoadError) as ei:
        base.derive(overlay)
    assert load_message(ei) == message
    assert str(ei.value) == "failed to load prompt definition: " + load_message(ei)


def test_overlay_must_be_a_mapping(base):
    for overlay in ([("name", "x")], "name", None, 3):
        with pytest.raises(LoadError) as ei:
            base.derive(overlay)
        assert load_message(ei) == "overlay must be a dict"
    with pytest.raises(LoadError) as ei:
        base.derive({"metadata": {"k": {1: 2}}})
    assert load_message(ei) == "unexpected type: 'int' object is not an instance of 'str'"


def test_merge_strategy(base):
    new_var = {"b": {"trusted": True, "type": "integer"}}
    merged = base.derive({"variables": new_var, "metadata": {"nested": {"y": 2}}},
                         strategy=MergeStrategy.MERGE)
    assert set(merged.variables) == {"a", "spare", "b"}
    assert merged.metadata == {"keep": 1, "nested": {"y": 2}}
    replaced = base.derive({"variables": {**new_var, "a": {"trusted": True, "type": "string"}}},
                           strategy=MergeStrategy.REPLACE)
    assert set(replaced.variables) == {"a", "b"}
    assert "description" not in replaced.variables["a"]
    assert set(base.derive({"variables": {**new_var, "a": BASE["variables"]["a"]}}).variables) == {
        "a", "b"}
    assert base.derive({"variants": {}}, strategy=MergeStrategy.MERGE).variants == base.variants
    assert base.derive({"variants": {}}).variants == {}


def test_strategy_must_be_a_member(base):
    for bad in ("MERGE", 1, True):
        with pytest.raises(TypeError) as ei:
            base.derive({}, strategy=bad)
        assert ei.value.__notes__ == ["while processing 'strategy'"]
    assert state(base.derive({}, strategy=None)) == state(base)


def test_invariants_run_again(base):
    with pytest.raises(PromptRenderError) as ei:
        base.derive({"variables": {"spare": {"trusted": True, "type": "string"}}})
    (row,) = ei.value.errors
    assert (row.field, row.code, row.message) == (
        "a", "undefined_variable",
        "template references undeclared variable `a` (variant `default`); add it to the prompt's `variables`")
    with pytest.raises(PromptRenderError) as ei:
        base.derive({"variants": {"default": {"body": ""}}})
    assert ei.value.errors[0].field == "variant"
    assert state(base) == state(Prompt(BASE))


def test_validators_carry_forward_and_coverage(base):
    req = {"trusted": True, "type": "string", "validation_required": True}
    bound = Prompt({**BASE, "variables": {"a": req}}, validators=A)
    child = bound.derive({"name": "child"})
    assert child.render(data={"a": "x"}).text == "x"  # carried validators
    with pytest.raises(PromptValidationError) as ei:
        bound.derive({"body": "{{ a }}{{ b }}", "variables": {"b": req}},
                     strategy=MergeStrategy.MERGE)
    assert ei.value.errors[0].field == "b"

    class AB(pydantic.BaseModel):
        a: str
        b: str

    child = bound.derive({"body": "{{ a }}{{ b }}", "variables": {"b": req}},
                         strategy=MergeStrategy.MERGE, validators=AB)
    assert child.render(data={"a": "1", "b": "2"}).text == "12"
    # validators=None keeps the bound ones
    assert bound.derive({}, validators=None).render(data={"a": "y"}).text == "y"
    with pytest.raises(PromptValidationError):
        base.derive({"variables": {"a": req}})  # no validators anywhere
    assert bound.render(data={"a": "z"}).text == "z"


def test_derive_arguments(base):
    assert base.derive(overlay={"name": "kw"}).name == "kw"
    with pytest.raises(TypeError):
        base.derive()
    with pytest.raises(TypeError):
        base.derive({}, A)
    doc = Prompt.derive.__doc__.lower()
    assert "overlay" in doc and "validators" in doc
