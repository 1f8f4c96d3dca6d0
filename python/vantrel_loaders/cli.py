"""The ``vantrel`` command: ``check`` prompt files, ``render`` one of them.

``vantrel check PATH...`` constructs and lints every prompt file under the paths and
prints one ``path:line:column: code: message`` line per problem (the position is left
out where none is known), then a summary. Exit status: 0 clean, 1 problems, 2 usage.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from typing import Any, Final, TextIO

import vantrel

from . import _mcp
from ._files import DEFAULT_MAX_BYTES, FileReadError, inside, notation_of, read_text, reader_for
from ._locate import Located, Position, locate
from ._models import import_model_from_here
from ._models import passthrough_model as _passthrough_model

EXIT_CLEAN: Final = 0
EXIT_PROBLEMS: Final = 1
EXIT_USAGE: Final = 2


class _UsageError(Exception):
    pass


@dataclass(frozen=True)
class Problem:
    path: str
    line: int | None
    column: int | None
    code: str
    message: str

    def text(self) -> str:
        where = f"{self.path}:{self.line}:{self.column}" if self.line is not None else self.path
        return f"{where}: {self.code}: {self.message}"

    def as_json(self) -> dict[str, Any]:
        return {"path": self.path, "line": self.line, "column": self.column, "code": self.code,
                "message": self.message}


# --- check ---------------------------------------------------------------------------

class _AllFields:
    def __contains__(self, name: object) -> bool:
        return True


class _CoverAll:
    # Whether a validators model covers a variable is decided where the prompt is loaded
    # with its model; a file check sees only the file, so every declared name counts
    # as covered.
    model_fields = _AllFields()


def _prompt_files(paths: Sequence[str]) -> Iterator[str]:
    """The prompt files under `paths`, in a stable order. A path given by name is taken
    as it is (a symlink included); below it, symlinks are followed only while they
    stay inside it."""
    for given in paths:
        if not os.path.lexists(given):
            raise _UsageError(f"{given}: no such file or directory")
        if not os.path.isdir(given):
            if notation_of(given) is not None:
                yield given
            continue
        top = os.path.realpath(given)
        for folder, dirs, files in os.walk(given):
            kept = []
            for name in sorted(dirs):
                full = os.path.join(folder, name)
                if not os.path.islink(full):
                    kept.append(name)
            dirs[:] = kept
            for name in sorted(files):
                full = os.path.join(folder, name)
                if notation_of(name) is None:
                    continue
                if os.path.islink(full) and not inside(os.path.realpath(full), top):
                    continue
                yield full


def _one_line(text: str) -> str:
    return " ".join(part.strip() for part in text.strip().splitlines() if part.strip())


def _load_problem(path: str, exc: vantrel.LoadError, row: vantrel.FieldError) -> Problem:
    # The reader hands over the position it names and its message without it.
    if exc.line is not None and exc.detail is not None:
        return Problem(path, exc.line, exc.column, "load", _one_line(exc.detail))
    return Problem(path, None, None, "load", _one_line(row.message))


def _render_problem(path: str, exc: vantrel.VantrelError, row: vantrel.FieldError, located: Located) -> Problem:
    message = row.message
    position: Position | None = None
    arm = getattr(exc, "arm", None)
    if arm is not None:
        line = getattr(exc, "line", None)
        detail = getattr(exc, "detail", None)
        if line is not None or detail is not None:
            # What the row leaves out, and which arm and line of its template.
            if detail:
                message += f": {detail}"
            message += f" (variant `{arm}`" + (f", template line {line})" if line else ")")
        position = located.template_line(arm, line) if line else located.body(arm)
    line, column = position if position else (None, None)
    return Problem(path, line, column, row.code, _one_line(message))


def check_file(path: str, max_bytes: int = DEFAULT_MAX_BYTES) -> list[Problem]:
    """Every problem of one prompt file: reading, construction, then the lint."""
    notation = notation_of(path)
    if notation is None:
        return []
    real = os.path.realpath(path)
    try:
        text = read_text(real, max_bytes)
    except FileReadError as exc:
        return [Problem(path, None, None, exc.code, exc.message.removeprefix(f"{real}: "))]
    try:
        prompt = reader_for(notation)(text, validators=_CoverAll)
    except vantrel.LoadError as exc:
        return [_load_problem(path, exc, row) for row in exc.errors]
    except vantrel.VantrelError as exc:
        located = locate(text, notation)
        return [_render_problem(path, exc, row, located) for row in getattr(exc, "errors", [])]
    problems = []
    located = locate(text, notation)
    for finding in prompt.check().findings:
        position = located.variable(finding.variable)
        line, column = position if position else (None, None)
        problems.append(Problem(path, line, column, finding.kind, finding.detail))
    return problems


def _check(args: argparse.Namespace, out: TextIO) -> int:
    seen: set[str] = set()
    files = []
    for path in _prompt_files(args.paths):
        real = os.path.realpath(path)
        if real not in seen:
            seen.add(real)
            files.append(path)
    problems: list[Problem] = []
    for path in files:
        problems.extend(check_file(path, args.max_bytes))
    failing = len({p.path for p in problems})
    if problems:
        summary = f"{len(problems)} problem(s) in {failing} of {len(files)} prompt file(s)"
    else:
        summary = f"{len(files)} prompt file(s) checked, no problems"
    if args.format == "json":
        json.dump({"files": len(files), "problems": [p.as_json() for p in problems], "summary": summary},
                  out, indent=2)
        out.write("\n")
    else:
        for problem in problems:
            out.write(problem.text() + "\n")
        out.write(summary + "\n")
    return EXIT_PROBLEMS if problems else EXIT_CLEAN


# --- render --------------------------------------------------------------------------

def _import_model(reference: str) -> Any:
    try:
        return import_model_from_here(reference)
    except ValueError as exc:
        raise _UsageError(f"--model {reference!r}: {exc}") from None


def _read_data(path: str) -> Any:
    try:
        if path == "-":
            raw = sys.stdin.read()
        else:
            with open(path, encoding="utf-8") as handle:
                raw = handle.read()
        data = json.loads(raw)
    except (OSError, UnicodeDecodeError, ValueError) as exc:
        raise _UsageError(f"--data {path}: {exc}") from None
    if not isinstance(data, dict):
        raise _UsageError(f"--data {path}: the variables must be a JSON object")
    return data


def _render(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    notation = notation_of(args.file)
    if notation is None:
        raise _UsageError(f"{args.file}: not a prompt file (.yaml, .yml, .json or .toml)")
    data = _read_data(args.data)
    model = _import_model(args.model) if args.model else None
    try:
        text = read_text(os.path.realpath(args.file), args.max_bytes)
    except FileReadError as exc:
        err.write(f"{exc.message}\n")
        return EXIT_PROBLEMS
    try:
        if model is None:
            prompt = reader_for(notation)(text)
        else:
            prompt = reader_for(notation)(text, validators=model)
        guard = vantrel.GuardConfig(enabled=True) if args.guard else None
        if model is None:
            # With no model the values go to the template as the JSON file gives them.
            result = prompt.render(model=_passthrough_model(), data=data, variant=args.variant, guard=guard)
        else:
            result = prompt.render(data=data, variant=args.variant, guard=guard)
    except vantrel.VantrelError as exc:
        err.write(f"{args.file}: {exc}\n")
        for note in getattr(exc, "__notes__", []):
            err.write(f"  {note}\n")
        return EXIT_PROBLEMS
    if args.json:
        json.dump({"text": result.text, "name": result.name, "variant": result.variant,
                   "template_hash": result.template_hash, "render_hash": result.render_hash,
                   "guard": result.guard}, out, indent=2, ensure_ascii=False)
        out.write("\n")
    else:
        out.write(result.text)
        if not result.text.endswith("\n"):
            out.write("\n")
    return EXIT_CLEAN


# --- entry point ---------------------------------------------------------------------

def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="vantrel", description="Check and render vantrel prompt files.")
    commands = parser.add_subparsers(dest="command", required=True)
    check = commands.add_parser("check", help="construct and lint every prompt file under the paths")
    check.add_argument("paths", nargs="+", metavar="PATH")
    check.add_argument("--format", choices=("text", "json"), default="text")
    check.add_argument("--max-bytes", type=int, default=DEFAULT_MAX_BYTES, help=argparse.SUPPRESS)
    render = commands.add_parser("render", help="render one prompt file")
    render.add_argument("file", metavar="FILE")
    render.add_argument("--data", required=True, metavar="JSON_FILE", help="the variables, a JSON object ('-': stdin)")
    render.add_argument("--model", metavar="module:Class", help="the Pydantic model that validates the variables")
    render.add_argument("--variant", metavar="NAME")
    render.add_argument("--guard", action="store_true", help="enclose untrusted values in <untrusted> delimiters")
    render.add_argument("--json", action="store_true", help="print the whole render result as JSON")
    render.add_argument("--max-bytes", type=int, default=DEFAULT_MAX_BYTES, help=argparse.SUPPRESS)
    _mcp.add_parser(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        if args.command == "check":
            return _check(args, sys.stdout)
        if args.command == "mcp":
            return _mcp.run(args, sys.stderr)
        return _render(args, sys.stdout, sys.stderr)
    except _UsageError as exc:
        parser.exit(EXIT_USAGE, f"vantrel {args.command}: error: {exc}\n")
