"""Validation rows keep the model's field names and Pydantic's message for the error
type, but show nothing that came from the input: a location part taken from the
input (a dict key, an extra field's name) is written as <key>, and a message that
quotes the input takes a fixed wording. unsafe_reveal_render_detail=True shows the
rows as Pydantic wrote them."""
import dataclasses
import enum
import uuid
import zoneinfo
from typing import Annotated, Literal, NamedTuple, Optional, TypedDict, Union

import pydantic
import pydantic_core
import pytest
from pydantic import AliasChoices, AliasPath, Base64Bytes, BaseModel, ByteSize, ConfigDict, Field, Json, RootModel

from vantrel import Composition, Prompt, PromptValidationError

S = "SECRETKEY"
PROMPT = Prompt({"name": "n", "role": "user", "body": "hi"})


class Cat(BaseModel):
    kind: Literal["cat"]
    lives: int


class Dog(BaseModel):
    kind: Literal["dog"]
    bones: int


class Level(enum.IntEnum):
    LOW = 1
    HIGH = 2


class Low(BaseModel):
    level: Literal[Level.LOW]
    n: int


class High(BaseModel):
    level: Literal[Level.HIGH]
    m: int


class Strict(BaseModel):
    model_config = ConfigDict(extra="forbid")
    v: int


class Tags(TypedDict):
    a: int


@dataclasses.dataclass
class Point:
    x: int


class Pair(NamedTuple):
    a: int
    b: str


class Tree(BaseModel):
    kids: dict[str, "Tree"] = {}
    n: int = 0


class Model(BaseModel):
    model_config = ConfigDict(extra="forbid")
    user: dict[str, int] = {}
    ids: dict[int, int] = {}
    items: list[Strict] = []
    groups: dict[str, list[Strict]] = {}
    pet: Annotated[Union[Cat, Dog], Field(discriminator="kind")] = None
    level: Annotated[Union[Low, High], Field(discriminator="level")] = None
    either: Union[int, list[int]] = 0
    maybe: Optional[dict[str, int]] = None
    deep: int = Field(0, validation_alias=AliasPath("outer", 0, "x"))
    choice: int = Field(0, validation_alias=AliasChoices("c1", "c2"))
    tags: Tags = None
    point: Point = None
    pair: Pair = None
    packed: Json[dict[str, int]] = None
    tree: Tree = None
    row: tuple[int, dict[str, int]] = None
    ident: uuid.UUID = None


# (input, field revealed, field shown, message shown when it differs from Pydantic's)
CASES = [
    ({"user": {S: "x"}}, f"user.{S}", "user.<key>", None),
    ({"ids": {S: 1}}, f"ids.{S}.[key]", "ids.<key>.[key]", None),
    ({S: 1}, S, "<key>", None),
    ({"items": [{"v": "x"}]}, "items.0.v", "items.0.v", None),
    ({"items": [{"v": 1, S: 1}]}, f"items.0.{S}", "items.0.<key>", None),
    ({"groups": {S: [{"v": "x"}]}}, f"groups.{S}.0.v", "groups.<key>.0.v", None),
    ({"pet": {"kind": "cat", "lives": "x"}}, "pet.cat.lives", "pet.cat.lives", None),
    ({"pet": {"kind": S}}, "pet", "pet", "Input tag does not match any of the expected tags"),
    ({"level": {"level": 1, "n": "x"}}, "level.1.n", "level.1.n", None),
    ({"either": "x"}, "either.int", "either.int", None),
    ({"maybe": {S: "x"}}, f"maybe.{S}", "maybe.<key>", None),
    ({"outer": [{"x": "q"}]}, "outer.0.x", "outer.0.x", None),
    ({"c2": "q"}, "c2", "c2", None),
    ({"tags": {"a": 1, S: 1}}, f"tags.{S}", "tags.<key>", None),
    ({"point": {"x": "q"}}, "point.x", "point.x", None),
    ({"point": {"x": 1, S: 1}}, f"point.{S}", "point.<key>", None),
    ({"pair": {"a": "q", "b": "b"}}, "pair.a", "pair.a", None),
    ({"pair": ["q", "b"]}, "pair.0", "pair.0", None),
    ({"packed": '{"%s": "x"}' % S}, f"packed.{S}", "packed.<key>", None),
    ({"tree": {"kids": {S: {"kids": {S: {"n": "q"}}}}}}, f"tree.kids.{S}.kids.{S}.n", "tree.kids.<key>.kids.<key>.n",
     None),
    ({"row": [1, {S: "x"}]}, f"row.1.{S}", "row.1.<key>", None),
    ({"ident": S + "-0000"}, "ident", "ident", "Input should be a valid UUID"),
]


def first_row(model, data, reveal=False):
    with pytest.raises(PromptValidationError) as info:
        PROMPT.render(model, data=data, unsafe_reveal_render_detail=reveal)
    assert S not in str(info.value) or reveal
    return info.value.errors[0]


