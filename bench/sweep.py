"""Sweep of the engine's operations: CPU time against the work they charge.

Runs every filter, method, test, operator and statement over values of
doubling size (ASCII, non-ASCII, HTML specials, long separators, nested and
shared containers; the loops and attribute reads guarded too) through
engine/tools/engine_sweep, and prints one row per operation and shape: CPU time
and work units at the largest size, nanoseconds per unit, and how fast time and
charge grow with the size. A row is flagged when its time per unit is more than
4x the median, or when its time grows faster than its charge.

A second table renders the kinds of work that spend a whole default budget
(an arithmetic loop, wordwrap, urlize, sorting, copying, printing) and reports
the CPU time each takes to run out: the calibration of engine/src/budget.h.

    python bench/sweep.py [--tool build/dev/engine/engine_sweep] [--long] [--only NAME] [--no-budget]

A benchmark, not a test: it measures CPU time (the machine may be busy with
other work; wall time would mislead) and runs for a few minutes (--long: larger
sizes, longer).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# --- value specs (built by the tool; see engine/tools/engine_sweep.cpp) ---


def s(unit: str, n: int) -> dict:
    """A string of about n bytes made of `unit`."""
    return {"$": "str", "unit": unit, "n": max(1, n // len(unit.encode()))}


def lst(item, n: int) -> dict:
    return {"$": "list", "item": item, "n": n}


def same(item, n: int) -> dict:
    return {"$": "same", "item": item, "n": n}


def mp(item, n: int) -> dict:
    return {"$": "map", "item": item, "n": n}


def ints(n: int, order: str = "down") -> dict:
    return {"$": "ints", "n": n, "order": order}


SEP = "x" * 19 + "y"  # a long separator (longer than the short-needle fast paths)

# String shapes: name -> unit; `n` is the string's size in bytes.
STRINGS = {
    "ascii": "lorem ipsum, dolor sit amet. ",
    "nonascii": "héllo wörld 日本語 ",
    "specials": "<a href=\"x\">&amp;'b'</a> ",
}
# Extra shapes that defeat a particular algorithm.
EXTRA = {
    "amps": "&",
    "longsep": SEP,  # separators back to back
    "nearsep": "x" * 19 + "z",  # near misses of the separator
    "words1": "a ",
    "digits": "1234567890",
    "spaces": " \t",
    "braces": "{{}}",
    "cjk": "é日",
    "aaa": "a",
}


@dataclass
class Op:
    name: str
    template: str
    # shape name -> function of size giving the context's spec
    shapes: dict
    guard: bool = False  # also run guarded (user untrusted)
    group: str = "filter"
    sizes: tuple | None = None  # overrides the default sizes (element counts for containers)


def string_ctx(shape: str, **more):
    unit = STRINGS.get(shape) or EXTRA[shape]

    def build(n: int) -> dict:
        ctx = {"user": s(unit, n), "sep": SEP}
        for k, v in more.items():
            ctx[k] = v(n) if callable(v) else v
        return ctx

    return build


def str_op(name, template, shapes=("ascii", "nonascii", "specials"), group="filter", guard=False, **more):
    return Op(name, template, {sh: string_ctx(sh, **more) for sh in shapes}, guard=guard, group=group)


def list_op(name, template, shapes, group="filter", guard=False, sizes=None):
    return Op(name, template, shapes, guard=guard, group=group, sizes=sizes)


# Container shapes; `n` is a byte budget like the strings', turned into an
# element count so that every shape holds about as much.
def words(n):
    return {"user": lst(s("word ", 40), n // 40), "sep": SEP}


def numbers(n):
    return {"user": ints(n // 8, "mixed"), "sep": SEP}


def records(n):
    rec = {"a": s("x", 16), "b": {"$": "ints", "n": 2, "order": "up"}, "c": 3}
    return {"user": lst(rec, n // 64), "sep": SEP}


def keyed(n):
    return {"user": mp(s("v", 16), n // 32), "sep": SEP}


def shared_big(n):
    # One large string shared by many entries: copying it is where the cost lies.
    return {"user": same(s("big ", 4096), max(1, n // 4096)), "sep": SEP}


def nested(n):
    return {"user": lst(lst(lst({"$": "ints", "n": 4, "order": "up"}, 4), 4), max(1, n // 512)), "sep": SEP}


LISTS = {"words": words, "numbers": numbers, "records": records, "shared": shared_big}


def ops() -> list[Op]:
    T = str_op
    out: list[Op] = []
    # Filters over strings.
    for f in ["capitalize", "e", "escape", "forceescape", "lower", "upper", "title", "trim", "string", "safe",
              "striptags", "tojson", "urlencode", "wordcount", "urlize", "length", "count", "first", "last",
              "list|length", "reverse", "pprint", "unique|list|length", "sort|length", "min", "max"]:
        out.append(T(f, "{{ user|%s }}" % f))
    out += [
        T("center", "{{ user|center(user|length * 2) }}"),
        T("indent", "{{ user|indent(4, true) }}", shapes=("ascii", "spaces")),
        T("replace", "{{ user|replace('a', 'bb') }}"),
        T("replace-sep", "{{ user|replace(sep, 'z') }}", shapes=("longsep", "nearsep")),
        T("truncate", "{{ user|truncate(1000) }}"),
        T("wordwrap", "{{ user|wordwrap(79) }}", shapes=("ascii", "nonascii", "words1")),
        T("wordwrap1", "{{ user|wordwrap(1) }}", shapes=("ascii", "words1")),
        T("wordwrap2", "{{ user|wordwrap(2, false) }}", shapes=("ascii", "words1")),
        T("format", "{{ '%s-%r'|format(user, user) }}"),
        T("join-str", "{{ user|join('-') }}"),
        T("batch-str", "{{ user|batch(7)|list|length }}"),
        T("slice-str", "{{ user|slice(7)|list|length }}"),
        T("striptags-amps", "{{ user|striptags }}", shapes=("amps",)),
        T("urlize-words", "{{ user|urlize(20, true) }}", shapes=("ascii", "words1")),
        T("int-digits", "{{ user|int }}", shapes=("digits",)),
        T("float-digits", "{{ user|float }}", shapes=("digits",)),
        T("filesizeformat", "{{ user|length|filesizeformat }}"),
        T("default", "{{ user|default('x') }}"),
        T("attr", "{{ user|attr('upper') is defined }}"),
    ]
    # urlize over nested brackets: 'x' + '(' * k + ')' * k.
    out.append(Op("urlize-brackets", "{{ ('x' ~ a ~ b)|urlize }}",
                  {"brackets": lambda n: {"a": s("(", n // 2), "b": s(")", n // 2)},
                   "lt-gt": lambda n: {"a": s("<", n // 2), "b": s(">", n // 2)}}))
    # Filters over containers.
    for f, shapes in [
        ("length", LISTS), ("first", LISTS), ("last", LISTS), ("list|length", LISTS), ("reverse|list|length", LISTS),
        ("sort|length", {"words": words, "numbers": numbers}), ("unique|list|length", {"words": words, "numbers": numbers}),
        ("min", {"words": words, "numbers": numbers}), ("max", {"words": words, "numbers": numbers}),
        ("join(',')|length", {"words": words, "numbers": numbers, "shared": shared_big}),
        ("tojson|length", {"words": words, "records": records, "nested": nested, "shared": shared_big}),
        ("pprint|length", {"words": words, "records": records, "nested": nested}),
        ("string|length", {"words": words, "records": records, "nested": nested, "shared": shared_big}),
        ("batch(3)|list|length", LISTS), ("slice(3)|list|length", LISTS),
        ("select|list|length", LISTS), ("reject|list|length", LISTS),
        ("select('odd')|list|length", {"numbers": numbers}), ("map('string')|list|length", LISTS),
        ("map(attribute='a')|list|length", {"records": records}),
        ("selectattr('c')|list|length", {"records": records}), ("rejectattr('c')|list|length", {"records": records}),
        ("sort(attribute='a')|length", {"records": records}), ("groupby('c')|length", {"records": records}),
        ("unique(attribute='a')|list|length", {"records": records}),
        ("sum", {"numbers": numbers}), ("sum(attribute='c')", {"records": records}),
        ("sum(start=[])|length", {"nested": nested}),
        ("count", LISTS), ("random is defined", {"numbers": numbers}),
        ("dictsort|length", {"keyed": keyed}), ("items|list|length", {"keyed": keyed}),
        ("xmlattr|length", {"keyed": keyed}), ("tojson|length ", {"keyed": keyed}),
        ("list|length ", {"keyed": keyed}), ("length ", {"keyed": keyed}),
    ]:
        name = f.split("|")[0].split("(")[0].strip()
        out.append(list_op("%s[%s]" % (name, f.strip()), "{{ user|%s }}" % f.strip(), shapes))
    # String methods.
    M = lambda name, template, shapes=("ascii", "nonascii", "specials"), **more: T(  # noqa: E731
        name, template, shapes=shapes, group="method", **more)
    for m in ["capitalize", "casefold", "lower", "upper", "swapcase", "title", "isalnum", "isalpha", "isdecimal",
              "isdigit", "islower", "isnumeric", "isspace", "isupper", "lstrip", "rstrip", "strip", "split",
              "rsplit", "splitlines"]:
        out.append(M("." + m, "{{ user.%s() }}" % m))
    out += [
        M(".center", "{{ user.center(user|length * 2, '*') }}"),
        M(".ljust", "{{ user.ljust(user|length * 2) }}"),
        M(".rjust", "{{ user.rjust(user|length * 2) }}"),
        M(".zfill", "{{ user.zfill(user|length * 2) }}"),
        M(".count", "{{ user.count('o') }}"),
        M(".count-sep", "{{ user.count(sep) }}", shapes=("longsep", "nearsep")),
        M(".find", "{{ user.find('QQ') }}"),
        M(".rfind", "{{ user.rfind('QQ') }}"),
        M(".find-sep", "{{ user.find(sep ~ 'q') }}", shapes=("longsep", "nearsep")),
        M(".rfind-sep", "{{ user.rfind('q' ~ sep) }}", shapes=("longsep", "nearsep")),
        M(".index", "{{ (user ~ 'Q').index('Q') }}"),
        M(".rindex", "{{ ('Q' ~ user).rindex('Q') }}"),
        M(".startswith", "{{ user.startswith(('a', 'b', user)) }}"),
        M(".endswith", "{{ user.endswith(user) }}"),
        M(".format", "{{ '{}{!r}{:>10}'.format(user, user, 'x') }}"),
        M(".format-braces", "{{ user.format() }}", shapes=("braces",)),
        M(".join", "{{ '-'.join(user) }}"),
        M(".join-list", "{{ user.join(['a', 'b', 'c']) }}"),
        M(".strip-chars", "{{ user.strip('abcdefghijklmnopqrstuvwxyz ,.') }}"),
        M(".strip-longchars", "{{ user.strip(chars ~ 'é日') }}", shapes=("cjk",), chars=lambda n: s("x", n)),
        M(".rfind-16", "{{ user.rfind('a' * 15 ~ 'b') }}{{ user.find('a' * 15 ~ 'b') }}", shapes=("aaa",)),
        M(".rfind-17", "{{ user.rfind('a' * 16 ~ 'b') }}{{ user.find('a' * 16 ~ 'b') }}", shapes=("aaa",)),
        M(".rfind-3", "{{ user.rfind('aab') }}{{ user.count('aab') }}{{ 'aab' in user }}", shapes=("aaa",)),
        M(".partition", "{{ user.partition('QQ') }}"),
        M(".rpartition", "{{ user.rpartition('QQ') }}"),
        M(".partition-sep", "{{ user.partition(sep ~ 'q') }}", shapes=("longsep", "nearsep")),
        M(".rpartition-sep", "{{ user.rpartition('q' ~ sep) }}", shapes=("longsep", "nearsep")),
        M(".removeprefix", "{{ user.removeprefix(user) }}"),
        M(".removesuffix", "{{ user.removesuffix(user) }}"),
        M(".replace", "{{ user.replace('o', 'oo') }}"),
        M(".replace-empty", "{{ user.replace('', '-') }}"),
        M(".replace-sep", "{{ user.replace(sep, '-') }}", shapes=("longsep", "nearsep")),
        M(".split-sep", "{{ user.split(sep) }}", shapes=("longsep", "nearsep")),
        M(".rsplit-sep", "{{ user.rsplit(sep) }}", shapes=("longsep", "nearsep")),
        M(".split-comma", "{{ user.split(',') }}"),
        M(".rsplit-comma", "{{ user.rsplit(',', 3) }}"),
        M(".splitlines-keep", "{{ user.splitlines(true) }}", shapes=("ascii", "spaces")),
    ]
    out += [
        list_op(".count[list]", "{{ user.count(user[0]) }}", LISTS, group="method"),
        list_op(".index[list]", "{{ user.index(user[-1]) }}", LISTS, group="method"),
        list_op(".items", "{{ user.items()|list|length }}", {"keyed": keyed}, group="method"),
        list_op(".keys", "{{ user.keys()|list|length }}", {"keyed": keyed}, group="method"),
        list_op(".values", "{{ user.values()|list|length }}", {"keyed": keyed}, group="method"),
        list_op(".get", "{% for k in user %}{{ user.get(k) }}{% endfor %}", {"keyed": keyed}, group="method",
                guard=True),
    ]
    # Tests.
    for t in ["boolean", "callable", "defined", "undefined", "none", "number", "string", "mapping", "iterable",
              "sequence", "integer", "float", "true", "false", "escaped", "lower", "upper", "filter", "test"]:
        out.append(T("is " + t, "{{ user is %s }}" % t, group="test"))
    out += [
        T("is eq", "{{ user is eq(user ~ '') }}", group="test"),
        T("is ne", "{{ user is ne(user ~ 'a') }}", group="test"),
        T("is lt", "{{ user is lt(user ~ 'a') }}", group="test"),
        T("is in", "{{ 'QQ' is in(user) }}", group="test"),
        T("is sameas", "{{ user is sameas(user) }}", group="test"),
        T("is divisibleby", "{{ user|length is divisibleby(3) }}", group="test"),
        T("is even/odd", "{{ user|length is even }}{{ user|length is odd }}", group="test"),
        list_op("is eq[list]", "{{ user is eq(user|list) }}", LISTS, group="test"),
        list_op("is in[list]", "{{ 'QQ' is in(user) }}", LISTS, group="test"),
    ]
    # Operators and expressions.
    O = lambda name, template, shapes=("ascii", "nonascii"), guard=False: T(  # noqa: E731
        name, template, shapes=shapes, group="operator", guard=guard)
    out += [
        O("~", "{{ (user ~ user)|length }}"),
        O("+", "{{ (user + user)|length }}"),
        O("* str", "{{ (user * 3)|length }}"),
        O("%", "{{ ('%s%s' % (user, user))|length }}"),
        O("in", "{{ 'QQ' in user }}"),
        O("in-sep", "{{ (sep ~ 'q') in user }}", shapes=("longsep", "nearsep")),
        O("==", "{{ user == user ~ '' }}"),
        O("<", "{{ user < user ~ 'a' }}"),
        O("[i]", "{{ user[(user|length) // 2] }}"),
        O("[i] loop", "{% for i in range(0, user|length, 64) %}{{ user[i] }}{% endfor %}", guard=True),
        O("[a:b]", "{{ user[10:-10]|length }}"),
        O("[::2]", "{{ user[::2]|length }}"),
        O("[::-1]", "{{ user[::-1]|length }}"),
        O("print", "{{ user }}", shapes=("ascii", "nonascii", "specials"), guard=True),
        O("print x4", "{{ user }}{{ user }}{{ user }}{{ user }}", guard=True),
        O("literal", "{{ [user, user, (user, user), {'a': user}]|length }}", guard=True),
        O("if-expr", "{{ user if user else 'x' }}", guard=True),
        O("and/or/not", "{{ (user and user) or not user }}", guard=True),
        T("attribute", "{% for i in range(1000) %}{% if m.a %}{{ m.a|length }}{% endif %}{% endfor %}",
          shapes=("ascii",), group="operator", guard=True, m=lambda n: {"a": s("x", n)}),
    ]
    for o, shapes in [("+", LISTS), ("* 3", LISTS), ("==", LISTS), ("<", {"words": words, "numbers": numbers}),
                      ("in", LISTS)]:
        if o == "in":
            template = "{{ 'QQ' in user }}"
        elif o.startswith("*"):
            template = "{{ (user * 3)|length }}"
        elif o == "+":
            template = "{{ (user + user)|length }}"
        else:
            template = "{{ user %s user|list }}" % o
        out.append(list_op(o + "[list]", template, shapes, group="operator"))
    out += [
        list_op("[i][list]", "{% for i in range(user|length) %}{{ user[i] is defined }}{% endfor %}", LISTS,
                group="operator", guard=True),
        list_op("[::-1][list]", "{{ user[::-1]|length }}", LISTS, group="operator"),
        list_op("attr-read", "{% for r in user %}{{ r.a|length }}{{ r['c'] }}{% endfor %}", {"records": records},
                group="operator", guard=True),
        list_op("arith", "{% for i in user %}{{ (i * 3 + 1) // 2 - i % 7 ** 2 / 3 }}{% endfor %}",
                {"numbers": numbers}, group="operator"),
    ]
    # Statements.
    S = lambda name, template, shapes, guard=True: list_op(name, template, shapes, group="statement", guard=guard)  # noqa
    out += [
        S("for", "{% for x in user %}{{ loop.index }}{% endfor %}", LISTS),
        S("for-nested", "{% for x in user %}{% for y in x %}{% for z in y %}{{ z|length }}{% endfor %}"
                        "{% endfor %}{% endfor %}", {"nested": nested}),
        S("for-else-if", "{% for x in user if x %}{{ x|length }}{% else %}none{% endfor %}", LISTS),
        S("for-unpack", "{% for k, v in user|dictsort %}{{ k }}{% endfor %}", {"keyed": keyed}),
        S("for-recursive", "{% for x in user recursive %}{% if x is iterable and x is not string %}"
                           "{{ loop(x) }}{% else %}{{ x }}{% endif %}{% endfor %}", {"nested": nested}),
        S("loop.cycle", "{% for x in user %}{{ loop.cycle('a', 'b') }}{{ loop.revindex }}{% endfor %}", LISTS),
        S("if", "{% for x in user %}{% if x %}a{% elif x == 1 %}b{% else %}c{% endif %}{% endfor %}", LISTS),
        S("set", "{% for x in user %}{% set y = x %}{% set z = user %}{% endfor %}", LISTS),
        S("set-block", "{% for x in user %}{% set y %}{{ x }}{% endset %}{% endfor %}", LISTS),
        S("with", "{% for x in user %}{% with y = x, z = user %}{{ y is defined }}{% endwith %}{% endfor %}", LISTS),
        S("filter-block", "{% filter upper %}{% for x in user %}{{ x }}{% endfor %}{% endfilter %}", LISTS),
        S("namespace", "{% set ns = namespace(n=0) %}{% for x in user %}{% set ns.n = ns.n + 1 %}{% endfor %}"
                       "{{ ns.n }}", LISTS),
        S("do", "{% set acc = [] %}{% for x in user %}{% do acc.append(x) if false %}{% endfor %}", LISTS),
        S("autoescape", "{% autoescape true %}{% for x in user %}{{ x }}{% endfor %}{% endautoescape %}", LISTS),
        S("dict()", "{% for x in user %}{{ dict(a=x, b=user)|length }}{% endfor %}", LISTS),
        S("dict(**)", "{{ dict(**user)|length }}", {"keyed": keyed}),
        S("empty-ifs", "{% for x in user %}" + "{% if false %}{% endif %}" * 50 + "{% endfor %}", LISTS),
        S("range", "{% for x in range(user|length) %}{% endfor %}", LISTS),
    ]
    return out


# --- the full-budget runs (the calibration) ---

BUDGET_CASES = [
    ("arithmetic loop", "{% for i in range(100000) %}{% for j in range(10) %}{{ "
     + " + ".join("(i * %d - j)" % k for k in range(20)) + " }}{% endfor %}{% endfor %}", {}),
    ("empty loop", "{% for i in range(100000) %}{% for j in range(10) %}{% endfor %}{% endfor %}", {}),
    ("wordwrap(1)", "{% for i in range(1000) %}{{ user|wordwrap(1)|length }}{% endfor %}", {"user": s("a ", 8 << 20)}),
    ("wordwrap(2)", "{% for i in range(1000) %}{{ user|wordwrap(2)|length }}{% endfor %}", {"user": s("ab ", 12 << 20)}),
    ("wordwrap(79)", "{% for i in range(1000) %}{{ user|wordwrap(79)|length }}{% endfor %}",
     {"user": s("lorem ipsum ", 8 << 20)}),
    ("urlize", "{% for i in range(1000) %}{{ user|urlize|length }}{% endfor %}",
     {"user": s("see www.example.com/a_(b) now ", 4 << 20)}),
    ("urlize words", "{% for i in range(1000) %}{{ user|urlize|length }}{% endfor %}", {"user": s("a ", 12 << 20)}),
    ("striptags", "{% for i in range(1000) %}{{ user|striptags|length }}{% endfor %}",
     {"user": s("<b>x</b> &amp; y ", 8 << 20)}),
    ("upper non-ASCII", "{% for i in range(1000) %}{{ user|upper|length }}{% endfor %}", {"user": s("héllo ", 8 << 20)}),
    ("title", "{% for i in range(1000) %}{{ user|title|length }}{% endfor %}", {"user": s("héllo wörld ", 8 << 20)}),
    ("escape", "{% for i in range(1000) %}{{ user|e|length }}{% endfor %}", {"user": s("<&>\"' ", 8 << 20)}),
    ("sorting", "{% for i in range(1000) %}{{ user|sort|first }}{% endfor %}", {"user": ints(1000000, "mixed")}),
    ("sorting strings", "{% for i in range(1000) %}{{ user|sort|first }}{% endfor %}",
     {"user": lst(s("word", 16), 200000)}),
    ("copying list", "{% for i in range(1000) %}{{ (user + user)|length }}{% endfor %}",
     {"user": ints(500000, "up")}),
    ("copying string", "{% for i in range(100000) %}{{ (user ~ user)|length }}{% endfor %}",
     {"user": s("x", 1 << 20)}),
    ("printing", "{% for i in range(100000) %}{{ user }}{% endfor %}", {"user": s("x", 4096)}),
    ("printing list", "{% for i in range(100000) %}{{ user|length }}{{ user|string|length }}{% endfor %}",
     {"user": ints(10000, "up")}),
    ("split", "{% for i in range(1000) %}{{ user.split()|length }}{% endfor %}", {"user": s("ab ", 8 << 20)}),
    ("replace", "{% for i in range(1000) %}{{ user.replace('a', 'b')|length }}{% endfor %}",
     {"user": s("ab ", 8 << 20)}),
    ("tojson", "{% for i in range(1000) %}{{ user|tojson|length }}{% endfor %}",
     {"user": lst({"a": s("x", 16), "b": 3}, 100000)}),
    ("dictsort", "{% for i in range(1000) %}{{ user|dictsort|length }}{% endfor %}", {"user": mp(1, 200000)}),
    ("unique", "{% for i in range(1000) %}{{ user|unique|list|length }}{% endfor %}", {"user": ints(200000, "mixed")}),
    ("in list", "{% for i in range(100000) %}{{ -1 in user }}{% endfor %}", {"user": ints(100000, "up")}),
    ("string compare", "{% for i in range(100000) %}{{ user == other }}{% endfor %}",
     {"user": s("x", 1 << 20), "other": s("x", 1 << 20)}),
    ("indexing non-ASCII", "{% for i in range(user|length) %}{{ user[i] }}{% endfor %}", {"user": s("é", 100000)}),
]


# --- running ---


@dataclass
class Row:
    op: Op
    shape: str
    guard: bool
    points: list = field(default_factory=list)  # [size, cpu, work, kind, output bytes]


def run_tool(tool: str, cases: list[dict]) -> list[dict]:
    proc = subprocess.run([tool], input="".join(json.dumps(c) + "\n" for c in cases), capture_output=True,
                          text=True, check=True)
    return [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]


def exponent(a: float, b: float, ratio: float) -> float:
    if a <= 0 or b <= 0:
        return 0.0
    return math.log(b / a) / math.log(ratio)


def cases_of(rows_points, min_time):
    cases = []
    for row, n, build in rows_points:
        cases.append({"id": str(len(cases)), "template": row.op.template, "context": build(n), "guard": row.guard,
                      "untrusted": ["user", "m"] if row.guard else [], "max_work": 0, "min_time": min_time})
    return cases


def run_all(tool: str, cases: list[dict], what: str) -> list[dict]:
    results: list[dict] = []
    batch = 40  # one tool process per batch keeps memory from piling up
    for i in range(0, len(cases), batch):
        results += run_tool(tool, cases[i:i + batch])
        print("\r  %s: %d/%d renders" % (what, min(i + batch, len(cases)), len(cases)), end="", file=sys.stderr,
              flush=True)
    print(file=sys.stderr)
    return results


def sweep(tool: str, sizes: list[int], only: str | None, min_time: float) -> list[Row]:
    rows: list[Row] = []
    plan = []
    for op in ops():
        if only and only not in op.name:
            continue
        for shape, build in op.shapes.items():
            for guard in ([False, True] if op.guard else [False]):
                row = Row(op, shape, guard)
                row.build = build
                rows.append(row)
                for n in op.sizes or sizes:
                    plan.append((row, n, build))
    for (row, n, _), r in zip(plan, run_all(tool, cases_of(plan, min_time), "sweep")):
        row.points.append([n, r["cpu"], r["work"], r["kind"], r["out"]])
    # A flagged row is measured twice more, keeping the least time of each
    # size: a busy machine only ever adds time.
    for _ in range(2):
        analyse(rows)
        again = [(row, p[0], row.build) for row in rows if row.flags and row.flags[0] in FLAGS for p in row.points]
        if not again:
            break
        results = run_all(tool, cases_of(again, min_time), "re-measuring flagged rows")
        for (row, n, _), r in zip(again, results):
            point = next(p for p in row.points if p[0] == n)
            point[1] = min(point[1], r["cpu"])
    analyse(rows)
    return rows


FLAGS = ("SLOW/UNIT", "GROWS")


def units(point) -> float:
    """Work charged, plus the text written to the output at the byte rate:
    the output is bounded by its cap instead of the budget, but it is work all
    the same."""
    _, _, work, _, out = point
    return work + out / 8


def analyse(rows: list[Row]) -> None:
    for row in rows:
        row.ns_per_unit = row.points[-1][1] * 1e9 / max(units(row.points[-1]), 1)
    median = statistics.median(r.ns_per_unit for r in rows)
    for row in rows:
        first, last = row.points[max(0, len(row.points) - 3)], row.points[-1]
        ratio = last[0] / first[0]
        row.t_exp = exponent(first[1], last[1], ratio) if ratio > 1 else 0.0
        row.w_exp = exponent(max(units(first), 1), max(units(last), 1), ratio) if ratio > 1 else 0.0
        flags = []
        if row.ns_per_unit > 4 * median and last[1] > 2e-3:
            flags.append("SLOW/UNIT")
        # Time that grows faster than its charge over the last sizes (small
        # times are noise).
        # The last doubling must grow too fast as well: the smallest sizes
        # fit in caches the larger ones outgrow.
        prev = row.points[-2] if len(row.points) > 1 else last
        last_t = exponent(prev[1], last[1], last[0] / prev[0]) if last[0] > prev[0] else 0.0
        last_w = exponent(max(units(prev), 1), max(units(last), 1), last[0] / prev[0]) if last[0] > prev[0] else 0.0
        if first[1] > 1e-3 and row.t_exp > row.w_exp + 0.35 and last_t > last_w + 0.35:
            flags.append("GROWS")
        if last[3]:
            flags.append(last[3])
        row.flags = flags
    analyse.median = median


def report(rows: list[Row]) -> int:
    median = analyse.median
    flagged = 0
    print("%-42s %-9s %-5s %9s %11s %9s %8s %6s %6s  %s" % (
        "operation", "shape", "guard", "cpu ms", "units", "ns/unit", "x med", "t exp", "u exp", "flags"))
    guarded_cost = {}
    for row in rows:
        last = row.points[-1]
        if row.flags and row.flags[0] in FLAGS:
            flagged += 1
        guarded_cost.setdefault((row.op.name, row.shape), {})[row.guard] = last[1]
        print("%-42s %-9s %-5s %9.2f %11d %9.2f %8.2f %6.2f %6.2f  %s" % (
            row.op.name[:42], row.shape, "yes" if row.guard else "", last[1] * 1e3, units(last), row.ns_per_unit,
            row.ns_per_unit / median, row.t_exp, row.w_exp, " ".join(row.flags)))
    worst = max(rows, key=lambda r: r.ns_per_unit if r.points[-1][1] > 2e-3 else 0)
    print("\nunits: work charged + output bytes / 8; growth exponents over the last two doublings")
    print("median %.2f ns/unit; worst (over 2 ms) %s [%s]%s at %.2f ns/unit (%.1fx the median); %d flagged" % (
        median, worst.op.name, worst.shape, " guarded" if worst.guard else "", worst.ns_per_unit,
        worst.ns_per_unit / median, flagged))
    gaps = [(v[True] / v[False], k) for k, v in guarded_cost.items() if True in v and False in v and v[False] > 2e-3]
    if gaps:
        gaps.sort(reverse=True)
        print("guarded / unguarded CPU, worst: " + ", ".join("%s [%s] %.2fx" % (k[0], k[1], g) for g, k in gaps[:5]))
    return flagged


def budget_runs(tool: str, only: str | None) -> None:
    cases = []
    for name, template, ctx in BUDGET_CASES:
        if only and only not in name:
            continue
        cases.append({"id": name, "template": template, "context": ctx})
    print("\n%-22s %9s %11s %9s  %s" % ("full budget", "cpu s", "work", "rss MB", "outcome"))
    for c in cases:  # one process each, so that peak memory is the case's own
        r = run_tool(tool, [c])[0]
        print("%-22s %9.2f %11d %9.0f  %s" % (c["id"], r["cpu"], r["work"], r["rss_kb"] / 1024,
                                             r["kind"] or "rendered"))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "dev", "engine", "engine_sweep"))
    ap.add_argument("--long", action="store_true", help="sizes up to 4 MB (several times longer)")
    ap.add_argument("--only", help="only operations (and budget cases) whose name contains this")
    ap.add_argument("--no-sweep", action="store_true")
    ap.add_argument("--no-budget", action="store_true")
    args = ap.parse_args()
    if not os.path.exists(args.tool):
        print("no tool at %s: build the engine_sweep target first" % args.tool, file=sys.stderr)
        return 2
    flagged = 0
    if not args.no_sweep:
        sizes = [16 << 10 << k for k in range(9)] if args.long else [16 << 10 << k for k in range(4)]
        rows = sweep(args.tool, sizes, args.only, 0.01 if not args.long else 0.05)
        flagged = report(rows)
    if not args.no_budget:
        budget_runs(args.tool, args.only)
    return 1 if flagged else 0


if __name__ == "__main__":
    sys.exit(main())
