"""Threads, memory over many calls, and hostile Python objects: each gets its
specified outcome and the interpreter survives.

VANTREL_SOAK_ITERATIONS raises the leak loop's iteration count for a soak run
(for example 200000); the default keeps the suite quick."""
import gc
import os
import sys
import threading
import time
from typing import List

import pydantic
import pydantic_core
import pytest

from conftest import BrokenMapping, BrokenSequence, Emptying, calling_on_dump, deep_dict, fixed, self_holding_list
from vantrel import (Composition, GuardConfig, LoadError, MergeStrategy, Prompt,
                     PromptRenderError, PromptValidationError, VantrelError)

DEFINITION = {
    "name": "support", "role": "system",
    "body": "Hi {{ user }}, about {{ topic | upper }}:{% for t in tags %} [{{ t }}]{% endfor %}",
    "variables": {
        "user": {"trusted": False, "type": "string", "validation_required": True},
        "topic": {"trusted": True, "type": "string"},
        "tags": {"trusted": True, "type": "array"},
    },
    "variants": {"short": {"body": "{{ user }}: {{ topic }}"}},
    "metadata": {"owner": "x"},
}


class Vars(pydantic.BaseModel):
    user: str
    topic: str
    tags: List[str]


GOOD = {"user": "<Ada>", "topic": "billing", "tags": ["a", "b"]}
PROMPT = Prompt(DEFINITION, validators=Vars)


def snapshot(p):
    """Everything observable about a few operations on `p`, as plain data."""
    out = []
    for variant in (None, "short"):
        for guard in (None, GuardConfig(enabled=True)):
            r = p.render(data=GOOD, variant=variant, guard=guard)
            out.append((r.text, r.variant, r.template_hash, r.render_hash, r.guard))
    try:
        p.render(data={"user": 1})
    except PromptValidationError as e:
        out.append([(r.field, r.message) for r in e.errors])
    d = p.derive({"name": "child", "variables": {"extra": {"trusted": False, "type": "string"}}},
                 strategy=MergeStrategy.MERGE)
    out.append((d.name, sorted(d.variables), d.metadata))
    out.append([(f.prompt, f.kind, f.detail) for f in p.check().findings])
    out.append(p.get_source(variant="short"))
    return out


# --- threads --------------------------------------------------------------------------


def test_threads_share_one_prompt():
    expected = snapshot(PROMPT)
    results, errors = [], []
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        def worker():
            try:
                for _ in range(40):
                    results.append(snapshot(PROMPT))
            except BaseException as e:  # noqa: B902 - reported below
                errors.append(e)

        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert not errors
    assert len(results) == 320 and all(r == expected for r in results)


def test_other_thread_meets_the_exclusive_append():
    comp = Composition()
    seen = []
    entered = threading.Event()

    class Slow(pydantic.BaseModel):
        user: str
        topic: str
        tags: List[str]

        @pydantic.field_serializer("user")
        def wait(self, v):
            entered.set()
            time.sleep(0.2)  # releases the interpreter lock while append holds the composition
            return v

    def intruder():
        entered.wait(5)
        for op in (lambda: comp.append(PROMPT, Vars(**GOOD)), lambda: len(comp), comp.resolve):
            try:
                op()
                seen.append("no error")
            except RuntimeError as e:
                seen.append(str(e))

    t = threading.Thread(target=intruder)
    t.start()
    comp.append(PROMPT, Slow(**GOOD))
    t.join()
    assert seen == ["Already borrowed", "Already mutably borrowed", "Already mutably borrowed"]
    assert len(comp) == 1


# --- memory -------------------------------------------------------------------------------

