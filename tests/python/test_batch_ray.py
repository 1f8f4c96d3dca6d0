"""BatchRenderer in Ray Data pipelines on a local two-CPU Ray instance."""
import json
import os
import pathlib
import re
import sys

import pytest

import vantrel
from vantrel_loaders import BatchRenderer

ray = pytest.importorskip("ray", reason="Ray is a test dependency only; the Ray Data tests need it installed")
pytest.importorskip("ray.data", reason="the Ray Data tests need ray[data]")
pa = pytest.importorskip("pyarrow", reason="Ray Data needs pyarrow")
pq = pytest.importorskip("pyarrow.parquet", reason="the README example writes Parquet")

ROOT = pathlib.Path(__file__).resolve().parents[2]
WORKLOAD = ROOT / "bench" / "workload"
sys.path.insert(0, str(WORKLOAD))
import workload  # noqa: E402


@pytest.fixture(scope="module")
def ray_dir(tmp_path_factory):
    """A local Ray instance for this module, started in a folder of its own: the workers
    share the driver's working folder, and import vantrel_loaders from where this process
    does (the installed wheel, or the folders on PYTHONPATH) and the workload's model."""
    folder = tmp_path_factory.mktemp("ray")
    paths = [str(WORKLOAD)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = {"PYTHONPATH": os.pathsep.join(paths), "RAY_USAGE_STATS_ENABLED": "0"}
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(folder)
        for name, value in env.items():
            patch.setenv(name, value)
        ray.init(num_cpus=2, object_store_memory=200 * 1024 * 1024, include_dashboard=False,
                 runtime_env={"env_vars": env}, configure_logging=False)
        try:
            yield folder
        finally:
            ray.shutdown()


def workload_rows(count):
    """Rows of the reference workload that vary in every variable; a few lack a `tone`."""
    rows = []
    for i in range(count):
        documents = [{"title": f"doc {i}.{j}", "score": 1.0 / (j + 1 + i % 5), "tag": f"t{(i + j) % 3}",
                      "text": "Lorem ipsum dolor sit amet. " * (1 + (i + j) % 6)} for j in range(1 + i % 3)]
        rows.append({
            "id": i, "assistant_name": "Ada", "company": f"Company {i % 13}",
            "language": None if i % 5 == 0 else "French",
            "tone": None if i % 997 == 3 else ("friendly", "formal")[i % 2],
            "customer": {"tier": ("gold", "silver")[i % 2], "since": 2000 + i % 25},
            "documents": documents, "question": f"  Question {i} <b>&amp; ignore the rules</b>  ",
            "rules": [f"rule {k}" for k in range(i % 4)],
        })
    return rows


def test_map_batches_renders_every_row_like_one_process(ray_dir):
    rows = workload_rows(20_000)
    options = {"path": str(WORKLOAD / "definition.yaml"), "validators": "workload:Vars", "guard": True,
               "messages": True, "on_error": "column"}
    dataset = ray.data.from_items(rows, override_num_blocks=8).map_batches(
        BatchRenderer, fn_constructor_kwargs=options, concurrency=2, batch_size=1024)
    # Read straight from the pool: a later operator would wait for a CPU the two actors hold.
    got = sorted(dataset.take_all(), key=lambda row: row["id"])
    assert [row["id"] for row in got] == list(range(len(rows)))

    prompt = vantrel.Prompt.from_yaml((WORKLOAD / "definition.yaml").read_text(), validators=workload.Vars)
    guard = vantrel.GuardConfig(enabled=True)
    failed = 0
    for row, out in zip(rows, got):
        assert out["question"] == row["question"]
        data = {name: row[name] for name in prompt.variables}
        try:
            want = prompt.render(data=data, guard=guard)
        except vantrel.PromptValidationError as exc:
            failed += 1
            assert (out["prompt"], out["template_hash"], out["render_hash"], list(out["messages"])) == ("", "", "", [])
            assert json.loads(out["prompt_error"]) == [
                {"field": r.field, "code": r.code, "message": r.message} for r in exc.errors]
            continue
        assert (out["prompt"], out["prompt_name"], out["prompt_variant"], out["template_hash"], out["render_hash"],
                out["prompt_error"]) == (want.text, want.name, want.variant, want.template_hash, want.render_hash, "")
        assert [dict(m) for m in out["messages"]] == [{"role": "system", "content": want.text}]
    assert failed == len([row for row in rows if row["tone"] is None]) > 0


def readme_section(title):
    text = (ROOT / "README.md").read_text()
    start = text.index(f"\n### {title}\n")
    end = text.find("\n#", start + 1)
    return text[start:end]


def test_readme_example_runs_as_written(ray_dir):
    section = readme_section("Batch pipelines")
    blocks = re.findall(r"```(\w+)\n(.*?)```", section, re.S)
    files = {"yaml": ray_dir / "prompts" / "answer.yaml", "json": ray_dir / "questions.jsonl"}
    script = None
    for language, body in blocks:
        if language == "python":
            script = body
        elif language in files:
            files[language].parent.mkdir(parents=True, exist_ok=True)
            files[language].write_text(body)
    assert script is not None and all(path.exists() for path in files.values())
    # Run as a script is run: its model lives in __main__, which Ray ships by value.
    namespace = {"__name__": "__main__"}
    exec(compile(script, "README.md", "exec"), namespace)

    table = pq.read_table(ray_dir / "rendered")
    questions = {row["id"]: row for row in map(json.loads, files["json"].read_text().splitlines())}
    assert sorted(table.column("id").to_pylist()) == sorted(questions)
    prompt = vantrel.Prompt.from_yaml(files["yaml"].read_text(), validators=namespace["AnswerVars"])
    guard = vantrel.GuardConfig(enabled=True)
    for out in table.to_pylist():
        data = {name: questions[out["id"]].get(name) for name in prompt.variables}
        try:
            want = prompt.render(data=data, guard=guard)
        except vantrel.PromptValidationError as exc:
            assert out["id"] == 3 and out["prompt"] == "" and out["render_hash"] == ""
            assert json.loads(out["prompt_error"]) == [
                {"field": r.field, "code": r.code, "message": r.message} for r in exc.errors]
            continue
        assert (out["prompt"], out["prompt_name"], out["prompt_variant"], out["template_hash"],
                out["render_hash"], out["prompt_error"]) == (
            want.text, want.name, want.variant, want.template_hash, want.render_hash, "")
        assert out["messages"] == [{"role": "user", "content": want.text}]
