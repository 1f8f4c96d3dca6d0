"""Properties of the public `Prompt` API over generated templates and values (Hypothesis):

- the guard's promise: in a guarded render every character of an untrusted value stays inside an
  intact, escaped <untrusted> span; and a value computed from one (a comparison, a branch of
  `and`, a length) does too, seen by rendering with a drawn set of untrusted values and two fixed
  contrasting ones and comparing the texts outside the spans;
- every failure is a `VantrelError` whose rows quote no bound value, and a render over a limit
  fails rather than returning;
- `template_hash` and `render_hash` are the SHA-256 of the exact source and text (hashlib).

Example counts are bounded so the whole file runs in seconds."""
import hashlib
import re

import pydantic
import pytest

pytest.importorskip("hypothesis", reason="the property tests need hypothesis, a test dependency")
from hypothesis import HealthCheck, event, example, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from vantrel import GuardConfig, Prompt, PromptRenderError, VantrelError  # noqa: E402

SETTINGS = settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.too_slow])
GUARD = GuardConfig(enabled=True)
OPEN, CLOSE = "<untrusted>", "</untrusted>"


class Vars(pydantic.BaseModel):
    u: str
    ul: list[str]
    t: str
    tl: list[str]
    n: int


VARIABLES = {
    "u": {"trusted": False, "type": "string"},
    "ul": {"trusted": False, "type": "array"},
    "t": {"trusted": True, "type": "string"},
    "tl": {"trusted": True, "type": "array"},
    "n": {"trusted": True, "type": "integer"},
}
TRUSTED = {"t": "tv", "tl": ["a", "b"], "n": 3}


def prompt(body):
    return Prompt({"name": "generated", "role": "user", "body": body, "variables": VARIABLES}, validators=Vars)


# --- generated templates ------------------------------------------------------------------
#
# Expressions mix untrusted (u, ul), trusted (t, tl, n) and assigned (x) names through operators,
# comparisons, membership, tests, filters, methods and conditionals, each written so that it
# renders for a value of any type: then nearly every template renders, and what it computes can
# be compared. Statements print, assign, capture and filter. `if` tests and `for` iterables are
# trusted atoms only: the guard does not track control flow, so an untrusted branch could change
# the trusted text between two renders; everything an untrusted value decides inside an
# expression it must mark.

ATOMS = ["u", "ul", "t", "tl", "n", "x", "'lit'", "'a'", "1", "[]", "none"]
IF_TESTS = ["t", "tl", "n", "'lit'", "1", "[]", "none"]
FOR_ITERABLES = ["t", "tl", "'lit'", "[]"]
FILTERS = ["upper", "length", "list", "sort", "join(',')", "count", "wordcount", "tojson", "trim", "title",
           "lower", "reverse", "unique | list", "center(7)", "urlencode", "capitalize"]


def _compound(e):
    two = st.tuples(e, e)
    return st.one_of(
        two.map("({0[0]} ~ {0[1]})".format),
        two.map("({0[0]} and {0[1]})".format),
        two.map("({0[0]} or {0[1]})".format),
        two.map("({0[0]} == {0[1]})".format),
        two.map("({0[0]} != {0[1]})".format),
        two.map("(({0[0]}) | string | length < ({0[1]}) | string | length)".format),
        two.map("(({0[0]}) | string in ({0[1]}) | string)".format),
        two.map("(({0[0]}) | string | length + ({0[1]}) | string | length)".format),
        two.map("[{0[0]}, {0[1]}]".format),
        two.map("(({0[0]}) | string | replace('a', {0[1]} ~ ''))".format),
        two.map("({0[0]} | default({0[1]}, true))".format),
        two.map("(({0[0]}) | string | format({0[1]}))".format),
        two.map("(({0[0]}) | string | list | join({0[1]} ~ ''))".format),
        two.map("(({0[0]}) | string | center(9, {0[1]} ~ '' or '_'))".format),
        two.map("'x-y'.replace('-', {0[0]} ~ {0[1]})".format),
        st.tuples(e, e, e).map("({0[0]} if {0[1]} else {0[2]})".format),
        st.tuples(e, st.sampled_from(FILTERS)).map("(({0[0]}) | string | {0[1]})".format),
        e.map("(not {})".format),
        e.map("({} is string)".format),
        e.map("({} | tojson)".format),
        e.map("(({}) | string)[1:]".format),
        e.map("'a%sb' % ({},)".format),
        e.map("(({}) ~ '').upper()".format),
    )


# Every printed or assigned expression applies at least one operator.
EXPRESSIONS = _compound(st.recursive(st.sampled_from(ATOMS), _compound, max_leaves=3))


