"""The prompts a ``vantrel mcp`` server offers, and how one request for them is answered.

Nothing here speaks the protocol: the folder is scanned into a table of served prompts,
and a get request's arguments are checked, decoded, validated and rendered into plain
values or a ``RequestFailure`` carrying a JSON-RPC error code. Every argument name and
value is outside input: messages name declared variables, never quote a value, and cut
a name the client made up to a short, escaped form.
"""

from __future__ import annotations

import json
import os
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any, Final

import vantrel

from ._files import notation_of
from ._loader import FileSystemLoader
from ._models import passthrough_model

#: The default bound on the UTF-8 size of one request's argument names and values together.
DEFAULT_MAX_ARGUMENT_BYTES: Final[int] = 256 * 1024

# JSON-RPC 2.0 error codes.
INVALID_PARAMS: Final = -32602
INTERNAL_ERROR: Final = -32603

#: Separates a key from a variant in a served name. Keys holding it are not served, so the
#: first one in a name always ends the key.
VARIANT_SEPARATOR: Final = ":"

#: How deeply a JSON argument may nest; the validation bridge refuses much deeper values
#: with an error of its own, and no prompt needs them.
MAX_JSON_DEPTH: Final = 64

_JSON_TYPES: Final[dict[str, Callable[[Any], bool]]] = {
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, int | float) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "array": lambda v: isinstance(v, list),
    "object": lambda v: isinstance(v, dict),
    "null": lambda v: v is None,
}


class RequestFailure(Exception):
    """A request answered with a JSON-RPC error; `message` and `data` quote no argument value."""

    def __init__(self, code: int, message: str, data: Any = None) -> None:
        super().__init__(message)
        self.code = code
        self.message = message
        self.data = data


@dataclass(frozen=True)
class Argument:
    name: str
    description: str | None
    required: bool
    #: The declared type names; a variable declared plainly as text takes the argument as it is.
    types: tuple[str, ...]

    @property
    def takes_text(self) -> bool:
        return set(self.types) == {"string"}

    @property
    def admits_null(self) -> bool:
        return "null" in self.types


@dataclass(frozen=True)
class ServedPrompt:
    name: str
    key: str
    variant: str | None
    prompt: vantrel.Prompt
    #: The validators model bound at construction; None renders through the permissive model.
    model: Any | None
    description: str
    arguments: tuple[Argument, ...]

    def listing(self) -> tuple[Any, ...]:
        """What a client's prompt list shows of this prompt, for change detection."""
        return (self.name, self.description, self.arguments)


@dataclass(frozen=True)
class Rendered:
    role: str
    text: str
    advisory: str | None
    provenance: dict[str, str]
    description: str


def shown(name: str, limit: int = 64) -> str:
    """A name the client chose, as a short JSON string: escaped, and cut when long."""
    if len(name) > limit:
        return json.dumps(name[:limit]) + "..."
    return json.dumps(name)


# --- the folder ----------------------------------------------------------------------

def prompt_keys(root: str) -> dict[str, list[str]]:
    """Every loader key under `root` with the prompt files that name it, in key order.

    Symlinked folders are not entered; a symlinked file is listed and left to the loader,
    which refuses one that resolves outside the root.
    """
    keys: dict[str, list[str]] = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not os.path.islink(os.path.join(folder, d)))
        for name in sorted(files):
            if notation_of(name) is None:
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            key = os.path.splitext(relative)[0].replace(os.sep, "/")
            keys.setdefault(key, []).append(path)
    return dict(sorted(keys.items()))


def file_signature(paths: list[str]) -> tuple[Any, ...]:
    """What changes when any of `paths` is edited, replaced or removed."""
    marks: list[Any] = []
    for path in paths:
        try:
            info = os.stat(path)
        except OSError:
            marks.append((path, None))
            continue
        marks.append((path, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns))
    return tuple(marks)


def _describe(key: str, variant: str | None, metadata: Mapping[str, Any], arm_metadata: Mapping[str, Any]) -> str:
    for source in (arm_metadata, metadata):
        text = source.get("description")
        if isinstance(text, str) and text.strip():
            return text
    if variant is None:
        return f"vantrel prompt {key}"
    return f"vantrel prompt {key}, variant {variant}"


def _type_names(declared: Any) -> tuple[str, ...]:
    if isinstance(declared, str):
        return (declared,)
    return tuple(declared)


