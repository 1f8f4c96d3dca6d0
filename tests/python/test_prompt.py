"""Prompt construction, the loaders, the validators coverage rule and the accessors."""
import json
import weakref
from typing import Optional

import pydantic
import pytest

import vantrel
from vantrel import LoadError, Prompt, PromptRenderError, PromptValidationError

DEFINITION = {
    "name": "greet",
    "role": "user",
    "body": "Hello {{ who }}{% if title %}, {{ title }}{% endif %}!",
    "variables": {
        "who": {"trusted": False, "type": "string", "description": "the person"},
        "title": {"trusted": True, "type": ["string", "null"]},
    },
    "variants": {
        "short": {"body": "Hi {{ who }}", "metadata": {"z": 1, "a": {"y": 2, "b": [1, 2.5]}}},
        "bare": {"body": "Hey"},
    },
    "output_model": "GreetingOut",
    "metadata": {"owner": "team", "Zeta": True, "alpha": None},
}

YAML = """
name: greet
role: user
body: "Hello {{ who }}{% if title %}, {{ title }}{% endif %}!"
variables:
  who: {trusted: false, type: string, description: the person}
  title: {trusted: true, type: [string, "null"]}
variants:
  short:
    body: "Hi {{ who }}"
    metadata: {z: 1, a: {y: 2, b: [1, 2.5]}}
  bare: {body: Hey}
output_model: GreetingOut
metadata: {owner: team, Zeta: true, alpha: null}
"""

TOML = """
name = "greet"
role = "user"
body = "Hello {{ who }}{% if title %}, {{ title }}{% endif %}!"
output_model = "GreetingOut"

[variables.who]
trusted = false
type = "string"
description = "the person"

[variables.title]
trusted = true
type = ["string", "null"]

[variants.short]
body = "Hi {{ who }}"
metadata = { z = 1, a = { y = 2, b = [1, 2.5] } }

[variants.bare]
body = "Hey"

[metadata]
owner = "team"
Zeta = true
"""


def accessors(p):
    return (p.name, p.role, p.body, p.variables, p.variants, p.output_model, p.metadata)


def load_row(excinfo):
    (row,) = excinfo.value.errors
    assert row.field == "" and row.code == "load"
    assert str(excinfo.value) == "failed to load prompt definition: " + row.message
    return row.message


class VariableDef(pydantic.BaseModel):
    trusted: bool
    type: str
    description: Optional[str] = None
    validation_required: Optional[bool] = None


class DefinitionModel(pydantic.BaseModel):
    name: str
    role: str
    body: str
    variables: dict[str, VariableDef] = {}
    output_model: Optional[str] = None


class Covering(pydantic.BaseModel):
    who: str
    title: Optional[str] = None


# --- construction ---------------------------------------------------------


def test_accessors_read_the_definition():
    p = Prompt(DEFINITION)
    assert p.name == "greet" and p.role == "user"
    assert p.body == DEFINITION["body"]
    assert p.output_model == "GreetingOut"
    assert p.variables == {
        "who": {"description": "the person", "trusted": False, "type": "string",
                "validation_required": False},
        "title": {"trusted": True, "type": ["string", "null"], "validation_required": False},
    }
    assert p.variants == {
        "short": {"body": "Hi {{ who }}", "metadata": {"a": {"b": [1, 2.5], "y": 2}, "z": 1}},
        "bare": {"body": "Hey"},
    }
    assert p.metadata == {"Zeta": True, "alpha": None, "owner": "team"}
    # keys come out in byte order at every depth
    assert list(p.metadata) == ["Zeta", "alpha", "owner"]
    assert list(p.variants["short"]["metadata"]) == ["a", "z"]
    assert list(p.variants["short"]["metadata"]["a"]) == ["b", "y"]
    assert type(p.variants["short"]["metadata"]["a"]["b"][1]) is float


