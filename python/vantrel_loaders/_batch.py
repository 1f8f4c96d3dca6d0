"""Rendering one prompt over batches of rows, with the provenance of every row.

A batch is a ``dict`` of columns (NumPy arrays or Python sequences), a
``pandas.DataFrame``, or a ``pyarrow.Table`` or ``RecordBatch``: the shapes Ray Data,
Spark and Dask hand to a function. No framework is imported here: a batch of a framework's type can only
exist once that framework is imported, so its module is looked up in ``sys.modules``.
"""

from __future__ import annotations

import itertools
import json
import os
import sys
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any, Final

import vantrel

from ._files import DEFAULT_MAX_BYTES, NOTATIONS, FileReadError, notation_of, read_text, reader_for
from ._models import import_model, passthrough_model

#: The columns every rendered batch gains, in this order.
PROVENANCE_COLUMNS: Final[tuple[str, ...]] = ("prompt_name", "prompt_variant", "template_hash", "render_hash")

_ON_ERROR: Final = ("raise", "column")
_READ_NOTATIONS: Final = tuple(sorted(set(NOTATIONS.values())))


def _bool(name: str, value: object) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


class BatchRenderer:
    """Renders a prompt over every row of a batch and returns the batch with new columns.

    Keyword arguments only, so that ``map_batches(BatchRenderer, fn_constructor_kwargs=...)``
    can pass them:

    - ``path``: a prompt file (``.yaml``, ``.yml``, ``.json``, ``.toml``), read once here,
      with the loader's size bound and safety rules; or ``text`` with ``notation``
      (``"yaml"``, ``"json"`` or ``"toml"``).
    - ``validators``: the Pydantic model class, or its ``"module:Class"`` name. Without
      one, the values reach the template as given, and prompts whose variables demand
      validation are refused, as with ``vantrel render``.
    - ``variant``: the arm to render; ``guard``: fence untrusted values (``bool``).
    - ``messages``: add a ``messages`` column, ``[{"role": ..., "content": ...}]``.
    - ``on_error``: ``"raise"`` (the first failing row raises the module's exception,
      with a note naming its index in the batch) or ``"column"`` (a failing row gets an
      empty ``prompt`` and empty digests, and its error rows as JSON in ``prompt_error``).

    The columns named like the prompt's variables are its values; other columns are
    carried through untouched. New columns: ``prompt``, ``messages`` when asked,
    ``prompt_name``, ``prompt_variant``, ``template_hash``, ``render_hash``, and
    ``prompt_error`` with ``on_error="column"``. The output has the input's type,
    columns and row order.

    The renderer pickles as the prompt's text and its options; the ``Prompt`` itself,
    which cannot be pickled, is built once in each process that renders.
    """

    def __init__(
        self,
        *,
        path: str | os.PathLike[str] | None = None,
        text: str | None = None,
        notation: str | None = None,
        validators: Any | None = None,
        variant: str | None = None,
        guard: bool = False,
        messages: bool = False,
        on_error: str = "raise",
        max_bytes: int = DEFAULT_MAX_BYTES,
    ) -> None:
        if (path is None) == (text is None):
            raise TypeError("give exactly one of path= and text=")
        if path is not None:
            if notation is not None:
                raise TypeError("notation= goes with text=; a file's extension decides its notation")
            source = os.fspath(path)
            found = notation_of(source)
            if found is None:
                raise ValueError(f"{source}: not a prompt file (.yaml, .yml, .json or .toml)")
            try:
                text = read_text(os.path.realpath(source), max_bytes)
            except FileReadError as exc:
                raise vantrel.make_prompt_load_error(exc.code, exc.message) from None
            notation = found
        else:
            if not isinstance(text, str):
                raise TypeError(f"text must be a str, not {type(text).__name__}")
            if notation not in _READ_NOTATIONS:
                raise ValueError(f"notation must be one of {', '.join(map(repr, _READ_NOTATIONS))}, not {notation!r}")
            source = None
        if variant is not None and not isinstance(variant, str):
            raise TypeError(f"variant must be a str, not {type(variant).__name__}")
        if on_error not in _ON_ERROR:
            raise ValueError(f"on_error must be 'raise' or 'column', not {on_error!r}")
        assert text is not None and notation is not None
        self._text: str = text
        self._notation: str = notation
        self._source: str | None = source
        self._validators: Any = validators
        self._variant = variant
        self._guard = _bool("guard", guard)
        self._messages = _bool("messages", messages)
        self._on_error = on_error
        self._bound: _Bound | None = None
        # Building here reports a bad definition or model where the renderer is made,
        # not in the first worker that renders.
        self._bind()

    # A Prompt cannot be pickled: the renderer travels as text and options, and each
    # process builds its own prompt on first use.
    def __getstate__(self) -> dict[str, Any]:
        state = dict(self.__dict__)
        state["_bound"] = None
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__dict__.update(state)

    def __repr__(self) -> str:
        origin = f"path={self._source!r}" if self._source is not None else f"notation={self._notation!r}"
        return (f"BatchRenderer({origin}, variant={self._variant!r}, guard={self._guard}, "
                f"messages={self._messages}, on_error={self._on_error!r})")

    @property
    def prompt(self) -> vantrel.Prompt:
        """This process's prompt, built on first use."""
        return self._bind().prompt

    @property
    def output_columns(self) -> tuple[str, ...]:
        """The names of the columns a rendered batch gains, in order."""
        return (("prompt",) + (("messages",) if self._messages else ()) + PROVENANCE_COLUMNS
                + (("prompt_error",) if self._on_error == "column" else ()))

    def _bind(self) -> _Bound:
        if self._bound is None:
            self._bound = _Bound(self._text, self._notation, self._source, self._validators, self._variant,
                                 self._guard)
        return self._bound

    def __call__(self, batch: Any) -> Any:
        bound = self._bind()
        kind = _batch_kind(batch)
        existing = _column_names(batch, kind)
        clash = [name for name in self.output_columns if name in existing]
        if clash:
            raise ValueError(f"the batch already has the column(s) {', '.join(map(repr, clash))} that rendering "
                             "adds; rename them first")
        count = _row_count(batch, kind)
        names = [name for name in bound.variables if name in existing]
        columns = [_column_values(batch, kind, name) for name in names]
        rendered = self._render_rows(bound, names, columns, count)
        return _with_columns(batch, kind, rendered)

    def _render_rows(self, bound: _Bound, names: list[str], columns: list[list[Any]],
                     count: int) -> dict[str, list[Any]]:
        render = bound.render
        collect = self._on_error == "column"
        texts: list[str] = []
        variants: list[str] = []
        template_hashes: list[str] = []
        render_hashes: list[str] = []
        failures: list[str] = []
        rows: Iterable[tuple[Any, ...]] = zip(*columns) if columns else itertools.repeat((), count)
        for index, values in enumerate(rows):
            try:
                result = render(data=dict(zip(names, values)))
            except vantrel.VantrelError as exc:
                if not collect:
                    exc.add_note(f"while rendering row {index} of the batch")
                    raise
                texts.append("")
                variants.append(bound.arm)
                template_hashes.append("")
                render_hashes.append("")
                failures.append(_error_json(exc))
                continue
            except Exception as exc:
                exc.add_note(f"while rendering row {index} of the batch")
                raise
            texts.append(result.text)
            variants.append(result.variant)
            template_hashes.append(result.template_hash)
            render_hashes.append(result.render_hash)
            if collect:
                failures.append("")
        out: dict[str, list[Any]] = {"prompt": texts}
        if self._messages:
            role = bound.prompt.role
            out["messages"] = [[{"role": role, "content": text}] if not failure else []
                               for text, failure in zip(texts, failures or itertools.repeat(""))]
        out["prompt_name"] = [bound.prompt.name] * count
        out["prompt_variant"] = variants
        out["template_hash"] = template_hashes
        out["render_hash"] = render_hashes
        if collect:
            out["prompt_error"] = failures
        return out