@pytest.mark.parametrize("data, revealed, shown, message", CASES, ids=[c[2] for c in CASES])
def test_rows_show_field_names_and_hide_input_keys(data, revealed, shown, message):
    raw = first_row(Model, data, reveal=True)
    assert raw.field == revealed
    row = first_row(Model, data)
    assert (row.field, row.code) == (shown, "validation")
    assert row.message == (message or raw.message)
    assert S not in row.field + row.message


class Keyed(RootModel[dict[str, int]]):
    pass


class Extras(BaseModel):
    model_config = ConfigDict(extra="allow")
    __pydantic_extra__: dict[str, int]


class Named(BaseModel):
    age: int = Field(alias="Age")


@pytest.mark.parametrize("model, data, shown", [
    (Keyed, {S: "x"}, "<key>"),
    (Extras, {S: "x"}, "<key>"),
    (Named, {"Age": "x"}, "Age"),
    (Named, {}, "Age"),
])
def test_root_models_extras_and_aliases(model, data, shown):
    assert first_row(model, data).field == shown


class Parsed(BaseModel):
    zone: zoneinfo.ZoneInfo = None
    size: ByteSize = None
    path: pydantic.ImportString = None
    blob: Base64Bytes = None


@pytest.mark.parametrize("data, message", [
    ({"zone": S + "/Zone"}, "invalid timezone"),
    ({"size": "5 " + S}, "could not interpret byte unit"),
    ({"path": S + ".x"}, "Invalid python path"),
    ({"blob": S + "$"}, "Base64 decoding error"),
])
def test_pydantic_types_that_quote_the_input(data, message):
    assert first_row(Parsed, data).message == message
    revealed = first_row(Parsed, data, reveal=True).message
    assert revealed.startswith(message) and revealed != message


def failing(type_, ctx=None, template=None):
    """A model whose validation fails with one error of `type_` (a Pydantic known
    type, or a custom one with `template`), its context quoting the input."""
    error = pydantic_core.PydanticCustomError(type_, template, ctx) if template else type_
    line = {"type": error, "loc": ("v",), "input": S}
    if ctx and not template:
        line["ctx"] = ctx

    class Failing:
        @classmethod
        def model_validate(cls, data):
            raise pydantic.ValidationError.from_exception_data("Failing", [line])

    return Failing


@pytest.mark.parametrize("model, message", [
    (failing("union_tag_invalid", {"discriminator": "'kind'", "tag": S, "expected_tags": "'a'"}),
     "Input tag does not match any of the expected tags"),
    (failing("uuid_parsing", {"error": f"found `{S}`"}), "Input should be a valid UUID"),
    (failing("bytes_invalid_encoding", {"encoding": "base64", "encoding_error": S}),
     "Data should be valid in the expected encoding"),
    (failing("get_attribute_error", {"error": S}), "Error extracting attribute"),
    (failing("iteration_error", {"error": S}), "Error iterating over object"),
    (failing("mapping_type", {"error": S}), "Input should be a valid mapping"),
    (failing("datetime_object_invalid", {"error": S}), "Invalid datetime object"),
    (failing("timezone_offset", {"tz_expected": 3600, "tz_actual": 7200}), "Timezone offset should be the required one"),
    (failing("no_such_attribute", {"attribute": S}), "Object has no such attribute"),
    (failing("payment_card_number_brand", {"brand": S, "required_length": 16},
             "Length for a {brand} card must be {required_length}"), "Card number length should match its brand"),
    (failing("value_error", {"reason": f"invalid characters: '{S}'"}, "value is not a valid email address: {reason}"),
     "value is not a valid email address"),
])
def test_messages_that_quote_the_input_take_a_fixed_wording(model, message):
    row = first_row(model, {})
    assert row.message == message
    assert row.field == "<key>"  # no core schema: no part of the location is known
    raw = first_row(model, {}, reveal=True)
    assert raw.field == "v" and raw.message != message


class Checked(BaseModel):
    n: int

    @pydantic.field_validator("n")
    @classmethod
    def positive(cls, v):
        if v <= 0:
            raise ValueError("must be positive")
        return v


def test_the_models_own_messages_and_pydantics_fixed_ones_stay():
    assert first_row(Checked, {"n": -1}).message == "Value error, must be positive"
    assert first_row(Checked, {"n": "x"}).message == "Input should be a valid integer, unable to parse string as an integer"
    assert first_row(Checked, {}).message == "Field required"


class Counts(BaseModel):
    user: dict[str, Annotated[int, Field(gt=0)]] = {}


def test_compositions_never_reveal():
    # The instance form validates the instance's dump again: here a constructed,
    # unchecked instance whose dict holds a bad value under an input key.
    bad = Counts.model_construct(user={S: -1})
    with pytest.raises(PromptValidationError) as info:
        Composition().append(PROMPT, bad)
    assert [(r.field, r.code) for r in info.value.errors] == [("user.<key>", "validation")]
    assert S not in str(info.value)