def test_minimal_definition_has_empty_maps_and_no_output_model():
    p = Prompt({"name": "n", "role": "system", "body": "plain"})
    assert p.variables == {} and p.variants == {} and p.metadata == {}
    assert p.output_model is None


def test_map_accessors_return_new_objects():
    p = Prompt(DEFINITION)
    a, b = p.variables, p.variables
    assert a is not b and a == b
    a["new"] = 1
    a["who"]["trusted"] = True
    assert "new" not in p.variables and p.variables["who"]["trusted"] is False
    m = p.metadata
    m.clear()
    assert p.metadata["owner"] == "team"
    assert p.variants is not p.variants


def test_loaders_and_constructor_agree():
    from_dict = Prompt(DEFINITION)
    from_json = Prompt.from_json(json.dumps(DEFINITION))
    from_yaml = Prompt.from_yaml(YAML)
    from_toml = Prompt.from_toml(TOML)
    assert accessors(from_dict) == accessors(from_json) == accessors(from_yaml)
    expected = accessors(from_dict)[:-1]
    assert accessors(from_toml)[:-1] == expected  # TOML has no null for metadata.alpha
    assert from_toml.metadata == {"Zeta": True, "owner": "team"}


def test_loaders_accept_text_by_keyword_and_str_subclass():
    class Text(str):
        pass

    p = Prompt.from_json(text=Text(json.dumps(DEFINITION)))
    assert p.name == "greet"
    assert Prompt(shape=DEFINITION).name == "greet"


def test_pydantic_instance_equals_mapping_and_drops_none_fields():
    inst = DefinitionModel(name="n", role="assistant", body="{{ a }}",
                           variables={"a": VariableDef(trusted=True, type="string")})
    as_dict = {"name": "n", "role": "assistant", "body": "{{ a }}",
               "variables": {"a": {"trusted": True, "type": "string"}}}
    assert accessors(Prompt(inst)) == accessors(Prompt(as_dict))
    assert Prompt(inst).output_model is None


def test_pydantic_class_as_shape_cannot_serialize():
    with pytest.raises(LoadError) as ei:
        Prompt(DefinitionModel)
    assert load_row(ei) == "could not serialize the prompt definition"


class LookupRaises:
    def __getattr__(self, name):
        raise RuntimeError("boom")


class DumpReturnsInt:
    def model_dump_json(self, *, exclude_none):
        assert exclude_none is True
        return 42


class DumpRaises:
    def model_dump_json(self, **kw):
        raise ValueError("secret detail")


class NotCallableDump(dict):
    model_dump_json = "not callable"


def test_model_dump_json_failures_are_load_errors():
    with pytest.raises(LoadError) as ei:
        Prompt(LookupRaises())
    assert load_row(ei) == "RuntimeError: boom"

    with pytest.raises(LoadError) as ei:
        Prompt(DumpReturnsInt())
    assert load_row(ei) == "TypeError: 'int' object is not an instance of 'str'"

    with pytest.raises(LoadError) as ei:
        Prompt(DumpRaises())
    assert load_row(ei) == "could not serialize the prompt definition"
    assert ei.value.__cause__ is None


def test_non_callable_model_dump_json_falls_back_to_mapping():
    p = Prompt(NotCallableDump(name="m", role="system", body="x"))
    assert p.name == "m"


def test_model_dump_json_text_goes_through_the_json_reader():
    class Raw:
        def model_dump_json(self, exclude_none):
            return '{"name": "raw", "role": "user", "body": "b"}'

    assert Prompt(Raw()).name == "raw"

    class Broken:
        def model_dump_json(self, exclude_none):
            return '{"name": "raw"'

    with pytest.raises(LoadError) as ei:
        Prompt(Broken())
    assert load_row(ei) == "EOF while parsing an object at line 1 column 14"


