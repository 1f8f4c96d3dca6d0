"""Composition: eager validation, nothing stored on failure, shared and exclusive
access, from_messages and resolve."""
import pydantic
import pytest

from conftest import calling_on_dump
from vantrel import (Composition, Message, Prompt, PromptRenderError,
                     PromptValidationError)

GREET = Prompt({"name": "greet", "role": "system", "body": "Hello {{ who }}",
                "variables": {"who": {"trusted": False, "type": "string"}},
                "variants": {"short": {"body": "Hi {{ who }}"}}})
ASK = Prompt({"name": "ask", "role": "user", "body": "{{ q }}?",
              "variables": {"q": {"trusted": True, "type": "string"}}})


class Who(pydantic.BaseModel):
    who: str


class Q(pydantic.BaseModel):
    q: str


def texts(comp):
    return [(m.role, m.text) for m in comp.resolve()]


def test_empty_composition():
    c = Composition()
    assert c.resolve() == [] and len(c) == 0 and not c
    assert repr(c) == str(c) == "Composition(entries=0, names=[])"
    with pytest.raises(TypeError):
        Composition([])
    with pytest.raises(TypeError):
        Composition(x=1)


def test_append_and_resolve():
    c = Composition()
    assert c.append(GREET, Who(who="<Ada>")) is None
    assert c.append(prompt=ASK, vars=Q(q="why"), variant=None) is None
    c.append(GREET, Who(who="Bob"), variant="short")
    assert len(c) == 3
    assert repr(c) == 'Composition(entries=3, names=["greet", "ask", "greet"])'
    first = c.resolve()
    assert [type(m) for m in first] == [Message] * 3
    # untrusted values render plain: no guard in compositions
    assert texts(c) == [("system", "Hello <Ada>"), ("user", "why?"), ("system", "Hi Bob")]
    second = c.resolve()
    assert first is not second and first[0] is not second[0]
    assert [m.text for m in first] == [m.text for m in second]


def test_stored_value_is_a_snapshot():
    class Mutable(pydantic.BaseModel):
        who: str

    v = Mutable(who="before")
    c = Composition()
    c.append(GREET, v)
    v.who = "after"
    assert texts(c) == [("system", "Hello before")]


@pytest.mark.filterwarnings("ignore:Pydantic serializer warnings:UserWarning")  # model_construct with a wrong type, on purpose
def test_failed_append_stores_nothing():
    c = Composition()
    c.append(GREET, Who(who="a"))
    with pytest.raises(PromptValidationError):
        c.append(ASK, Who.model_construct(who=5))  # invalid when re-validated as Who
    with pytest.raises(TypeError):
        c.append(ASK, Q)  # a class: Pydantic's model_dump needs an instance
    with pytest.raises(AttributeError):
        c.append(ASK, {"q": "x"})
    assert len(c) == 1 and texts(c) == [("system", "Hello a")]


def test_append_argument_types():
    c = Composition()
    for args, kwargs, name, message in [
        (("greet", Who(who="x")), {}, "prompt", "'str' object is not an instance of 'Prompt'"),
        ((GREET, Who(who="x")), {"variant": 3}, "variant", "'int' object is not an instance of 'str'"),
    ]:
        with pytest.raises(TypeError) as ei:
            c.append(*args, **kwargs)
        assert str(ei.value) == message
        assert ei.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        c.append(GREET)
    with pytest.raises(TypeError):
        c.append(GREET, Who(who="x"), "short")  # variant is keyword-only
    assert len(c) == 0


def test_unknown_variant_fails_at_resolve():
    c = Composition()
    c.append(GREET, Who(who="x"), variant="nope")
    with pytest.raises(PromptRenderError) as ei:
        c.resolve()
    (row,) = ei.value.errors
    assert (row.field, row.code, row.message) == ("variant", "unknown_variant",
                                                 "unknown variant: `nope`")
    assert len(c) == 1


def test_render_failure_is_scrubbed():
    p = Prompt({"name": "bad", "role": "user", "body": "{{ v + 1 }}",
                "variables": {"v": {"trusted": True, "type": "string"}}})

    class V(pydantic.BaseModel):
        v: str

    c = Composition.from_messages([(p, V(v="SECRET"))])
    with pytest.raises(PromptRenderError) as ei:
        c.resolve()
    assert ei.value.errors[0].message == "render error"
    assert "SECRET" not in str(ei.value)


def test_from_messages_generator_and_tuples():
    def gen():
        yield (GREET, Who(who="a"))
        yield (ASK, Q(q="b"), None)
        yield (GREET, Who(who="c"), "short")

    c = Composition.from_messages(gen())
    assert texts(c) == [("system", "Hello a"), ("user", "b?"), ("system", "Hi c")]
    assert len(Composition().from_messages([])) == 0  # static, also on an instance
    assert len(Composition.from_messages(entries=())) == 0


@pytest.mark.parametrize("item,message", [
    ([GREET, Who(who="a")], "composition entry must be a tuple of (prompt, vars) or "
                            "(prompt, vars, variant)"),
    ((GREET,), "composition entry must have 2 or 3 elements (prompt, vars[, variant]), got 1"),
    ((GREET, Who(who="a"), None, 1),
     "composition entry must have 2 or 3 elements (prompt, vars[, variant]), got 4"),
    (("greet", Who(who="a")), "composition entry first element must be a Prompt object"),
    ((GREET, Who(who="a"), 7), "'int' object is not an instance of 'str'"),
])
def test_from_messages_shape_errors(item, message):
    with pytest.raises(TypeError) as ei:
        Composition.from_messages([(ASK, Q(q="ok")), item])
    assert str(ei.value) == message
    assert not getattr(ei.value, "__notes__", [])


@pytest.mark.filterwarnings("ignore:Pydantic serializer warnings:UserWarning")  # model_construct with a wrong type, on purpose
def test_from_messages_stops_at_first_failure():
    fetched = []

    class Reject(pydantic.BaseModel):
        who: int

    bad = Reject.model_construct(who="not an int")

    def gen2():
        for item in [(ASK, Q(q="1")), (ASK, bad), (ASK, Q(q="3"))]:
            fetched.append(item)
            yield item

    with pytest.raises(PromptValidationError):
        Composition.from_messages(gen2())
    assert len(fetched) == 2

    def failing_iter():
        yield (ASK, Q(q="1"))
        raise RuntimeError("iterator broke")

    with pytest.raises(RuntimeError, match="iterator broke"):
        Composition.from_messages(failing_iter())
    with pytest.raises(TypeError):
        Composition.from_messages(5)


def test_reentrant_access_from_a_serializer():
    c = Composition()
    c.append(ASK, Q(q="first"))
    seen = []

    def poke():
        for op in (lambda: c.append(ASK, Q(q="x")), lambda: len(c), lambda: repr(c), c.resolve):
            try:
                op()
            except RuntimeError as e:
                seen.append(str(e))
        # other compositions and prompts stay usable
        other = Composition()
        other.append(ASK, Q(q="inner"))
        seen.append(other.resolve()[0].text)

    c.append(ASK, calling_on_dump(poke, "q")(q="second"))
    # the serializer runs twice: on the instance's dump and on the re-validated one
    assert seen == ["Already borrowed", "Already mutably borrowed",
                    "Already mutably borrowed", "Already mutably borrowed", "inner?"] * 2
    assert len(c) == 2
    assert texts(c) == [("user", "first?"), ("user", "second?")]
