"""Loading prompts by key from a folder of prompt files."""

from __future__ import annotations

import os
import stat
from typing import Any, Final, Protocol, runtime_checkable

import vantrel

from ._files import DEFAULT_MAX_BYTES, NOTATIONS, FileReadError, construct, inside, read_text

_EXTENSIONS: Final[tuple[str, ...]] = tuple(NOTATIONS)


@runtime_checkable
class PromptLoader(Protocol):
    """Anything that turns a key into a constructed prompt."""

    def load(self, key: str, *, validators: Any | None = None) -> vantrel.Prompt: ...


def _load_error(code: str, message: str) -> vantrel.PromptLoadError:
    return vantrel.make_prompt_load_error(code, message)


def _key_is_valid(key: str) -> bool:
    if not key or "\x00" in key or "\\" in key or key.startswith("/"):
        return False
    return all(part not in ("", ".", "..") for part in key.split("/"))


class FileSystemLoader:
    """Prompts kept as files under one folder, named by keys such as ``support/reply``.

    A key names the file ``<root>/<key><ext>`` for one of the extensions ``.yaml``,
    ``.yml``, ``.json`` and ``.toml``; the extension decides the notation. When files
    with two or more of these extensions exist for one key, the key is ambiguous and
    the load fails with ``load_not_found`` naming the files: no extension silently wins
    over another.

    Failures raise ``vantrel.PromptLoadError`` (built by ``make_prompt_load_error``):

    - ``load_not_found``: no file for the key, an ambiguous key, or a key that is not
      a plain relative path (empty, absolute, with ``..``, ``.`` or empty segments, a
      NUL or a backslash) or that resolves, symlinks included, outside ``root``;
    - ``load_io``: the file cannot be read, is not a regular file, is larger than
      ``max_bytes`` (checked before it is read whole) or is not UTF-8 text.

    Nothing outside ``root`` is opened: the candidate path is resolved first, and the
    opened descriptor's real path is checked again before reading. Reader and
    construction errors (``LoadError``, ``PromptRenderError``,
    ``PromptValidationError``) propagate unchanged, with the file's path added as a
    note.
    """

    def __init__(self, root: str | os.PathLike[str], *, max_bytes: int = DEFAULT_MAX_BYTES) -> None:
        if isinstance(max_bytes, bool) or not isinstance(max_bytes, int) or max_bytes < 0:
            raise ValueError("max_bytes must be a non-negative integer")
        self._root = os.path.realpath(os.fspath(root))
        self._max_bytes = max_bytes

    @property
    def root(self) -> str:
        """The folder keys are looked up in, with its symlinks resolved."""
        return self._root

    @property
    def max_bytes(self) -> int:
        return self._max_bytes

    def __repr__(self) -> str:
        return f"FileSystemLoader({self._root!r}, max_bytes={self._max_bytes})"

    def _candidates(self, key: str) -> list[tuple[str, str, str]]:
        found: list[tuple[str, str, str]] = []
        for ext in _EXTENSIONS:
            named = os.path.join(self._root, key + ext)
            real = os.path.realpath(named)
            if not inside(real, self._root):
                continue
            try:
                info = os.stat(real)
            except (FileNotFoundError, NotADirectoryError):
                continue
            except OSError as exc:
                raise _load_error("load_io", f"{named}: {exc.strerror or exc}") from None
            if stat.S_ISDIR(info.st_mode):
                continue
            found.append((named, real, NOTATIONS[ext]))
        return found

    def load(self, key: str, *, validators: Any | None = None) -> vantrel.Prompt:
        """The prompt stored under `key`, constructed with `validators` bound."""
        if not isinstance(key, str):
            raise TypeError(f"key must be str, not {type(key).__name__}")
        if not _key_is_valid(key):
            raise _load_error("load_not_found", f"no prompt for key {key!r}: not a relative key")
        found = self._candidates(key)
        if not found:
            raise _load_error("load_not_found", f"no prompt for key {key!r}")
        if len(found) > 1:
            names = ", ".join(os.path.basename(named) for named, _, _ in found)
            raise _load_error("load_not_found", f"key {key!r} is ambiguous: {names}")
        named, real, notation = found[0]
        try:
            text = read_text(real, self._max_bytes, within=self._root)
        except FileReadError as exc:
            raise _load_error(exc.code, exc.message) from None
        return construct(named, text, notation, validators)
