"""Where the parts of a prompt file sit in its text, so problems point at a line and column.

Only what a problem report needs is located: each arm's template (and a line within
it) and each declared variable. JSON is located exactly; YAML and TOML in their block
forms (block mappings, literal block scalars, tables and multi-line strings). Anything
else, such as flow mappings or inline tables, is simply not located, and the report
falls back to a coarser position or none. Positions are 1-based; columns count
characters.
"""

from __future__ import annotations

import json
import re
from typing import Final

Position = tuple[int, int]

_WS: Final = " \t\r\n"


class _Lines:
    def __init__(self, text: str) -> None:
        self.starts = [0]
        for i, c in enumerate(text):
            if c == "\n":
                self.starts.append(i + 1)

    def position(self, offset: int) -> Position:
        lo, hi = 0, len(self.starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1, offset - self.starts[lo] + 1


def _escaped_line_offset(text: str, start: int, line: int) -> int | None:
    """In a string literal whose content starts at `start` and writes line breaks as
    backslash escapes, the offset where template line `line` begins."""
    if line == 1:
        return start
    count = 1
    i = start
    while i < len(text):
        c = text[i]
        if c == '"' or c == "\n":
            return None
        if c == "\\" and i + 1 < len(text):
            if text[i + 1] == "n":
                count += 1
                i += 2
                if count == line:
                    return i
                continue
            if text.startswith("u000a", i + 1) or text.startswith("u000A", i + 1):
                count += 1
                i += 6
                if count == line:
                    return i
                continue
            i += 2
            continue
        i += 1
    return None


class Located:
    """Positions of arms and variables in one file."""

    def __init__(self, text: str) -> None:
        self._lines = _Lines(text)
        self._text = text
        # arm name -> offset of the template's first character, and how its lines are written
        self._bodies: dict[str, tuple[int, str]] = {}
        self._variables: dict[str, int] = {}

    def _set_body(self, arm: str, offset: int, style: str) -> None:
        self._bodies[arm] = (offset, style)

    def body(self, arm: str) -> Position | None:
        found = self._bodies.get(arm)
        return self._lines.position(found[0]) if found else None

    def template_line(self, arm: str, line: int) -> Position | None:
        """Where line `line` of the arm's template begins; the template's start when
        the notation does not keep its lines apart."""
        found = self._bodies.get(arm)
        if found is None:
            return None
        offset, style = found
        if style == "escaped":
            at = _escaped_line_offset(self._text, offset, line)
            return self._lines.position(at) if at is not None else self._lines.position(offset)
        if style.startswith("block"):
            first_line, column = self._lines.position(offset)
            target = first_line + line - 1
            if line == 1 or style == "block-folded" or target > len(self._lines.starts):
                return first_line, column
            # Later lines of a literal block keep the block's indent; those of a string
            # opened on the key's line start at the left margin.
            return target, column if style == "block-literal" else 1
        return self._lines.position(offset)

    def variable(self, name: str) -> Position | None:
        offset = self._variables.get(name)
        return self._lines.position(offset) if offset is not None else None


# --- JSON -------------------------------------------------------------------------

def _skip_ws(text: str, i: int) -> int:
    while i < len(text) and text[i] in _WS:
        i += 1
    return i


def _json_object(text: str, i: int, decoder: json.JSONDecoder) -> list[tuple[str, int, int]] | None:
    """The (key, key offset, value offset) entries of the object at `i`; None if not one."""
    if i >= len(text) or text[i] != "{":
        return None
    entries: list[tuple[str, int, int]] = []
    i = _skip_ws(text, i + 1)
    if i < len(text) and text[i] == "}":
        return entries
    while i < len(text) and text[i] == '"':
        key_at = i
        key, i = json.decoder.scanstring(text, i + 1)  # type: ignore[attr-defined]
        i = _skip_ws(text, i)
        if i >= len(text) or text[i] != ":":
            return entries
        value_at = _skip_ws(text, i + 1)
        entries.append((key, key_at, value_at))
        _, i = decoder.raw_decode(text, value_at)
        i = _skip_ws(text, i)
        if i >= len(text) or text[i] != ",":
            break
        i = _skip_ws(text, i + 1)
    return entries


def _locate_json(text: str) -> Located:
    located = Located(text)
    decoder = json.JSONDecoder()
    try:
        top = _json_object(text, _skip_ws(text, 0), decoder)
        for key, _, value_at in top or []:
            if key == "body" and text.startswith('"', value_at):
                located._set_body("default", value_at + 1, "escaped")
            elif key == "variables":
                for name, name_at, _ in _json_object(text, value_at, decoder) or []:
                    located._variables[name] = name_at
            elif key == "variants":
                for name, _, variant_at in _json_object(text, value_at, decoder) or []:
                    for field, _, body_at in _json_object(text, variant_at, decoder) or []:
                        if field == "body" and text.startswith('"', body_at):
                            located._set_body(name, body_at + 1, "escaped")
    except ValueError:
        pass
    return located


# --- YAML -------------------------------------------------------------------------

_YAML_KEY: Final = re.compile(
    r"""(?P<indent>[ ]*)(?P<key>"(?:[^"\\]|\\.)*"|'(?:[^']|'')*'|[^\s#'"{\[\-?:][^#:]*?|-[^\s#][^#:]*?):(?:[ \t]+|$)(?P<rest>.*)"""
)


def _yaml_key_text(raw: str) -> str:
    if raw.startswith('"'):
        try:
            value = json.loads(raw)
            return value if isinstance(value, str) else raw
        except ValueError:
            return raw[1:-1]
    if raw.startswith("'"):
        return raw[1:-1].replace("''", "'")
    return raw


def _yaml_value(located: Located, arm: str, lines: list[str], index: int, line_start: int, rest_at: int) -> None:
    line = lines[index]
    rest = line[rest_at:]
    if rest[:1] in ("|", ">"):
        # A block scalar: the content starts on the next non-blank line, at its indent.
        style = "block-literal" if rest[0] == "|" else "block-folded"
        offset = line_start + len(line) + 1
        for following in lines[index + 1 :]:
            if following.strip():
                indent = len(following) - len(following.lstrip(" "))
                located._set_body(arm, offset + indent, style)
                return
            offset += len(following) + 1
        return
    if rest.startswith('"'):
        located._set_body(arm, line_start + rest_at + 1, "escaped")
    elif rest.startswith("'"):
        located._set_body(arm, line_start + rest_at + 1, "plain")
    elif rest.strip():
        located._set_body(arm, line_start + rest_at, "plain")


def _locate_yaml(text: str) -> Located:
    located = Located(text)
    lines = text.split("\n")
    starts: list[int] = []
    at = 0
    for line in lines:
        starts.append(at)
        at += len(line) + 1
    # (indent, key) of the enclosing block keys of the current line
    stack: list[tuple[int, str]] = []
    for index, line in enumerate(lines):
        stripped = line.strip()
        if not stripped or stripped.startswith("#") or stripped in ("---", "..."):
            continue
        match = _YAML_KEY.fullmatch(line.rstrip("\r"))
        if match is None:
            continue
        indent = len(match.group("indent"))
        while stack and stack[-1][0] >= indent:
            stack.pop()
        key = _yaml_key_text(match.group("key").rstrip(" \t"))
        path = [k for _, k in stack] + [key]
        rest_at = match.start("rest")
        if path == ["body"]:
            _yaml_value(located, "default", lines, index, starts[index], rest_at)
        elif len(path) == 3 and path[0] == "variants" and path[2] == "body":
            _yaml_value(located, path[1], lines, index, starts[index], rest_at)
        elif len(path) == 2 and path[0] == "variables":
            located._variables[key] = starts[index] + indent
        stack.append((indent, key))
    return located


# --- TOML -------------------------------------------------------------------------

_TOML_PART: Final = re.compile(r"""\s*("(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_-]+)\s*""")


def _toml_keys(raw: str) -> list[str] | None:
    parts: list[str] = []
    i = 0
    while True:
        match = _TOML_PART.match(raw, i)
        if match is None:
            return None
        part = match.group(1)
        if part.startswith('"'):
            try:
                part = json.loads(part)
            except ValueError:
                return None
        elif part.startswith("'"):
            part = part[1:-1]
        parts.append(part)
        i = match.end()
        if i == len(raw):
            return parts
        if raw[i] != ".":
            return None
        i += 1


_TOML_TABLE: Final = re.compile(r"\s*\[(?!\[)(?P<keys>[^\]]*)\]\s*(?:#.*)?")
_TOML_ENTRY: Final = re.compile(r"""(?P<keys>(?:"(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_.\- \t])+?)=[ \t]*(?P<rest>.*)""")


def _locate_toml(text: str) -> Located:
    located = Located(text)
    lines = text.split("\n")
    table: list[str] | None = []
    at = 0
    in_multiline: str | None = None
    for line in lines:
        start = at
        at += len(line) + 1
        if in_multiline is not None:
            if in_multiline in line:
                in_multiline = None
            continue
        if line.lstrip().startswith("[["):
            table = None
            continue
        header = _TOML_TABLE.fullmatch(line)
        if header is not None:
            table = _toml_keys(header.group("keys"))
            if table is not None and len(table) == 2 and table[0] == "variables":
                located._variables.setdefault(table[1], start + len(line) - len(line.lstrip()))
            continue
        entry = _TOML_ENTRY.fullmatch(line.rstrip("\r"))
        if entry is None or table is None:
            continue
        keys = _toml_keys(entry.group("keys"))
        if keys is None:
            continue
        path = table + keys
        rest = entry.group("rest")
        rest_at = start + entry.start("rest")
        arm: str | None = None
        if path == ["body"]:
            arm = "default"
        elif len(path) == 3 and path[0] == "variants" and path[2] == "body":
            arm = path[1]
        elif len(path) == 2 and path[0] == "variables":
            located._variables.setdefault(path[1], start + len(line) - len(line.lstrip()))
        for delimiter in ('"""', "'''"):
            if rest.startswith(delimiter):
                after = rest[3:]
                if arm is not None:
                    if after.strip() == "":
                        # A line break right after the delimiter is not part of the string.
                        located._set_body(arm, at, "block-literal")
                    else:
                        located._set_body(arm, rest_at + 3, "block")
                if delimiter not in after:
                    in_multiline = delimiter
                break
        else:
            if arm is not None and rest.startswith('"'):
                located._set_body(arm, rest_at + 1, "escaped")
            elif arm is not None and rest.startswith("'"):
                located._set_body(arm, rest_at + 1, "plain")
    return located


def locate(text: str, notation: str) -> Located:
    """The located parts of `text`, written in `notation` ("json", "yaml" or "toml")."""
    if notation == "json":
        return _locate_json(text)
    if notation == "yaml":
        return _locate_yaml(text)
    return _locate_toml(text)