def _arguments(prompt: vantrel.Prompt, model: Any | None) -> tuple[Argument, ...]:
    fields = getattr(model, "model_fields", None) if model is not None else None
    arguments = []
    for name, variable in sorted(prompt.variables.items()):
        types = _type_names(variable.get("type", "string"))
        if fields is not None and name in fields:
            required = bool(fields[name].is_required())
        else:
            # Without a model a missing variable fails the render (strict undefined), except
            # one whose declared type admits null: that one is bound to null.
            required = "null" not in types
        arguments.append(Argument(name, variable.get("description"), required, types))
    return tuple(arguments)


def served_prompts(key: str, prompt: vantrel.Prompt, model: Any | None) -> list[ServedPrompt]:
    """The served names of one prompt file: its key for the root body, `key:variant` for each variant."""
    metadata = prompt.metadata
    arguments = _arguments(prompt, model)
    served = [ServedPrompt(key, key, None, prompt, model, _describe(key, None, metadata, {}), arguments)]
    for variant, arm in sorted(prompt.variants.items()):
        arm_metadata = arm.get("metadata") or {}
        served.append(ServedPrompt(f"{key}{VARIANT_SEPARATOR}{variant}", key, variant, prompt, model,
                                   _describe(key, variant, metadata, arm_metadata), arguments))
    return served


def _problem_text(exc: BaseException) -> str:
    lines = [str(exc)]
    lines.extend(f"  {note}" for note in getattr(exc, "__notes__", []))
    return "\n".join(lines)


def load_key(loader: FileSystemLoader, key: str, model: Any | None) -> list[ServedPrompt] | str:
    """The served prompts of `key`, or the reason it is not served."""
    if VARIANT_SEPARATOR in key:
        return f"not served: the key holds `{VARIANT_SEPARATOR}`, which separates a key from a variant"
    try:
        key.encode("utf-8")
    except UnicodeEncodeError:
        return "not served: the file name is not UTF-8 text"
    try:
        prompt = loader.load(key, validators=model)
        return served_prompts(key, prompt, model)
    except vantrel.VantrelError as exc:
        return f"not served: {_problem_text(exc)}"
    except Exception as exc:
        # A model named on the command line that is not a usable Pydantic model.
        return f"not served: {type(exc).__name__}: {exc}"


class Catalog:
    """The prompts served from one folder, re-read file by file when they change."""

    def __init__(self, root: str, models: Mapping[str, Any], *, max_file_bytes: int) -> None:
        self._loader = FileSystemLoader(root, max_bytes=max_file_bytes)
        self._models = dict(models)
        self._by_key: dict[str, tuple[tuple[Any, ...], list[ServedPrompt] | str]] = {}
        self.prompts: dict[str, ServedPrompt] = {}

    @property
    def root(self) -> str:
        return self._loader.root

    def refresh(self) -> list[tuple[str, str]]:
        """Re-read the keys whose files changed; the problems newly met, as (key, reason)."""
        problems: list[tuple[str, str]] = []
        by_key: dict[str, tuple[tuple[Any, ...], list[ServedPrompt] | str]] = {}
        for key, paths in prompt_keys(self.root).items():
            signature = file_signature(paths)
            known = self._by_key.get(key)
            if known is not None and known[0] == signature:
                by_key[key] = known
                continue
            outcome = load_key(self._loader, key, self._models.get(key))
            if isinstance(outcome, str):
                problems.append((key, outcome))
            by_key[key] = (signature, outcome)
        self._by_key = by_key
        prompts: dict[str, ServedPrompt] = {}
        for _, outcome in by_key.values():
            if not isinstance(outcome, str):
                for served in outcome:
                    prompts[served.name] = served
        self.prompts = prompts
        return problems

    def listing(self) -> list[tuple[Any, ...]]:
        return [served.listing() for served in self.prompts.values()]


# --- one get request -----------------------------------------------------------------

def _names(names: list[str], limit: int = 5) -> str:
    text = ", ".join(shown(n) for n in names[:limit])
    if len(names) > limit:
        text += f" and {len(names) - limit} more"
    return text


def _depth(value: Any) -> int:
    deepest = 0
    pending = [(value, 1)]
    while pending:
        item, level = pending.pop()
        if isinstance(item, list | dict):
            deepest = max(deepest, level)
            if level <= MAX_JSON_DEPTH:
                pending.extend((child, level + 1) for child in (item.values() if isinstance(item, dict) else item))
    return deepest


