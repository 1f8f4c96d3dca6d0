"""Differential test of the template engine against Python's Jinja2.

Every case of tests/engine_corpus is rendered by Jinja2 (strict undefined,
the `do` extension) and by our engine through the engine_render tool, whose
path comes from the VANTREL_ENGINE_RENDER environment variable. Outputs must
match exactly, except for the documented differences:

* printing: Jinja2's output is passed through `finalize`, which prints
  values the way our engine does (none, true/false, shortest floats without
  exponent, our literal notation for lists and maps with keys in byte order);
* maps are ordered by key: contexts are handed to Jinja2 with sorted keys;
* safe strings (Markup) pass `finalize` unchanged, so that autoescape
  blocks print them as Jinja2 does without `finalize`;
* deliberate differences carry an expectation in the corpus: `ours` for
  text, `error` for the kind of an error Jinja2 reports as another kind,
  `refused` for a statement Jinja2 renders and this engine leaves out.

When Jinja2 fails, our engine must fail too, with "undefined value" where
Jinja2 raised UndefinedError and "syntax error" where it raised
TemplateSyntaxError, unless an `error` entry names the kind we report.
"""

from __future__ import annotations

import decimal
import importlib
import json
import os
import subprocess
import sys
import types
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from engine_corpus import all_cases  # noqa: E402

CASES = all_cases()

RENDER_TOOL = os.environ.get("VANTREL_ENGINE_RENDER")
pytestmark = pytest.mark.skipif(
    not RENDER_TOOL,
    reason="VANTREL_ENGINE_RENDER is not set (path to the built engine_render tool)",
)
# Once the tool is named the comparison must run: a missing Jinja2 is then an error.
jinja2 = importlib.import_module("jinja2") if RENDER_TOOL else pytest.importorskip("jinja2")
markupsafe = importlib.import_module("markupsafe") if RENDER_TOOL else pytest.importorskip("markupsafe")


def _float_text(f: float) -> str:
    if f != f:
        return "NaN"
    if f in (float("inf"), float("-inf")):
        return "inf" if f > 0 else "-inf"
    text = repr(f)
    if "e" in text or "E" in text:
        text = format(decimal.Decimal(text), "f")
    if "." not in text:
        text += ".0"
    return text


def _quoted(s: str) -> str:
    quote = '"' if ("'" in s and '"' not in s) else "'"
    out = [quote]
    for ch in s:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ch == quote:
            out.append("\\" + ch)
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        else:
            out.append(ch)
    out.append(quote)
    return "".join(out)


def _literal(v, quoted: bool) -> str:
    """A value in our engine's printed form."""
    if v is None:
        return "none"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, float):
        return _float_text(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return _quoted(str(v)) if quoted else str(v)
    if isinstance(v, dict):
        items = sorted(v.items(), key=lambda kv: kv[0].encode("utf-8"))
        return "{" + ", ".join(f"{_quoted(k)}: {_literal(x, True)}" for k, x in items) + "}"
    if isinstance(v, (list, tuple, types.GeneratorType, range)) or type(v).__name__ in ("dict_keys", "dict_values", "dict_items"):
        return "[" + ", ".join(_literal(x, True) for x in v) + "]"
    return str(v)


def _finalize(v):
    if isinstance(v, markupsafe.Markup):
        return v
    return _literal(v, False)


def _sorted_keys(v):
    if isinstance(v, dict):
        return {k: _sorted_keys(v[k]) for k in sorted(v, key=lambda k: k.encode("utf-8"))}
    if isinstance(v, list):
        return [_sorted_keys(x) for x in v]
    return v


def _jinja_render(case):
    env = jinja2.Environment(
        undefined=jinja2.StrictUndefined,
        autoescape=False,
        keep_trailing_newline=False,
        finalize=_finalize,
        extensions=["jinja2.ext.do"],
    )
    try:
        return "ok", env.from_string(case["template"]).render(_sorted_keys(case["context"]))
    except jinja2.UndefinedError as e:
        return "undefined value", str(e)
    except jinja2.TemplateSyntaxError as e:
        return "syntax error", str(e)
    except Exception as e:  # noqa: BLE001 - any other failure only needs a failure from us
        return "error", f"{type(e).__name__}: {e}"


@pytest.fixture(scope="module")
def ours():
    lines = "".join(
        json.dumps({"id": c["id"], "template": c["template"], "context": c["context"]}) + "\n"
        for c in CASES
    )
    proc = subprocess.run(
        [RENDER_TOOL], input=lines.encode("utf-8"), capture_output=True, timeout=120
    )
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    results = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        r = json.loads(line)
        results[r["id"]] = r
    return results


def test_corpus_ids_unique():
    ids = [c["id"] for c in CASES]
    assert len(ids) == len(set(ids))


@pytest.mark.parametrize("case", CASES, ids=[c["id"] for c in CASES])
def test_matches_jinja2(case, ours):
    got = ours.get(case["id"])
    assert got is not None, "the engine_render tool gave no result (crash?)"
    status, expected = _jinja_render(case)
    if "refused" in case:
        assert status == "ok", f"Jinja2 no longer renders this ({status}: {expected}): the case is no refusal"
        assert not got["ok"], f"expected a {case['refused']}, got text {got.get('text')!r}"
        assert got["kind"] == case["refused"], got["error"]
        return
    if status == "ok":
        assert "error" not in case, f"Jinja2 rendered {expected!r} where the case waives an error kind"
        expected = case.get("ours", expected)
        assert got["ok"], f"Jinja2 rendered {expected!r}; we failed: {got['error']}"
        assert got["text"] == expected
        return
    assert not got["ok"], f"Jinja2 failed ({status}: {expected}); we rendered {got['text']!r}"
    if "error" in case:
        assert status != case["error"], f"Jinja2 fails with {status} too: the waiver is not needed"
        assert got["kind"] == case["error"], f"{got['error']} (Jinja2: {status}: {expected})"
    elif status in ("undefined value", "syntax error"):
        assert got["kind"] == status, f"{got['error']} (Jinja2: {expected})"