def _blocks(body):
    inner = st.lists(body, min_size=1, max_size=3).map("".join)
    return st.one_of(
        st.tuples(st.sampled_from(IF_TESTS), inner, inner).map(
            "{{% if {0[0]} %}}{0[1]}{{% else %}}{0[2]}{{% endif %}}".format),
        st.tuples(st.sampled_from(FOR_ITERABLES), inner).map("{{% for y in {0[0]} %}}{0[1]}{{% endfor %}}".format),
        inner.map("{{% filter upper %}}{}{{% endfilter %}}".format),
        inner.map("{{% set x %}}{}{{% endset %}}{{{{ x }}}}".format),
    )


STATEMENTS = st.recursive(
    st.one_of(EXPRESSIONS.map("{{{{ {} }}}}".format), EXPRESSIONS.map("{{% set x = {} %}}{{{{ x }}}}".format),
              st.just(" text ")),
    _blocks, max_leaves=4)
TEMPLATES = st.lists(STATEMENTS, min_size=1, max_size=4).map(lambda s: "{% set x = t %}" + "".join(s))

# Untrusted values: their characters include a marker (\x07) and `<`, `>`, `&`, which no template
# text or trusted value holds; some equal trusted values or are empty, so that comparisons,
# membership and truthiness come out differently between two draws.
MARK = "\x07"
UNTRUSTED_TEXT = st.one_of(
    st.text(alphabet=[MARK, "<", ">", "&", "a", "b", " ", "'", '"', "\u00e9", "\n"], max_size=40),
    st.sampled_from(["", "tv", "a", "lit"]),
)
UNTRUSTED = st.fixed_dictionaries({
    "u": UNTRUSTED_TEXT,
    "ul": st.one_of(st.lists(UNTRUSTED_TEXT, max_size=3), st.just(["a", "b"])),
})


def split_spans(text):
    """The text with each <untrusted> span replaced by \\x01, and the spans' contents."""
    outside, spans, i = [], [], 0
    while (start := text.find(OPEN, i)) >= 0 and (end := text.find(CLOSE, start + len(OPEN))) >= 0:
        outside.append(text[i:start] + "\x01")
        spans.append(text[start + len(OPEN):end])
        i = end + len(CLOSE)
    outside.append(text[i:])
    return "".join(outside), spans


def check_spans(text):
    outside, spans = split_spans(text)
    assert not set(outside) & {MARK, "<", ">", "&"}, f"untrusted text outside every span: {text!r}"
    for span in spans:
        assert "<" not in span and ">" not in span, f"raw < or > in a span: {text!r}"
        assert not re.search(r"&(?!amp;|lt;|gt;)", span), f"unescaped & in a span: {text!r}"
    return outside


# Two fixed sets of untrusted values to render beside each drawn one: equal to the trusted values
# (comparisons and membership turn the other way) and empty (falsy, shorter).
CONTRASTS = [{"u": "tv", "ul": ["a", "b"]}, {"u": "", "ul": []}]


# Pinned beside the drawn ones: an untrusted value that only decides trusted-looking text.
@settings(SETTINGS, max_examples=200)
@given(template=TEMPLATES, drawn=UNTRUSTED)
@example(template="{% set x = u and 'y' %}{{ x }}|{{ u or 'z' }}", drawn={"u": "<u>", "ul": []})
@example(template="{% set x = u == 'admin' %}{{ x }}|{{ 'tv' in ul }}", drawn={"u": "admin", "ul": []})
@example(template="{% set x = u %}{{ 'a@b' | replace('@', x) }}|{{ tl | join(x) }}|{{ '%s!' | format(x) }}",
         drawn={"u": "\x07", "ul": []})
@example(template="{% set x = ul %}{{ tl[:x | length] }}|{{ x | length > 1 }}|{{ 'y' if x else 'n' }}",
         drawn={"u": "", "ul": ["a"]})
def test_guard_keeps_untrusted_input_and_what_it_decides_inside_spans(template, drawn):
    p = prompt(template)
    outsides = []
    for untrusted in (drawn, *CONTRASTS):
        try:
            r = p.render(data={**TRUSTED, **untrusted}, guard=GUARD)
        except VantrelError:
            continue  # a value the template cannot take; failures have their own property
        outsides.append(check_spans(r.text))
    event(f"rendered {len(outsides)} of 3")
    for other in outsides[1:]:
        assert other == outsides[0], f"the trusted text depends on untrusted values: {template}"


# --- failures -----------------------------------------------------------------------------