@pytest.mark.parametrize("shape,found", [
    ("text", 'string "text"', ), (3, "integer `3`"), (2.5, "floating point `2.5`"), (None, "null"),
    (True, "boolean `true`"),
])
def test_scalar_shapes_are_rejected_by_the_reader(shape, found):
    with pytest.raises(LoadError) as ei:
        Prompt(shape)
    # the column is where the reader stands in the shape's JSON text
    column = len(json.dumps(shape))
    assert load_row(ei) == f"invalid type: {found}, expected struct PromptDefinition at line 1 column {column}"


def test_sequence_shape_is_the_positional_form():
    positional = ["Hi {{ x }}", {}, "pos", None, "user", {"x": [None, True, "string"]}]
    p = Prompt(positional)
    assert accessors(p) == accessors(Prompt.from_json(json.dumps(positional)))
    assert Prompt(tuple(positional)).name == "pos"
    with pytest.raises(LoadError) as ei:
        Prompt(["body", {}, "name"])
    assert load_row(ei) == "invalid length 4, expected struct PromptDefinition with 7 elements at line 1 column 18"


def test_dataclass_and_nested_shapes_convert():
    import dataclasses

    @dataclasses.dataclass
    class Var:
        trusted: bool
        type: str

    @dataclasses.dataclass
    class Def:
        name: str
        role: str
        body: str
        variables: dict

    p = Prompt(Def("dc", "system", "{{ v }}", {"v": Var(True, "string")}))
    assert p.variables == {"v": {"trusted": True, "type": "string", "validation_required": False}}


def test_non_str_key_is_a_load_error():
    shape = dict(DEFINITION, metadata={"nested": {1: "x"}})
    with pytest.raises(LoadError) as ei:
        Prompt(shape)
    assert load_row(ei) == "unexpected type: 'int' object is not an instance of 'str'"


def test_shape_errors_from_mapping_carry_json_reader_wording():
    with pytest.raises(LoadError) as ei:
        Prompt({"name": "n", "role": "tool", "body": "x"})
    assert load_row(ei) == "unknown variant `tool`, expected one of `system`, `user`, `assistant` at line 1 column 36"


@pytest.mark.parametrize("make", [
    lambda d: Prompt(d),
    lambda d: Prompt.from_json(json.dumps(d)),
    lambda d: Prompt.from_yaml(json.dumps(d)),  # JSON is YAML
    lambda d: Prompt.from_toml('name = "n"\nrole = "user"\nbody = "{{ ghost }}"\n'),
])
def test_construction_invariants_raise_render_error(make):
    with pytest.raises(PromptRenderError) as ei:
        make({"name": "n", "role": "user", "body": "{{ ghost }}"})
    (row,) = ei.value.errors
    assert (row.field, row.code) == ("ghost", "undefined_variable")


def test_reader_failures_are_load_errors():
    for loader, text, message in [
        (Prompt.from_json, "{", "EOF while parsing an object at line 1 column 1"),
        (Prompt.from_yaml, "", "EOF while parsing a value"),
        (Prompt.from_toml, "name = ", "TOML parse error at line 1, column 8\n  |\n1 | name = \n  |        ^\n"
                                      "Error while parsing key-value pair: encountered end-of-file\n"),
    ]:
        with pytest.raises(LoadError) as ei:
            loader(text)
        assert load_row(ei) == message


@pytest.mark.parametrize("loader", [Prompt.from_json, Prompt.from_yaml, Prompt.from_toml])
@pytest.mark.parametrize("bad", [b"{}", 1, None])
def test_loader_text_must_be_str(loader, bad):
    with pytest.raises(TypeError) as ei:
        loader(bad)
    assert ei.value.__notes__ == ["while processing 'text'"]
    assert str(ei.value) == f"'{type(bad).__name__}' object is not an instance of 'str'"


def test_argument_errors():
    with pytest.raises(TypeError):
        Prompt()
    with pytest.raises(TypeError):
        Prompt(DEFINITION, Covering)  # validators is keyword-only
    with pytest.raises(TypeError):
        Prompt(DEFINITION, shape=DEFINITION)
    with pytest.raises(TypeError):
        Prompt.from_json("{}", "extra")
    with pytest.raises(TypeError):
        Prompt(DEFINITION, unknown=1)


