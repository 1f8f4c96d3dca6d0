"""What an author gets from a broken prompt: notes on construction errors, positions of
record-level shape errors, bounded TOML excerpts; and interrupts that stay interrupts."""
import pydantic
import pytest

import vantrel

from conftest import rows

HEAD = "name: n\nrole: user\n"


@pytest.mark.parametrize(
    "text, code, note",
    [
        (HEAD + "body: |\n  one\n  {{ x +\n", "parse", "variant `default`, line 2: syntax error: unexpected end of template"),
        (HEAD + "body: ok\nvariants:\n  short:\n    body: \"a\\n\\n{% include 'x' %}\"\n", "excluded_feature",
         "variant `short`, line 3: excluded statement `include`"),
        (HEAD + "body: ok\nvariants:\n  v:\n    body: '{% macro m() %}{% endmacro %}'\n", "excluded_feature",
         "variant `v`, line 1: excluded statement `macro`"),
    ],
)
def test_construction_error_keeps_its_row_and_adds_a_note(text, code, note):
    with pytest.raises(vantrel.PromptRenderError) as info:
        vantrel.Prompt.from_yaml(text)
    message = "template parse error" if code == "parse" else "template uses an excluded feature"
    assert rows(info.value) == [("template", code, message)]
    assert str(info.value) == f"render failed (1 error(s)); template: {message} [{code}]"
    assert info.value.__notes__ == [note]


def test_render_time_parse_errors_get_no_note():
    p = vantrel.Prompt({"name": "n", "role": "user", "body": "x"})
    with pytest.raises(vantrel.PromptRenderError) as info:
        p.get_source(variant="nope")
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize(
    "reader, text, message",
    [
        (vantrel.Prompt.from_yaml, "name: ''\nrole: user\nbody: x\n",
         "name: shorter than 1 characters at line 1 column 7"),
        (vantrel.Prompt.from_yaml, HEAD + "body: x\nvariables:\n  v: {trusted: true, type: nul}\n",
         "variables.v.type: data did not match any variant of untagged enum PromptVariableType at line 5 column 28"),
        (vantrel.Prompt.from_toml, 'body = "x"\nrole = "user"\nname = ""\n',
         'TOML parse error at line 3, column 8\n  |\n3 | name = ""\n  |        ^^\nshorter than 1 characters\n'),
        (vantrel.Prompt.from_json, '{"body": "x", "name": "", "role": "user"}',
         "shorter than 1 characters at line 1 column 24"),
        (vantrel.Prompt.from_json, '{"body": "x", "name": "n", "role": "user", "variables": {"v": {"trusted": true, '
         '"type": "nul"}}}', "data did not match any variant of untagged enum PromptVariableType at line 1 column 94"),
    ],
)
def test_record_level_shape_errors_point_at_the_value(reader, text, message):
    with pytest.raises(vantrel.LoadError) as info:
        reader(text)
    assert rows(info.value) == [("", "load", message)]


def test_toml_excerpt_of_a_huge_line_is_a_window():
    text = 'name = "n"\nrole = "user"\nbody = "' + "x" * 200_000 + '" + 1\n'
    with pytest.raises(vantrel.LoadError) as info:
        vantrel.Prompt.from_toml(text)
    message = info.value.errors[0].message
    header, gutter, quoted, marker, *_ = message.split("\n")
    assert len(message) < 600
    assert header == "TOML parse error at line 3, column 200011"
    assert quoted == "3 | ..." + "x" * 115 + '" + 1'
    assert marker.index("^") == quoted.index("+")


class Raises(pydantic.BaseModel):
    v: str

    @pydantic.field_validator("v")
    @classmethod
    def interrupt(cls, value: str) -> str:
        raise KeyboardInterrupt


class DumpInterrupts(pydantic.BaseModel):
    name: str = "n"

    def model_dump_json(self, **_):
        raise KeyboardInterrupt


class PropertyExits:
    @property
    def model_dump_json(self):
        raise SystemExit(3)


class FieldsInterrupt:
    @property
    def model_fields(self):
        raise KeyboardInterrupt


REQUIRED = HEAD + "body: '{{ v }}'\nvariables:\n  v: {trusted: true, type: string, validation_required: true}\n"


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: vantrel.Prompt({"name": "n", "role": "user", "body": "{{ v }}",
                                 "variables": {"v": {"trusted": True, "type": "string"}}})
         .render(model=Raises, data={"v": "x"}), KeyboardInterrupt),
        (lambda: vantrel.Prompt(DumpInterrupts()), KeyboardInterrupt),
        (lambda: vantrel.Prompt(PropertyExits()), SystemExit),
        (lambda: vantrel.Prompt.from_yaml(REQUIRED, validators=FieldsInterrupt()), KeyboardInterrupt),
    ],
    ids=["validator", "model_dump_json", "property", "model_fields"],
)
def test_interrupts_and_exits_pass_through_unchanged(call, expected):
    with pytest.raises(expected) as info:
        call()
    assert not isinstance(info.value, vantrel.VantrelError)
