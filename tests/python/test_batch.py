"""BatchRenderer on dict, pandas and Arrow batches, in one process."""
import datetime
import json
import os
import pickle
import subprocess
import sys
import textwrap
from typing import Optional

import pydantic
import pytest

import vantrel
from vantrel_loaders import BatchRenderer

CARD = textwrap.dedent("""\
    name: card
    role: user
    body: "{{ who }} #{{ count }} [{{ tags | join(',') }}] {{ when }} {{ meta.k if meta else '-' }}"
    variables:
      who: {trusted: false, type: string}
      count: {trusted: true, type: integer}
      tags: {trusted: true, type: array}
      when: {trusted: true, type: string}
      meta: {trusted: true, type: object}
    variants:
      short: {body: "{{ who }}/{{ count }}"}
    metadata: {guard: true}
    """)


class Card(pydantic.BaseModel):
    model_config = pydantic.ConfigDict(strict=True)

    who: str
    count: int
    tags: list[int]
    when: Optional[datetime.datetime] = None
    meta: Optional[dict[str, int]] = None


ROWS = [
    {"id": 0, "who": "Ada <b>", "count": 1, "tags": [1, 2], "when": datetime.datetime(2024, 5, 1, 12, 30),
     "meta": {"k": 7}},
    {"id": 1, "who": "Bo", "count": 22, "tags": [3, 4], "when": None, "meta": None},
    {"id": 2, "who": "Cy", "count": -3, "tags": [5, 6], "when": datetime.datetime(1999, 12, 31), "meta": {"k": 0}},
]
VARIABLES = ("who", "count", "tags", "when", "meta")
NEW_COLUMNS = ["prompt", "prompt_name", "prompt_variant", "template_hash", "render_hash"]


def reference(rows, *, variant=None, guard=False, validators=Card):
    """Single-process renders of the rows, or the exception a row raises."""
    prompt = vantrel.Prompt.from_yaml(CARD, validators=validators)
    config = vantrel.GuardConfig(enabled=True) if guard else None
    out = []
    for row in rows:
        data = {name: row[name] for name in VARIABLES if name in row}
        try:
            out.append(prompt.render(data=data, variant=variant, guard=config))
        except vantrel.VantrelError as exc:
            out.append(exc)
    return out


def as_records(batch):
    """The rows of an output batch as plain dicts, whatever its type."""
    if isinstance(batch, dict):
        return [dict(zip(batch, values)) for values in zip(*batch.values())]
    if hasattr(batch, "to_pylist"):
        return batch.to_pylist()
    return batch.to_dict("records")


def batches(rows):
    """The rows as each kind of batch a pipeline hands over, with the cells in the forms
    that kind uses: NumPy scalars and datetime64, 2-D arrays for equal-length lists,
    object arrays, pandas NA, Arrow nested types."""
    np = pytest.importorskip("numpy", reason="the NumPy batches need numpy")
    pd = pytest.importorskip("pandas", reason="the pandas batches need pandas")
    pa = pytest.importorskip("pyarrow", reason="the Arrow batches need pyarrow")
    columns = {name: [row[name] for row in rows] for name in rows[0]}
    numpy_batch = {
        "id": np.array(columns["id"]),
        "who": np.array(columns["who"]),
        "count": np.array(columns["count"], dtype=np.int64),
        "tags": np.array(columns["tags"], dtype=np.int32),
        "when": np.array([w or "NaT" for w in columns["when"]], dtype="datetime64[ns]"),
        "meta": np.array([m and {k: np.int16(v) for k, v in m.items()} for m in columns["meta"]], dtype=object),
    }
    frame = pd.DataFrame({
        "id": columns["id"],
        "who": pd.array(columns["who"], dtype="string"),
        "count": pd.array(columns["count"], dtype="Int64"),
        "tags": [np.array(t) for t in columns["tags"]],
        "when": pd.to_datetime(columns["when"]),
        "meta": columns["meta"],
    })
    return {
        "dict of lists": dict(columns),
        "dict of numpy": numpy_batch,
        "pandas": frame,
        "arrow": pa.Table.from_pylist(rows),
    }