class _Bound:
    """What one process needs to render: the prompt and the call that renders one row."""

    def __init__(self, text: str, notation: str, source: str | None, validators: Any, variant: str | None,
                 guard: bool) -> None:
        model = import_model(validators) if isinstance(validators, str) else validators
        try:
            self.prompt = reader_for(notation)(text, validators=model)
        except vantrel.VantrelError as exc:
            if source is not None:
                exc.add_note(f"while loading '{source}'")
            raise
        self.variables = sorted(self.prompt.variables)
        self.arm = variant if variant is not None else "default"
        config = vantrel.GuardConfig(enabled=True) if guard else None
        prompt_render = self.prompt.render
        self.render: Callable[..., vantrel.RenderResult]
        if model is None:
            permissive = passthrough_model()

            def render(*, data: dict[str, Any]) -> vantrel.RenderResult:
                return prompt_render(permissive, data=data, variant=variant, guard=config)
        else:

            def render(*, data: dict[str, Any]) -> vantrel.RenderResult:
                return prompt_render(data=data, variant=variant, guard=config)

        self.render = render


def _error_json(exc: vantrel.VantrelError) -> str:
    rows = [{"field": row.field, "code": row.code, "message": row.message} for row in exc.errors]
    return json.dumps(rows, ensure_ascii=False)


# --- batches ---------------------------------------------------------------------------

def _loaded(module: str, attribute: str) -> Any:
    found = sys.modules.get(module)
    return getattr(found, attribute, None) if found is not None else None


