"""Prompt files on disk for vantrel: a loader by key, and the ``vantrel`` command.

``FileSystemLoader(root)`` loads ``support/reply`` from ``root/support/reply.yaml``
(or ``.yml``, ``.json``, ``.toml``); ``PromptLoader`` is the protocol any loader meets.
The native module ``vantrel`` reads no files; this package does, and raises the
module's ``PromptLoadError`` for keys it cannot serve.
"""

from ._files import DEFAULT_MAX_BYTES, NOTATIONS
from ._loader import FileSystemLoader, PromptLoader

__all__ = ["DEFAULT_MAX_BYTES", "NOTATIONS", "FileSystemLoader", "PromptLoader"]