KINDS = ["dict of lists", "dict of numpy", "pandas", "arrow"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("options", [{}, {"variant": "short", "guard": True, "messages": True}])
def test_every_batch_kind_renders_like_prompt_render(kind, options):
    batch = batches(ROWS)[kind]
    renderer = BatchRenderer(text=CARD, notation="yaml", validators=Card, **options)
    before = pickle.dumps(batch)
    out = renderer(batch)
    assert type(out) is type(batch)
    assert pickle.dumps(batch) == before  # the input batch is left as it was
    names = list(batch.keys()) if isinstance(batch, dict) else list(getattr(batch, "column_names", batch.columns))
    added = NEW_COLUMNS[:1] + (["messages"] if options.get("messages") else []) + NEW_COLUMNS[1:]
    assert list(out.keys() if isinstance(out, dict) else getattr(out, "column_names", out.columns)) == names + added
    expected = reference(ROWS, variant=options.get("variant"), guard=options.get("guard", False))
    for row, want in zip(as_records(out), expected, strict=True):
        assert row["id"] == ROWS[row["id"]]["id"]  # row order kept
        assert (row["prompt"], row["prompt_name"], row["prompt_variant"], row["template_hash"],
                row["render_hash"]) == (want.text, want.name, want.variant, want.template_hash, want.render_hash)
        if options.get("messages"):
            assert [dict(m) for m in row["messages"]] == [{"role": "user", "content": want.text}]


def test_arrow_output_types_and_an_empty_batch():
    pa = pytest.importorskip("pyarrow", reason="the Arrow batches need pyarrow")
    renderer = BatchRenderer(text=CARD, notation="yaml", validators=Card, messages=True, on_error="column")
    table = pa.Table.from_pylist(ROWS)
    out = renderer(table)
    assert out.schema.field("messages").type == pa.list_(pa.struct([("role", pa.string()),
                                                                    ("content", pa.string())]))
    assert all(out.schema.field(name).type == pa.string() for name in NEW_COLUMNS + ["prompt_error"])
    empty = renderer(table.slice(0, 0))
    assert empty.num_rows == 0 and empty.column_names == out.column_names
    # A record batch (Spark's Arrow functions hand these over) stays one, sliced or not.
    record = renderer(table.to_batches()[0].slice(1))
    assert isinstance(record, pa.RecordBatch)
    assert record.to_pylist() == out.slice(1).to_pylist()


def test_a_failing_row_raises_with_its_index_or_fills_the_error_column():
    rows = [dict(ROWS[0]), dict(ROWS[1], count="secret-7"), dict(ROWS[2], who=None, tags=[1, "x"])]
    batch = {name: [row[name] for row in rows] for name in rows[0]}
    with pytest.raises(vantrel.PromptValidationError) as raised:
        BatchRenderer(text=CARD, notation="yaml", validators=Card)(batch)
    assert "while rendering row 1 of the batch" in raised.value.__notes__

    renderer = BatchRenderer(text=CARD, notation="yaml", validators=Card, messages=True, on_error="column")
    out = renderer(batch)
    expected = reference(rows)
    assert out["prompt"][0] == expected[0].text and out["prompt_error"][0] == ""
    for i in (1, 2):
        assert (out["prompt"][i], out["template_hash"][i], out["render_hash"][i], out["messages"][i]) == ("", "", "", [])
        assert out["prompt_name"][i] == "card" and out["prompt_variant"][i] == "default"
        assert json.loads(out["prompt_error"][i]) == [
            {"field": r.field, "code": r.code, "message": r.message} for r in expected[i].errors]
    assert "secret-7" not in out["prompt_error"][1]
    assert [row["field"] for row in json.loads(out["prompt_error"][2])] == ["who", "tags.1"]


def test_render_failures_and_missing_columns_are_row_errors():
    # A missing column is a missing value: the model reports it for every row.
    renderer = BatchRenderer(text=CARD, notation="yaml", validators=Card, on_error="column")
    out = renderer({"who": ["a", "b"], "tags": [[1], [2]]})
    assert [[r["field"] for r in json.loads(e)] for e in out["prompt_error"]] == [["count"], ["count"]]
    # An unknown arm fails in the kernel, row by row, like a template that fails.
    bad_arm = BatchRenderer(text=CARD, notation="yaml", validators=Card, variant="nope")
    with pytest.raises(vantrel.PromptRenderError) as raised:
        bad_arm({name: [ROWS[0][name]] for name in VARIABLES})
    assert raised.value.errors[0].code == "unknown_variant"
    assert "while rendering row 0 of the batch" in raised.value.__notes__


def test_without_validators_values_pass_as_given_and_required_ones_are_refused():
    text = "name: free\nrole: system\nbody: '{{ a }} {{ b | sum }}'\nvariables:\n" \
           "  a: {trusted: true, type: string}\n  b: {trusted: true, type: array}\n"
    out = BatchRenderer(text=text, notation="yaml")({"a": ["x", 5], "b": [[1, 2], []], "other": [0, 1]})
    assert out["prompt"] == ["x 3", "5 0"]
    assert out["template_hash"][0] == vantrel.Prompt.from_yaml(text).render(
        model=pydantic.create_model("Loose", a=(str, ...), b=(list, ...)), data={"a": "x", "b": [1, 2]}).template_hash
    required = text.replace("type: string}", "type: string, validation_required: true}")
    with pytest.raises(vantrel.PromptValidationError):
        BatchRenderer(text=required, notation="yaml")


def test_pickle_carries_text_and_each_process_builds_its_prompt_once():
    cloudpickle = pytest.importorskip("cloudpickle", reason="cloudpickle is what Ray serialises with")
    renderer = BatchRenderer(text=CARD, notation="yaml", validators=Card, variant="short", guard=True)
    batch = {name: [row[name] for row in ROWS] for name in VARIABLES}
    want = renderer(batch)
    for dumps, loads in ((pickle.dumps, pickle.loads), (cloudpickle.dumps, cloudpickle.loads)):
        copy = loads(dumps(renderer))
        assert copy(batch) == want
        first = copy.prompt
        copy(batch)
        assert copy.prompt is first
    with pytest.raises(TypeError):
        pickle.dumps(renderer.prompt)


def test_a_fresh_process_renders_from_the_pickle_with_a_named_model(tmp_path):
    (tmp_path / "card_model.py").write_text(
        "import pydantic\nclass Card(pydantic.BaseModel):\n    who: str\n    count: int\n")
    text = "name: c\nrole: user\nbody: '{{ who }}={{ count }}'\nvariables:\n" \
           "  who: {trusted: false, type: string, validation_required: true}\n  count: {trusted: true, type: integer}\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path)] + sys.path))
    sys.path.insert(0, str(tmp_path))
    try:
        data = pickle.dumps(BatchRenderer(text=text, notation="yaml", validators="card_model:Card"))
    finally:
        sys.path.remove(str(tmp_path))
        sys.modules.pop("card_model", None)
    script = ("import pickle, sys\nr = pickle.loads(sys.stdin.buffer.read())\n"
              "print(r({'who': ['a', 'b'], 'count': [1, '2']})['prompt'])\n"
              "print(sorted(m for m in ('numpy', 'pandas', 'pyarrow', 'ray') if m in sys.modules))\n")
    done = subprocess.run([sys.executable, "-c", script], input=data, capture_output=True, env=env)
    assert done.returncode == 0, done.stderr.decode()
    # The renderer imports no framework, even while it renders a batch.
    assert done.stdout.decode().splitlines() == ["['a=1', 'b=2']", "[]"]


def test_prompt_files_are_read_with_the_loaders_rules(tmp_path):
    path = tmp_path / "card.yaml"
    path.write_text(CARD)
    renderer = BatchRenderer(path=path, validators=Card)
    path.unlink()  # the text was read once; the file is not needed to render
    out = renderer({name: [row[name] for row in ROWS] for name in VARIABLES})
    assert out["render_hash"] == [r.render_hash for r in reference(ROWS)]

    with pytest.raises(vantrel.PromptLoadError) as raised:
        BatchRenderer(path=tmp_path / "gone.yaml")
    assert raised.value.errors[0].code == "load_not_found"
    big = tmp_path / "big.json"
    big.write_text(" " * 100)
    with pytest.raises(vantrel.PromptLoadError) as raised:
        BatchRenderer(path=big, max_bytes=10)
    assert raised.value.errors[0].code == "load_io"
    broken = tmp_path / "broken.toml"
    broken.write_text('name = "b"\nrole = "user"\nbody = "{{ x"\n')
    with pytest.raises(vantrel.PromptRenderError) as raised:
        BatchRenderer(path=broken)
    assert f"while loading '{broken}'" in raised.value.__notes__


@pytest.mark.parametrize("kwargs, error, message", [
    ({}, TypeError, "exactly one of path= and text="),
    ({"text": CARD, "notation": "yaml", "path": "x.yaml"}, TypeError, "exactly one"),
    ({"path": "x.yaml", "notation": "yaml"}, TypeError, "extension decides"),
    ({"path": "card.txt"}, ValueError, "not a prompt file"),
    ({"text": CARD}, ValueError, "notation must be one of"),
    ({"text": CARD, "notation": "yml"}, ValueError, "notation must be one of"),
    ({"text": b"x", "notation": "yaml"}, TypeError, "text must be a str"),
    ({"text": CARD, "notation": "yaml", "on_error": "skip"}, ValueError, "on_error"),
    ({"text": CARD, "notation": "yaml", "guard": 1}, TypeError, "guard must be a bool"),
    ({"text": CARD, "notation": "yaml", "messages": "yes"}, TypeError, "messages must be a bool"),
    ({"text": CARD, "notation": "yaml", "variant": 3}, TypeError, "variant must be a str"),
    ({"text": CARD, "notation": "yaml", "validators": "no_such_module_x:Card"}, ValueError, "no_such_module_x"),
    ({"text": CARD, "notation": "yaml", "validators": "Card"}, ValueError, "expected module:Class"),
])
def test_bad_arguments_are_refused_where_the_renderer_is_made(kwargs, error, message):
    with pytest.raises(error, match=message):
        BatchRenderer(**kwargs)


def test_bad_batches_are_refused():
    renderer = BatchRenderer(text=CARD, notation="yaml", validators=Card, on_error="column")
    with pytest.raises(ValueError, match="'prompt', 'render_hash', 'prompt_error'"):
        renderer({"who": ["a"], "prompt": ["p"], "render_hash": ["h"], "prompt_error": [""]})
    with pytest.raises(ValueError, match="differ in length"):
        renderer({"who": ["a", "b"], "count": [1]})
    with pytest.raises(TypeError, match="a batch is a dict of columns, a pandas.DataFrame or a pyarrow Table"):
        renderer([{"who": "a"}])