ITERATIONS = int(os.environ.get("VANTREL_SOAK_ITERATIONS", "20000"))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def one_round(inst, bad_inst):
    PROMPT.render(inst, guard=GuardConfig(enabled=True))
    PROMPT.render(data=GOOD, variant="short")
    for call in (lambda: PROMPT.render(data={"user": 5}),
                 lambda: PROMPT.render(inst, variant="missing"),
                 lambda: PROMPT.render(inst, guard=GuardConfig(enabled=True, advisory="bad")),
                 lambda: PROMPT.derive({"body": None}),
                 lambda: PROMPT.derive({"body": "{{ nope }}"})):
        try:
            call()
        except VantrelError:
            pass
    PROMPT.derive({"name": "d", "metadata": {"k": [1, 2.5, None]}}, strategy=MergeStrategy.MERGE)
    comp = Composition()
    comp.append(PROMPT, inst)
    comp.append(PROMPT, inst, variant="short")
    try:
        comp.append(PROMPT, bad_inst)
    except PromptValidationError:
        pass
    comp.resolve()
    PROMPT.check()
    PROMPT.variables, PROMPT.metadata, repr(comp)
    try:
        Prompt({"name": "x", "role": "nope", "body": ""})
    except LoadError:
        pass


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_memory_stays_flat():
    inst = Vars(**GOOD)
    bad_inst = Vars.model_construct(user=5, topic="t", tags=[])
    warmup = max(ITERATIONS // 10, 500)
    for _ in range(warmup):
        one_round(inst, bad_inst)
    gc.collect()
    blocks, rss = sys.getallocatedblocks(), rss_bytes()
    for _ in range(ITERATIONS):
        one_round(inst, bad_inst)
    gc.collect()
    grown_blocks = sys.getallocatedblocks() - blocks
    grown_rss = rss_bytes() - rss
    print(f"\n{ITERATIONS} rounds: allocated blocks {grown_blocks:+d}, RSS {grown_rss / 1024:+.0f} KiB")
    # A leak of one object or a few dozen bytes per round would exceed these.
    assert grown_blocks < ITERATIONS // 20 + 500, grown_blocks
    # AddressSanitizer's quarantine keeps freed memory resident on purpose.
    if "ASAN_OPTIONS" not in os.environ and "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert grown_rss < 24 * 1024 * 1024, grown_rss


# --- hostile objects ---------------------------------------------------------------------------

ECHO = Prompt({"name": "echo", "role": "user", "body": "{{ v }}",
               "variables": {"v": {"trusted": True, "type": "string"}}})


class Boom(BaseException):
    pass


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("str of the exception fails")


class Unprintable:
    def __str__(self):
        raise RuntimeError("no str")


def validation_error_with(errors_impl):
    cls = type("HostileValidationError", (pydantic.ValidationError,), {"errors": errors_impl})
    return cls.from_exception_data("Hostile", [])


def model_raising(exc):
    class Model:
        @classmethod
        def model_validate(cls, data):
            raise exc

    return Model


def test_validators_raising_anything_pass_through():
    for exc in (KeyError("k"), Boom("base"), BadStr(), RecursionError("deep")):
        with pytest.raises(type(exc)) as ei:
            ECHO.render(model_raising(exc), data={})
        assert ei.value is exc


WITHHELD = [("", "validation", "input validation failed (error detail withheld)")]


def rows(excinfo):
    return [(r.field, r.code, r.message) for r in excinfo.value.errors]


def _raise(exc):
    raise exc


def test_errors_that_raise_or_return_junk():
    class BadIter:
        def __iter__(self):
            yield {"loc": ("a",), "msg": "first"}
            raise RuntimeError("iteration fails")

    class StrSub(str):
        pass

    # (errors(), rows revealed, rows otherwise when they differ): a model without a
    # core schema names no part of a location, so unrevealed every part is a key.
    cases = [
        (lambda self: _raise(RuntimeError("errors() fails")), WITHHELD, None),
        (lambda self: 5, WITHHELD, None),  # not iterable
        (lambda self: BadIter(), WITHHELD, None),
        (lambda self: [], [], None),
        (lambda self: [
            {"loc": ("a", 0, Unprintable(), "b"), "msg": StrSub("sub")},
            {"loc": 7, "msg": 8},
            {"loc": Unprintable()},
            "not a mapping",
            {"loc": (), "msg": "empty path"},
            {"loc": "ab", "msg": "string loc is iterable"},
        ], [
            ("a.0..b", "validation", "sub"),
            ("7", "validation", "validation error"),
            ("", "validation", "validation error"),
            ("", "validation", "validation error"),
            ("", "validation", "empty path"),
            ("a.b", "validation", "string loc is iterable"),
        ], [
            ("<key>.<key>.<key>.<key>", "validation", "sub"),
            ("<key>", "validation", "validation error"),
            ("<key>", "validation", "validation error"),
            ("", "validation", "validation error"),
            ("", "validation", "empty path"),
            ("<key>.<key>", "validation", "string loc is iterable"),
        ]),
    ]
    for errors_impl, revealed, scrubbed in cases:
        for reveal, expected in ((True, revealed), (False, scrubbed or revealed)):
            with pytest.raises(PromptValidationError) as ei:
                ECHO.render(model_raising(validation_error_with(errors_impl)), data={},
                            unsafe_reveal_render_detail=reveal)
            assert rows(ei) == expected
            assert ei.value.__cause__ is None and ei.value.__context__ is None
    # An exception outside Exception (an interrupt, an exit) is no failed validation.
    boom = Boom("errors() fails badly")
    with pytest.raises(Boom) as ei:
        ECHO.render(model_raising(validation_error_with(lambda self: _raise(boom))), data={})
    assert ei.value is boom


@pytest.mark.parametrize("value,detail", [
    (BrokenMapping(), "RuntimeError: keys fails"),
    (BrokenSequence(), "KeyError: 'item fails'"),
    ({"v": BrokenMapping()}, "RuntimeError: keys fails"),
    (self_holding_list(), "value nested deeper than 256 levels"),
    ({"v": self_holding_list()}, "value nested deeper than 256 levels"),
    (deep_dict(), "value nested deeper than 256 levels"),
])
def test_hostile_shapes_and_overlays_become_load_errors(value, detail):
    # As a value to render these are marshalling failures (test_render); as a
    # definition or an overlay they fail the same way, with the bare detail.
    with pytest.raises(LoadError) as ei:
        Prompt(value)
    assert rows(ei) == [("", "load", detail)]
    if not isinstance(value, list):  # a list is the positional form, no overlay
        with pytest.raises(LoadError) as ei:
            ECHO.derive(value)
        assert rows(ei) == [("", "load", detail)]


def test_container_emptied_while_converting_an_entry():
    # The dropped entries were referenced only by the container: reading them after
    # the clear would touch freed objects.
    mapping = {"a": None, "b": "x" * 100, "c": ["y" * 100]}
    mapping["a"] = Emptying(mapping)
    assert ECHO.render(fixed({"v": mapping}), data={}).text == "{'a': []}"


def test_deepest_accepted_value_fits_a_small_thread_stack():
    # Marshalling and printing recurse once per level, so the depth cap is what
    # keeps a thread with a small stack alive: the deepest accepted value
    # renders there, and one level more is refused rather than overflowing.
    def nested(levels):  # the dump itself is the outermost level
        value = {}
        for _ in range(levels - 2):
            value = {"v": value}
        return {"v": value}

    outcomes = {}

    def run():
        for levels in (256, 257):
            try:
                outcomes[levels] = ECHO.render(fixed(nested(levels)), data={}).text
            except LoadError as e:
                outcomes[levels] = e

    # Sanitizer builds (scripts/sanitize.sh) take several times the stack per frame.
    scale = 8 if os.environ.get("VANTREL_SANITIZED") else 1
    old = threading.stack_size(256 * 1024 * scale)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert outcomes[256] == "{'v': " * 200 + "..." + "}" * 200  # printing stops at 200 levels
    assert isinstance(outcomes[257], LoadError)
    assert outcomes[257].errors[0].message == "could not marshal Python value: value nested deeper than 256 levels"


def test_exception_with_failing_str_during_shape_lookup():
    class Shape:
        def __getattr__(self, name):
            raise BadStr()

    with pytest.raises(LoadError) as ei:
        Prompt(Shape())
    assert rows(ei) == [("", "load", "BadStr: ")]  # the text of the exception cannot be had


def test_model_dump_raising_base_exception_passes_through():
    Vars2 = calling_on_dump(lambda: _raise(Boom("from serializer")))
    # Pydantic reports the serializer's failure as its own error, which passes on as it is.
    with pytest.raises(pydantic_core.PydanticSerializationError) as ei:
        ECHO.render(Vars2(v="x"))
    assert not isinstance(ei.value, VantrelError)
    comp = Composition()
    with pytest.raises(pydantic_core.PydanticSerializationError):
        comp.append(ECHO, Vars2(v="x"))
    assert len(comp) == 0


def test_reentrant_composition_from_serializer_in_from_messages():
    comp = Composition()
    comp.append(ECHO, Dumped(v="a"))
    outcome = []

    def reenter():
        # a nested composition built from inside validation works normally
        inner = Composition.from_messages([(ECHO, Dumped(v="inner"))])
        outcome.append(inner.resolve()[0].text)
        comp.append(ECHO, Dumped(v="nested"))  # not inside comp's append: allowed

    built = Composition.from_messages([(ECHO, calling_on_dump(reenter)(v="x")), (ECHO, Dumped(v="y"))])
    assert [m.text for m in built.resolve()] == ["x", "y"]
    # The serializer runs twice: on the instance's dump and on the re-validated one.
    assert outcome == ["inner", "inner"] and len(comp) == 3
    assert [m.text for m in comp.resolve()] == ["a", "nested", "nested"]


class Dumped(pydantic.BaseModel):
    v: str


def test_cycles_through_validators_and_entries_are_collected():
    import weakref

    class Model(pydantic.BaseModel):
        user: str
        topic: str
        tags: List[str]

    Model.prompt = Prompt(DEFINITION, validators=Model)  # class -> prompt -> class
    Model.comp = Composition()
    Model.comp.append(Model.prompt, Model(**GOOD))  # class -> composition -> prompt -> class
    ref = weakref.ref(Model)
    del Model
    for _ in range(3):
        gc.collect()
    assert ref() is None


class Doc(pydantic.BaseModel):
    user: str


@pytest.mark.parametrize("body, message", [
    ("{% set a = [1]*20000 %}{{ ([a]*20000)|string|length }}{{ user }}", "string too large"),
    ("{% set a = [1]*20000 %}{{ ([a]*20000)|tojson|length }}{{ user }}", "string too large"),
    ("{{ user|sort|length }}", "list or map too large"),
    ("{% set ns = namespace(s='') %}{% for i in range(40000) %}{% set ns.s = ns.s ~ user %}{% endfor %}",
     "template does too much work"),
])
def test_huge_renders_end_in_a_render_error(body, message):
    """Results that would take gigabytes end in the family's render error, never
    in MemoryError, and the message names the limit without quoting values."""
    prompt = Prompt({"name": "big", "role": "user", "body": body,
                     "variables": {"user": {"trusted": True, "type": "string"}}}, validators=Doc)
    with pytest.raises(PromptRenderError) as info:
        prompt.render(data={"user": "x" * 16_000_000 if "sort" in body else "y" * 100},
                      unsafe_reveal_render_detail=True)
    [row] = info.value.errors
    assert row.code == "render"
    assert row.message == "limit exceeded: " + message + " (in kernel:1)"
    assert "yyyy" not in row.message and "0000" not in row.message