def _batch_kind(batch: object) -> str:
    if isinstance(batch, Mapping):
        return "dict"
    frame = _loaded("pandas", "DataFrame")
    if frame is not None and isinstance(batch, frame):
        return "pandas"
    pyarrow = sys.modules.get("pyarrow")
    if pyarrow is not None and isinstance(batch, pyarrow.Table | pyarrow.RecordBatch):
        return "arrow"
    raise TypeError(f"a batch is a dict of columns, a pandas.DataFrame or a pyarrow Table or RecordBatch, not "
                    f"{type(batch).__module__}.{type(batch).__qualname__}")


def _column_names(batch: Any, kind: str) -> set[str]:
    if kind == "arrow":
        return set(batch.column_names)
    return set(batch.keys()) if kind == "dict" else set(batch.columns)


def _row_count(batch: Any, kind: str) -> int:
    if kind == "arrow":
        return int(batch.num_rows)
    if kind == "pandas":
        return len(batch)
    lengths = {name: len(column) for name, column in batch.items()}
    if len(set(lengths.values())) > 1:
        raise ValueError(f"the batch's columns differ in length: {lengths}")
    return next(iter(lengths.values()), 0)


def _column_values(batch: Any, kind: str, name: str) -> list[Any]:
    """The cells of one column as the Python values they stand for."""
    if kind == "arrow":
        values: list[Any] = batch.column(name).to_pylist()
        return values
    column = batch[name]
    if kind == "pandas":
        dtype = column.dtype
        numpy_dtype = _loaded("numpy", "dtype")
        if numpy_dtype is not None and isinstance(dtype, numpy_dtype) and dtype.kind != "O":
            return _plain_array(column.to_numpy())
        # Extension columns (nullable integers, strings, categories) mark a missing cell
        # with their own NA; a missing cell is None to the validators.
        return [_plain(value) for value in column.to_numpy(dtype=object, na_value=None)]
    ndarray = _loaded("numpy", "ndarray")
    if ndarray is not None and isinstance(column, ndarray):
        return _plain_array(column)
    return [_plain(value) for value in column]


_FINER_THAN_MICROSECONDS: Final = frozenset({"ns", "ps", "fs", "as"})


def _plain_array(array: Any) -> list[Any]:
    kind = array.dtype.kind
    if kind == "O":
        return [_plain(value) for value in array]
    if kind in "Mm":
        # NumPy gives plain integers for units finer than Python's datetime keeps;
        # microseconds give datetime and timedelta objects.
        numpy = sys.modules["numpy"]
        if numpy.datetime_data(array.dtype)[0] in _FINER_THAN_MICROSECONDS:
            array = array.astype(f"{'datetime64' if kind == 'M' else 'timedelta64'}[us]")
    values: list[Any] = array.tolist()
    return values


_PLAIN_TYPES: Final = frozenset({str, int, float, bool, type(None)})


def _plain(value: Any) -> Any:
    """`value` with every NumPy array, NumPy scalar and pandas NA inside it replaced by
    the Python value it stands for."""
    kind = type(value)
    if kind in _PLAIN_TYPES:
        return value
    if kind is list or kind is tuple:
        return [_plain(item) for item in value]
    if kind is dict:
        return {key: _plain(item) for key, item in value.items()}
    numpy = sys.modules.get("numpy")
    if numpy is not None:
        if isinstance(value, numpy.ndarray):
            return _plain_array(value)
        if isinstance(value, numpy.generic):
            if isinstance(value, numpy.datetime64 | numpy.timedelta64):
                return _plain_array(numpy.asarray(value).reshape(1))[0]
            return value.item()
    pandas_na = _loaded("pandas", "NA")
    if pandas_na is not None and value is pandas_na:
        return None
    return value


def _with_columns(batch: Any, kind: str, new: dict[str, list[Any]]) -> Any:
    if kind == "arrow":
        return _arrow_with_columns(batch, new)
    if kind == "pandas":
        frame = batch.copy(deep=False)
        for name, values in new.items():
            frame[name] = _object_column(values) if name == "messages" else values
        return frame
    out = dict(batch)
    ndarray = _loaded("numpy", "ndarray")
    as_arrays = ndarray is not None and any(isinstance(column, ndarray) for column in batch.values())
    for name, values in new.items():
        out[name] = _object_column(values) if as_arrays else values
    return out


def _object_column(values: Sequence[Any]) -> Any:
    """A one-dimensional NumPy object array holding `values` as they are (lists stay
    cells, never a second dimension); the plain list where NumPy is not loaded."""
    numpy = sys.modules.get("numpy")
    if numpy is None:
        return list(values)
    array = numpy.empty(len(values), dtype=object)
    for index, value in enumerate(values):
        array[index] = value
    return array


def _arrow_with_columns(table: Any, new: dict[str, list[Any]]) -> Any:
    pa = sys.modules["pyarrow"]
    for name, values in new.items():
        if name == "messages":
            kind = pa.list_(pa.struct([("role", pa.string()), ("content", pa.string())]))
        else:
            kind = pa.string()
        table = table.append_column(name, pa.array(values, type=kind))
    return table