CANARY = "Zq9"  # in every bound value, in no template
CANARY_TEXT = UNTRUSTED_TEXT.map(lambda s: CANARY + s)
# Render failures; some details quote the value ("'...' is not in list", "unknown filter: ...").
FAILING = ["u + 1", "u.a.b", "ul[9]", "n(u)", "u.split('')", "range(u)", "'%d' % u", "tl.index(u)",
           "tl | map(u) | list", "(u ~ 'x') * 17000000", "[u] * 2000000"]
# Data the model rejects or the kernel cannot hold: wrong types, integers beyond 64 bits.
DATA = st.fixed_dictionaries({
    "u": st.one_of(CANARY_TEXT, CANARY_TEXT, CANARY_TEXT, st.lists(CANARY_TEXT, max_size=2)),
    "ul": st.one_of(st.lists(CANARY_TEXT, max_size=2), CANARY_TEXT),
    "t": st.just("tv"),
    "tl": st.just(["a", "b"]),
    "n": st.one_of(st.just(3), st.just(3), st.just(3), st.integers(min_value=2**64, max_value=2**70), CANARY_TEXT),
})


@SETTINGS
@given(template=st.one_of(TEMPLATES, st.sampled_from(FAILING).map("{{{{ {} }}}}".format)),
       data=DATA, guarded=st.booleans())
@example(template="{{ tl.index(u) }}", data={**TRUSTED, "u": CANARY, "ul": []}, guarded=False)
@example(template="{{ tl | map(u) | list }}", data={**TRUSTED, "u": CANARY, "ul": []}, guarded=True)
def test_every_failure_is_a_vantrel_error_that_quotes_no_value(template, data, guarded):
    p = prompt(template)
    try:
        p.render(data=data, guard=GUARD if guarded else None)
    except Exception as e:  # noqa: BLE001 - the property is about every exception
        assert isinstance(e, VantrelError), repr(e)
        assert e.errors, repr(e)
        for row in e.errors:
            assert CANARY not in f"{row.field}\x00{row.code}\x00{row.message}", repr(row)
        assert CANARY not in str(e)


# Each goes over one of the render's limits (work, string size, items, loop iterations) by a
# small factor: it fails within a second or so, and a render that ignored the limit would return
# within a few.
OVER_LIMITS = [
    "{% set r = range(100000) | list %}{% for i in range(16) %}{% set s = r | sort %}{% endfor %}",
    "{{ (u ~ 'x') * 17000000 }}",
    "{{ ([u] * 1100000) | length }}",
    "{% for i in range(2000) %}{% for j in range(600) %}{% endfor %}{% endfor %}",
]


@pytest.mark.parametrize("guarded", [False, True])
@pytest.mark.parametrize("template", OVER_LIMITS)
def test_a_render_over_a_limit_fails(template, guarded):
    p = prompt(template)
    with pytest.raises(PromptRenderError) as ei:
        p.render(data={**TRUSTED, "u": CANARY + "<", "ul": []}, guard=GUARD if guarded else None)
    assert [(r.field, r.code, r.message) for r in ei.value.errors] == [("template", "render", "render error")]


# --- digests ------------------------------------------------------------------------------

# Any text but template syntax and lone surrogates: line breaks of every kind, BOM, NUL, astral.
PLAIN = st.text(alphabet=st.characters(exclude_categories=("Cs",), exclude_characters="{"), max_size=12)
# Values up to a few dozen characters: the escaper works in blocks of sixteen bytes.
ANY_VALUE = st.text(alphabet=st.characters(exclude_categories=("Cs",)), max_size=48)


class Who(pydantic.BaseModel):
    who: str


def engine_text(data, last):
    """Template text as rendered: its line breaks written as LF, one final one dropped."""
    data = re.sub(r"\r\n|\r|\n", "\n", data)
    return data[:-1] if last and data.endswith("\n") else data


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


@SETTINGS
@given(before=PLAIN, after=PLAIN, end=st.sampled_from(["", "\n", "\r\n", "\n\n", "\r", " \r\n"]), who=ANY_VALUE,
       variant=st.sampled_from([None, "v"]), guarded=st.booleans())
def test_digests_are_sha256_of_the_exact_source_and_text(before, after, end, who, variant, guarded):
    after += end
    source = before + "{{ who }}" + after
    p = Prompt({"name": "digest", "role": "user", "body": source, "variants": {"v": {"body": source}},
                "variables": {"who": {"trusted": False, "type": "string"}}}, validators=Who)
    r = p.render(data={"who": who}, variant=variant, guard=GUARD if guarded else None)
    shown = who
    if guarded:
        shown = OPEN + who.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") + CLOSE
    assert r.text == engine_text(before, False) + shown + engine_text(after, True)
    assert r.template_hash == sha(source)
    assert r.render_hash == sha(r.text)
