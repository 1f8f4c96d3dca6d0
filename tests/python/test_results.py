"""RenderResult, GuardConfig, CheckReport, Finding, Message and MergeStrategy; and what every
class of the module shares: frozen, closed, compared by identity."""
import weakref

import pytest

import vantrel
from conftest import DEFAULT_ADVISORY, NOTE_SHAPE, UNGUARDED_WHO, Note
from vantrel import (CheckReport, Composition, Finding, GuardConfig, Message, MergeStrategy,
                     Prompt, RenderResult)

REPLACE, MERGE = MergeStrategy.REPLACE, MergeStrategy.MERGE


@pytest.fixture
def make(note_prompt):
    """Factories for a fresh instance of each class."""

    def message():
        comp = Composition()
        comp.append(note_prompt, Note(who="z\tq"))
        return comp.resolve()[0]

    return {
        "RenderResult": lambda: note_prompt.render(data={"who": 'a"b\n'}),
        "GuardConfig": lambda: GuardConfig(enabled=True, advisory="x"),
        "CheckReport": note_prompt.check,
        "Finding": lambda: note_prompt.check().findings[0],
        "Message": message,
        "MergeStrategy": lambda: MERGE,
        "FieldError": lambda: vantrel.make_prompt_load_error('co"de', "line\nbreak\t\\").errors[0],
        "Prompt": lambda: Prompt(NOTE_SHAPE),
        "Composition": Composition,
    }


@pytest.fixture
def result(make):
    return make["RenderResult"]()


@pytest.fixture
def report(make):
    return make["CheckReport"]()


@pytest.fixture
def message(make):
    return make["Message"]()


ATTRIBUTES = {
    "RenderResult": ["text", "name", "variant", "template_hash", "render_hash", "guard"],
    "GuardConfig": ["enabled", "advisory"],
    "CheckReport": ["findings"],
    "Finding": ["prompt", "variant", "kind", "detail"],
    "Message": ["role", "text"],
    "MergeStrategy": [],
    "FieldError": ["field", "code", "message"],
    "Prompt": ["name", "role", "body", "variables", "variants", "output_model", "metadata"],
    "Composition": [],
}
CLASSES = list(ATTRIBUTES)


@pytest.mark.parametrize("name", CLASSES)
def test_frozen_closed_and_not_subclassable(name, make):
    obj = make[name]()
    for attr in ATTRIBUTES[name] + ["something_new", "extra"]:
        for value in (None, "x"):
            with pytest.raises(AttributeError):
                setattr(obj, attr, value)
        with pytest.raises(AttributeError):
            delattr(obj, attr)
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)
    assert str(obj) == repr(obj)
    with pytest.raises(TypeError):
        type("Sub", (getattr(vantrel, name),), {})


@pytest.mark.parametrize("name", [n for n in CLASSES if n not in ("GuardConfig", "Prompt", "Composition")])
def test_only_the_module_makes_instances(name):
    for args in ((), ("f", "c", "m")):
        with pytest.raises(TypeError):
            getattr(vantrel, name)(*args)


@pytest.mark.parametrize("name", [n for n in CLASSES if n != "MergeStrategy"])
def test_identity_equality_and_hash(name, make):
    a, b = make[name](), make[name]()  # built alike, yet two objects
    assert a == a and a != b
    assert hash(a) == object.__hash__(a) and hash(b) == object.__hash__(b)
    assert hash(a) != hash(b)


# --- RenderResult ----------------------------------------------------------------------


def test_render_result_fields_repr_and_provenance(note_prompt, result):
    assert result.text == 'Hi a"b\n x1'
    assert (result.name, result.variant, result.guard) == ("note", "default", None)
    # SHA-256 of the body and of the text
    assert result.template_hash == "55c3680ba957c238d4645c7ab5f93fcb734bdf30eaad10a090ca5a5a82861aa1"
    assert result.render_hash == "cacc4bcc2219e6e86c2d41b6122a580153424108627d755a15b91f8c1d559d1b"
    assert repr(result) == ('RenderResult(name="note", variant="default", '
                            'template_hash="55c3680ba957c238d4645c7ab5f93fcb734bdf30eaad10a090ca5a5a82861aa1", '
                            'render_hash="cacc4bcc2219e6e86c2d41b6122a580153424108627d755a15b91f8c1d559d1b")')
    attrs = result.provenance_attributes()
    assert list(attrs.items()) == [
        ("vantrel.prompt.name", "note"),
        ("vantrel.prompt.variant", "default"),
        ("vantrel.prompt.template_hash", result.template_hash),
        ("vantrel.prompt.render_hash", result.render_hash),
    ]
    assert attrs is not result.provenance_attributes()
    again = note_prompt.render(data={"who": 'a"b\n'})
    assert again != result and again.render_hash == result.render_hash
    assert result.text is not result.text