def _decode(argument: Argument, text: str) -> Any:
    if argument.takes_text:
        return text

    def no_constant(name: str) -> Any:
        raise ValueError(name)

    try:
        value = json.loads(text, parse_constant=no_constant)
    except (ValueError, RecursionError):
        raise RequestFailure(INVALID_PARAMS, f"argument `{argument.name}` is not valid JSON text",
                             {"argument": argument.name}) from None
    if _depth(value) > MAX_JSON_DEPTH:
        raise RequestFailure(INVALID_PARAMS, f"argument `{argument.name}` nests deeper than {MAX_JSON_DEPTH} levels",
                             {"argument": argument.name})
    if argument.types and not any(_JSON_TYPES.get(t, lambda _: False)(value) for t in argument.types):
        raise RequestFailure(INVALID_PARAMS,
                             f"argument `{argument.name}` must be JSON of type {' or '.join(argument.types)}",
                             {"argument": argument.name})
    return value


def decode_arguments(served: ServedPrompt, given: Mapping[str, str] | None, max_bytes: int) -> dict[str, Any]:
    """The template variables from a request's string arguments, or a `RequestFailure`."""
    given = dict(given or {})
    size = sum(len(k.encode("utf-8", "surrogatepass")) + len(v.encode("utf-8", "surrogatepass"))
               for k, v in given.items())
    if size > max_bytes:
        raise RequestFailure(INVALID_PARAMS, f"the arguments are {size} bytes, more than the bound ({max_bytes})",
                             {"bytes": size, "max_bytes": max_bytes})
    declared = {a.name: a for a in served.arguments}
    unknown = sorted(name for name in given if name not in declared)
    if unknown:
        raise RequestFailure(INVALID_PARAMS, f"prompt {served.name} takes no argument {_names(unknown)}",
                             {"unknown": len(unknown)})
    missing = [a.name for a in served.arguments if a.required and a.name not in given]
    if missing:
        listed = ", ".join(f"`{n}`" for n in missing)
        raise RequestFailure(INVALID_PARAMS, f"prompt {served.name} needs the argument(s) {listed}",
                             {"missing": missing})
    values: dict[str, Any] = {}
    for argument in served.arguments:
        if argument.name not in given:
            if served.model is None and argument.admits_null:
                values[argument.name] = None
            continue
        text = given[argument.name]
        try:
            text.encode("utf-8")
        except UnicodeEncodeError:
            raise RequestFailure(INVALID_PARAMS, f"argument `{argument.name}` is not valid Unicode text",
                                 {"argument": argument.name}) from None
        values[argument.name] = _decode(argument, text)
    return values


def _rows(exc: vantrel.VantrelError) -> list[dict[str, str]]:
    return [{"field": r.field, "code": r.code, "message": r.message} for r in getattr(exc, "errors", [])]


def _rows_text(rows: list[dict[str, str]]) -> str:
    return "; ".join(f"{r['field']}: {r['message']}" if r["field"] else r["message"] for r in rows)


def render(served: ServedPrompt, given: Mapping[str, str] | None, max_bytes: int) -> Rendered:
    """Check, validate and render one get request; the guard is on for every render, so a
    prompt with untrusted variables always has their values fenced and escaped."""
    values = decode_arguments(served, given, max_bytes)
    guard = vantrel.GuardConfig(enabled=True)
    try:
        if served.model is None:
            result = served.prompt.render(model=passthrough_model(), data=values, variant=served.variant, guard=guard)
        else:
            result = served.prompt.render(data=values, variant=served.variant, guard=guard)
    except vantrel.PromptValidationError as exc:
        rows = _rows(exc)
        raise RequestFailure(INVALID_PARAMS, f"the arguments of {served.name} failed validation: {_rows_text(rows)}",
                             {"errors": rows}) from None
    except vantrel.LoadError as exc:
        # Validated values the template cannot take (an integer beyond 64 bits).
        rows = _rows(exc)
        raise RequestFailure(INVALID_PARAMS, f"the arguments of {served.name} cannot be rendered: {_rows_text(rows)}",
                             {"errors": rows}) from None
    except vantrel.VantrelError as exc:
        rows = _rows(exc)
        raise RequestFailure(INTERNAL_ERROR, f"prompt {served.name} failed to render: {_rows_text(rows)}",
                             {"errors": rows}) from None
    return Rendered(served.prompt.role, result.text, result.guard, result.provenance_attributes(),
                    served.description)

