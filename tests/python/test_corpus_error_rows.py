"""Every failing case of the differential corpus, through a prompt: the rows, the note and
the error's site come from the kernel's data, and must say what a reading of the engine's
error text says (the classification by substring, the line of "(in kernel:N)", the word
after "unknown statement "). The engine's text comes from the engine_render tool."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
from pydantic import BaseModel, ConfigDict

import vantrel

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from engine_corpus import all_cases  # noqa: E402

RENDER_TOOL = os.environ.get("VANTREL_ENGINE_RENDER")
pytestmark = pytest.mark.skipif(
    not RENDER_TOOL, reason="VANTREL_ENGINE_RENDER is not set (path to the built engine_render tool)"
)

EXCLUDED = ("include", "extends", "import", "from", "macro", "block")
_UPPER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def code_from_text(kind: str, text: str) -> str:
    if kind == "syntax error":
        lowered = text.translate(_UPPER)
        return "excluded_feature" if any(f"unknown statement {w}" in lowered for w in EXCLUDED) else "parse"
    return "undefined_variable" if kind == "undefined value" else "render"


def split_location(text: str) -> tuple[str, int]:
    if not text.endswith(")"):
        return text, 0
    at = text.rfind(" (in ")
    if at < 0:
        return text, 0
    inner = text[at + 5 : -1]
    colon = inner.rfind(":")
    digits = inner[colon + 1 :]
    if colon < 0 or not digits or len(inner) - colon > 10 or not all("0" <= c <= "9" for c in digits):
        return text, 0
    return text[:at], int(digits)


def statement_from_text(text: str) -> str:
    at = text.translate(_UPPER).find("unknown statement ")
    if at < 0:
        return ""
    rest = text[at + len("unknown statement ") :]
    stops = [i for i in (rest.find(c) for c in " \t\r\n") if i >= 0]
    return rest[: min(stops)] if stops else rest


def note_from_text(code: str, text: str) -> str:
    words, line = split_location(text)
    if code == "parse":
        detail = words
    elif code == "excluded_feature":
        statement = statement_from_text(words)
        detail = f"excluded statement `{statement}`" if statement else ""
    elif code == "render" and line:
        detail = ""
    else:
        return ""
    return "variant `default`" + (f", line {line}" if line else "") + (f": {detail}" if detail else "")


def as_kernel(text: str) -> str:
    """The tool compiles its cases as "case"; a prompt's arms are compiled as "kernel"."""
    words, line = split_location(text)
    return f"{words} (in kernel:{line})" if line else text


class Variables(BaseModel):
    model_config = ConfigDict(extra="allow")


@pytest.fixture(scope="module")
def failures():
    cases = all_cases()
    lines = "".join(
        json.dumps({"id": c["id"], "template": c["template"], "context": c["context"]}) + "\n" for c in cases
    )
    proc = subprocess.run([RENDER_TOOL], input=lines.encode(), capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    results = {r["id"]: r for r in map(json.loads, proc.stdout.decode().splitlines())}
    return [(c, results[c["id"]]) for c in cases if not results[c["id"]]["ok"]]


def construct(template: str) -> vantrel.Prompt:
    """The template as a prompt's body, every variable it reads declared."""
    declared: dict[str, dict[str, object]] = {}
    while True:
        text = json.dumps({"name": "c", "role": "user", "body": template, "variables": declared})
        try:
            return vantrel.Prompt.from_json(text)
        except vantrel.PromptRenderError as exc:
            row = exc.errors[0]
            if row.code != "undefined_variable" or row.field in declared:
                raise
            declared[row.field] = {"trusted": True, "type": "string"}


def test_rows_notes_and_sites_match_a_reading_of_the_text(failures):
    assert len(failures) > 50
    checked = {"parse": 0, "excluded_feature": 0, "render": 0, "undefined_variable": 0}
    for case, got in failures:
        kind, text = got["kind"], as_kernel(got["error"])
        code = code_from_text(kind, text)
        label = f"{case['id']}: {text}"
        if kind == "syntax error":
            with pytest.raises(vantrel.PromptRenderError) as info:
                construct(case["template"])
            exc = info.value
            assert [(r.field, r.code) for r in exc.errors] == [("template", code)], label
            note = note_from_text(code, text)
            assert getattr(exc, "__notes__", [""]) == [note], label
            words, line = split_location(text)
            assert (exc.arm, exc.line, exc.column) == ("default", line or None, None), label
            checked[code] += 1
            continue
        prompt = construct(case["template"])
        for reveal in (False, True):
            with pytest.raises(vantrel.PromptRenderError) as info:
                prompt.render(model=Variables, data=case["context"], unsafe_reveal_render_detail=reveal)
            exc = info.value
            row = exc.errors[0]
            assert row.code == code, label
            if code == "undefined_variable":
                assert (row.field, row.message) == (text, f"undefined variable at render: `{text}`"), label
            else:
                assert row.message == (text if reveal else "render error"), label
            limit = [split_location(text)[0]] if kind == "limit exceeded" else []
            assert getattr(exc, "__notes__", []) == limit, label
            assert (exc.arm, exc.line, exc.column, exc.detail) == (None, None, None, None), label
        checked[code] += 1
    assert all(checked.values()), checked