def test_render_result_guard_is_shown_nowhere_but_its_attribute(note_prompt):
    r = note_prompt.render(data={"who": "w"}, guard=GuardConfig(enabled=True))
    assert (r.text, r.guard) == ("Hi <untrusted>w</untrusted> x1", DEFAULT_ADVISORY)
    assert r.guard not in repr(r) and r.text not in repr(r)
    assert "guard" not in " ".join(r.provenance_attributes())


# --- GuardConfig -----------------------------------------------------------------------


@pytest.mark.parametrize("kwargs,enabled,advisory,text", [
    ({}, False, None, "GuardConfig(enabled=False, advisory=None)"),
    ({"enabled": True, "advisory": "x"}, True, "x", 'GuardConfig(enabled=True, advisory=Some("x"))'),
    ({"enabled": None, "advisory": None}, False, None, "GuardConfig(enabled=False, advisory=None)"),
    ({"advisory": 'q"\u0301'}, False, 'q"\u0301',
     'GuardConfig(enabled=False, advisory=Some("q\\"\\u{301}"))'),
])
def test_guard_config_values(kwargs, enabled, advisory, text):
    g = GuardConfig(**kwargs)
    assert (g.enabled, g.advisory, repr(g)) == (enabled, advisory, text)


@pytest.mark.parametrize("args,kwargs,note", [
    ((True,), {}, None),
    ((), {"enabled": 1}, "enabled"),
    ((), {"enabled": "yes"}, "enabled"),
    ((), {"advisory": b"x"}, "advisory"),
    ((), {"advisory": 3}, "advisory"),
    ((), {"enable": True}, None),
])
def test_guard_config_rejects(args, kwargs, note):
    with pytest.raises(TypeError) as ei:
        GuardConfig(*args, **kwargs)
    expected = [f"while processing '{note}'"] if note else None
    assert getattr(ei.value, "__notes__", None) == expected


# --- CheckReport and Finding -----------------------------------------------------------


def test_report_with_a_finding(report):
    assert (len(report), bool(report), report.passed(), report.is_empty()) == (1, True, False, False)
    assert repr(report) == "CheckReport(findings=1)"
    first, second = report.findings, report.findings
    assert first is not second and first[0] is not second[0]
    f = first[0]
    assert (f.prompt, f.variant, f.kind) == ("note", None, "untrusted_without_guard")
    assert f.detail == UNGUARDED_WHO
    assert repr(f) == ('Finding(prompt="note", variant=None, kind="untrusted_without_guard", detail="field `who` '
                       'is declared untrusted (`trusted: false`) but the prompt configures no guard (add a `guard` '
                       'key under the prompt\'s `metadata`)")')


def test_clean_report():
    clean = Prompt(dict(NOTE_SHAPE, metadata={"guard": False}), validators=Note).check()
    assert (len(clean), bool(clean), clean.passed(), clean.is_empty()) == (0, False, True, True)
    assert clean.findings == [] and repr(clean) == "CheckReport(findings=0)"


def test_report_is_neither_iterable_nor_indexable(report):
    with pytest.raises(TypeError):
        iter(report)
    with pytest.raises(TypeError):
        report[0]


# --- Message ---------------------------------------------------------------------------


def test_message(message):
    assert (message.role, message.text) == ("user", "Hi z\tq x1")
    assert repr(message) == 'Message(role="user", text="Hi z\\tq x1")'


# --- MergeStrategy ---------------------------------------------------------------------


@pytest.mark.parametrize("left,right,equal", [
    (REPLACE, REPLACE, True), (MERGE, MERGE, True), (REPLACE, MERGE, False),
    (REPLACE, 0, True), (MERGE, 1, True), (MERGE, 0, False), (MERGE, True, True),
    (REPLACE, False, True), (MERGE, 2**70, False), (REPLACE, "REPLACE", False),
    (REPLACE, 0.0, False), (REPLACE, None, False),
])
def test_merge_strategy_equality(left, right, equal):
    assert (left == right) is equal and (left != right) is (not equal)
    assert (right == left) is equal


def test_merge_strategy_members():
    assert (int(REPLACE), int(MERGE)) == (0, 1)
    assert (repr(REPLACE), repr(MERGE)) == ("MergeStrategy.REPLACE", "MergeStrategy.MERGE")
    assert MergeStrategy.REPLACE is REPLACE  # one object per member
    for attr in ("name", "value"):
        assert not hasattr(MERGE, attr)
    with pytest.raises(TypeError):
        iter(MergeStrategy)


@pytest.mark.parametrize("op", [
    lambda: REPLACE < MERGE, lambda: REPLACE >= 0, lambda: hash(MERGE), lambda: {MERGE: 1},
    lambda: {REPLACE}, lambda: setattr(MergeStrategy, "MERGE", REPLACE),
])
def test_merge_strategy_is_unordered_unhashable_and_fixed(op):
    with pytest.raises(TypeError):
        op()