# --- validators coverage ----------------------------------------------------

REQUIRED = {
    "name": "req", "role": "user", "body": "{{ a }} {{ b }} {{ c }}",
    "variables": {
        "a": {"trusted": True, "type": "string", "validation_required": True},
        "b": {"trusted": True, "type": "string", "validation_required": True},
        "c": {"trusted": True, "type": "string"},
    },
}


class AB(pydantic.BaseModel):
    a: str
    b: str


class OnlyA(pydantic.BaseModel):
    a: str


def test_nothing_required_accepts_any_validators():
    sentinel = object()
    p = Prompt(DEFINITION, validators=sentinel)
    assert p.name == "greet"
    assert Prompt(DEFINITION, validators=None).name == "greet"


def test_coverage_without_validators_reports_one_row():
    with pytest.raises(PromptValidationError) as ei:
        Prompt(REQUIRED)
    (row,) = ei.value.errors
    # the first variable in byte order
    assert (row.field, row.code) == ("a", "validation")
    assert row.message == ("variable `a` has `validation_required = true` but no "
                           "validators were supplied at construction")


def test_coverage_missing_field_and_non_model():
    assert Prompt(REQUIRED, validators=AB).name == "req"
    with pytest.raises(PromptValidationError) as ei:
        Prompt.from_json(json.dumps(REQUIRED), validators=OnlyA)
    (row,) = ei.value.errors
    assert row.field == "b"
    assert row.message == ("variable `b` has `validation_required = true` but the supplied "
                           "validators model does not declare this field (introspected via "
                           "`model_fields`)")
    with pytest.raises(PromptValidationError) as ei:
        Prompt(REQUIRED, validators=object())
    (row,) = ei.value.errors
    assert row.field == "" and row.message == (
        "validators must be a Pydantic model class (must have `model_fields`)")


def test_coverage_uses_containment_and_drops_its_errors():
    class Fields:
        def __init__(self, fields):
            self.model_fields = fields

    assert Prompt(REQUIRED, validators=Fields(["a", "b"])).name == "req"

    class Exploding:
        def __contains__(self, name):
            raise RuntimeError("no")

    with pytest.raises(PromptValidationError) as ei:
        Prompt(REQUIRED, validators=Fields(Exploding()))
    assert [r.field for r in ei.value.errors] == ["a"]
    assert ei.value.__context__ is None


# --- object properties --------------------------------------------------------


def test_str_is_repr():
    a = Prompt(DEFINITION)
    assert str(a) == repr(a) == 'Prompt(name="greet", role="user")'


def test_repr_quotes_text():
    p = Prompt({"name": 'a"b\\c\td\ne\r\x00\x07\u0301 it\'s é', "role": "system", "body": ""})
    assert repr(p) == ('Prompt(name="a\\"b\\\\c\\td\\ne\\r\\0\\u{7}\\u{301} it\'s é", '
                       'role="system")')


def test_docstring_and_module():
    assert "immutable" in Prompt.__doc__.lower()
    assert Prompt.__module__ == "vantrel"
    assert vantrel.Prompt is Prompt


def test_validators_reference_is_kept_alive():
    import gc

    class Dumped:
        def __init__(self, data):
            self.data = data

        def model_dump(self, *, mode):
            return dict(self.data)

    class Throwaway:
        model_fields = {"a": None, "b": None}

        @classmethod
        def model_validate(cls, data):
            return Dumped(data)

    ref = weakref.ref(Throwaway)
    p = Prompt(REQUIRED, validators=Throwaway)
    del Throwaway
    gc.collect()
    assert ref() is not None
    assert p.render(data={"a": "1", "b": "2", "c": "3"}).text == "1 2 3"
    del p
    gc.collect()
    assert ref() is None
