"""Prompt files on disk for vantrel: a loader by key, and the ``vantrel`` command.

``FileSystemLoader(root)`` loads ``support/reply`` from ``root/support/reply.yaml``
(or ``.yml``, ``.json``, ``.toml``); ``PromptLoader`` is the protocol any loader meets.
The native module ``vantrel`` reads no files; this package does, and raises the
module's ``PromptLoadError`` for keys it cannot serve. ``BatchRenderer`` renders a prompt
over batches of rows (a dict of columns, pandas, Arrow), as Ray Data hands them over.
"""

from ._batch import BatchRenderer
from ._files import DEFAULT_MAX_BYTES, NOTATIONS
from ._loader import FileSystemLoader, PromptLoader

__all__ = ["BatchRenderer", "DEFAULT_MAX_BYTES", "NOTATIONS", "FileSystemLoader", "PromptLoader"]
