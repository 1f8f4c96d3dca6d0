"""Reading prompt files safely: extension to notation, a size bound and UTF-8 text."""

from __future__ import annotations

import os
import stat
from collections.abc import Callable
from typing import Any, Final

import vantrel

#: The extensions that name prompt files, with the notation each one is read in.
NOTATIONS: Final[dict[str, str]] = {".yaml": "yaml", ".yml": "yaml", ".json": "json", ".toml": "toml"}

#: The default bound on a prompt file's size; prompt files are small documents.
DEFAULT_MAX_BYTES: Final[int] = 1024 * 1024

_OPEN_FLAGS: Final[int] = (
    os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
)


def notation_of(path: str) -> str | None:
    """The notation a file is written in, by its extension; None when it is not a prompt file."""
    return NOTATIONS.get(os.path.splitext(path)[1])


def reader_for(notation: str) -> Callable[..., vantrel.Prompt]:
    readers: dict[str, Callable[..., vantrel.Prompt]] = {
        "yaml": vantrel.Prompt.from_yaml,
        "json": vantrel.Prompt.from_json,
        "toml": vantrel.Prompt.from_toml,
    }
    return readers[notation]


class FileReadError(Exception):
    """A prompt file that could not be read as text; `code` is "load_not_found" or "load_io"."""

    def __init__(self, code: str, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message


def inside(path: str, root: str) -> bool:
    """Whether the resolved `path` is `root` or lies below it."""
    return path == root or path.startswith(root.rstrip(os.sep) + os.sep)


def _opened_path(fd: int) -> str | None:
    # Where the descriptor really points, when the platform tells (Linux /proc).
    try:
        return os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        return None


def read_text(path: str, max_bytes: int, *, within: str | None = None) -> str:
    """The UTF-8 text of the regular file at `path` (already resolved, no symlink left).

    The final component is opened without following a symlink and without blocking (a
    FIFO put in the file's place cannot hang the reader); when `within` is given, the
    descriptor's real path must lie under it, so a directory swapped for a symlink
    between resolution and opening is caught before anything is read. The size is
    checked on the open descriptor before the file is read whole, and the read stops
    one byte past the bound in case the file grows meanwhile.
    """
    try:
        fd = os.open(path, _OPEN_FLAGS)
    except FileNotFoundError:
        raise FileReadError("load_not_found", f"{path}: no such file") from None
    except OSError as exc:
        raise FileReadError("load_io", f"{path}: {exc.strerror or exc}") from None
    try:
        if within is not None:
            real = _opened_path(fd)
            if real is not None and not inside(real, within):
                raise FileReadError("load_not_found", f"{path}: resolves outside the loader's root")
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise FileReadError("load_io", f"{path}: not a regular file")
        if info.st_size > max_bytes:
            raise FileReadError("load_io", f"{path}: {info.st_size} bytes, more than max_bytes ({max_bytes})")
        os.set_blocking(fd, True)
        chunks: list[bytes] = []
        size = 0
        while size <= max_bytes:
            chunk = os.read(fd, max_bytes + 1 - size)
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > max_bytes:
            raise FileReadError("load_io", f"{path}: more than max_bytes ({max_bytes}) bytes")
    except OSError as exc:
        raise FileReadError("load_io", f"{path}: {exc.strerror or exc}") from None
    finally:
        os.close(fd)
    data = b"".join(chunks)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise FileReadError("load_io", f"{path}: not UTF-8 text (byte {exc.start})") from None


def construct(path: str, text: str, notation: str, validators: Any | None = None) -> vantrel.Prompt:
    """The prompt read from `text`; the module's own errors propagate with the path as a note."""
    try:
        return reader_for(notation)(text, validators=validators)
    except vantrel.VantrelError as exc:
        exc.add_note(f"while loading '{path}'")
        raise
