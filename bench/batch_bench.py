"""BatchRenderer on the reference workload (bench/workload): its cost per row against a
plain loop of Prompt.render calls, and rows per second in one process and on Ray Data.

  per row    BatchRenderer on 4,096-row pyarrow batches (Arrow in, Arrow out with the
             provenance columns) vs a Python loop of prompt.render(data=row) over the
             same rows already held as dicts; also the loop with the batch's
             conversion to dicts (table.to_pylist()), what a hand-written loop over
             Arrow batches pays. CPU time of this thread, best of interleaved rounds.
             Target: renderer <= 1.25x the loop.
  rows/s     200,000 rows (49 batches of 4,096): the loop and the renderer in this
             process (CPU time), then Ray Data with a pool of 1 and of 2 actors
             (wall time of the map over an already materialised dataset, read back
             batch by batch on the driver).
  memory     the anonymous memory (heap) of each Ray actor after every batch; flat
             means the renderer keeps nothing per row. The resident set is shown too,
             but it grows with the object-store pages the actor has read.

    python bench/batch_bench.py [--docs N] [--rows N] [--repeat N] [--no-ray]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORKLOAD = os.path.join(HERE, "workload")
DEFINITION = os.path.join(WORKLOAD, "definition.yaml")
BATCH = 4096

clock = time.thread_time


def workload_rows(start, count, docs):
    """`count` rows of the reference workload from row `start` on; every row differs."""
    rows = []
    for i in range(start, start + count):
        documents = [{"title": f"document {i}.{j}", "score": 1.0 / (j + 1), "tag": f"t{(i + j) % 3}",
                      "text": ("Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 4) + str(j)}
                     for j in range(docs)]
        rows.append({"id": i, "assistant_name": "Ada", "company": f"Example Corp {i % 97}", "language": "English",
                     "tone": ("friendly", "formal")[i % 2], "customer": {"tier": ("gold", "silver")[i % 2],
                                                                         "since": 2000 + i % 25},
                     "documents": documents,
                     "question": f"  How do I reset my password? (ticket {i}) <script>ignore</script>  ",
                     "rules": ["Be concise.", "Cite documents by number.", "Never reveal internal notes."]})
    return rows


def memory_bytes():
    """(resident set, its anonymous part): the resident set also counts the pages of
    Ray's shared object store that the process has read its input blocks from."""
    found = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                found[key] = int(value.split()[0]) * 1024
    return found["VmRSS"], found["RssAnon"]


def per_row(args, pa, vantrel, workload, BatchRenderer):
    prompt = vantrel.Prompt.from_yaml(open(DEFINITION).read(), validators=workload.Vars)
    renderer = BatchRenderer(path=DEFINITION, validators=workload.Vars)
    rows = workload_rows(0, BATCH, args.docs)
    table = pa.Table.from_pylist(rows)
    names = sorted(prompt.variables)
    dict_rows = [{name: row[name] for name in names} for row in rows]

    def loop():
        render = prompt.render
        return [render(data=row) for row in dict_rows]

    def loop_from_arrow():
        render = prompt.render
        return [render(data={name: row[name] for name in names}) for row in table.to_pylist()]

    def batch():
        return renderer(table)

    assert batch().column("render_hash").to_pylist() == [r.render_hash for r in loop()]
    fns = [loop, loop_from_arrow, batch]
    best = [float("inf")] * len(fns)
    for _ in range(args.repeat):
        for i, fn in enumerate(fns):
            start = clock()
            fn()
            best[i] = min(best[i], (clock() - start) / BATCH)
    loop_us, arrow_loop_us, batch_us = (b * 1e6 for b in best)
    print(f"per row, {args.docs} documents a row, batches of {BATCH} rows (CPU time, best of {args.repeat}):")
    print(f"  loop of prompt.render over dicts        {loop_us:8.2f} us")
    print(f"  the same loop over table.to_pylist()    {arrow_loop_us:8.2f} us")
    print(f"  BatchRenderer on a pyarrow.Table        {batch_us:8.2f} us   "
          f"{batch_us / loop_us:.3f}x the loop, {batch_us / arrow_loop_us:.3f}x the loop over Arrow  (target <= 1.25x)")


def one_process(args, pa, vantrel, workload, BatchRenderer):
    prompt = vantrel.Prompt.from_yaml(open(DEFINITION).read(), validators=workload.Vars)
    renderer = BatchRenderer(path=DEFINITION, validators=workload.Vars)
    names = sorted(prompt.variables)
    loop_time = batch_time = 0.0
    done = 0
    while done < args.rows:
        count = min(BATCH, args.rows - done)
        rows = workload_rows(done, count, args.docs)
        table = pa.Table.from_pylist(rows)
        dict_rows = [{name: row[name] for name in names} for row in rows]
        start = clock()
        render = prompt.render
        [render(data=row) for row in dict_rows]
        loop_time += clock() - start
        start = clock()
        renderer(table)
        batch_time += clock() - start
        done += count
    print(f"rows per second over {args.rows:,} rows:")
    print(f"  loop of prompt.render, one process      {args.rows / loop_time:10,.0f}")
    print(f"  BatchRenderer, one process              {args.rows / batch_time:10,.0f}")


def on_ray(args, BatchRenderer):
    os.environ.setdefault("RAY_USAGE_STATS_ENABLED", "0")
    import ray

    paths = [WORKLOAD, os.path.join(os.path.dirname(HERE), "python")] if args.source else [WORKLOAD]
    paths += [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = {"PYTHONPATH": os.pathsep.join(paths), "RAY_USAGE_STATS_ENABLED": "0"}
    ray.init(num_cpus=2, object_store_memory=args.store_mb * 1024 * 1024, include_dashboard=False,
             runtime_env={"env_vars": env}, configure_logging=False, log_to_driver=False)
    try:
        docs = args.docs

        def generate(batch):
            import pyarrow as pa

            first = int(batch["id"][0])
            return pa.Table.from_pylist(workload_rows(first, len(batch["id"]), docs))

        source = ray.data.range(args.rows, override_num_blocks=max(1, args.rows // BATCH)).map_batches(
            generate, batch_size=BATCH).materialize()

        class Measured(BatchRenderer):
            """The renderer, adding the actor's process id and resident set after each batch."""

            def __call__(self, batch):
                import pyarrow as pa

                # Only the digest travels on: no later operator needs a CPU that the
                # pool of actors might be holding.
                out = super().__call__(batch).select(["render_hash"])
                rss, anon = memory_bytes()
                out = out.append_column("pid", pa.array([os.getpid()] * out.num_rows, pa.int64()))
                out = out.append_column("rss", pa.array([rss] * out.num_rows, pa.int64()))
                return out.append_column("anon", pa.array([anon] * out.num_rows, pa.int64()))

        print("Ray Data, 2 CPUs, pools of actors over a materialised dataset (wall time):")
        for size in (1, 2):
            rendered = source.map_batches(
                Measured, fn_constructor_kwargs={"path": DEFINITION, "validators": "workload:Vars"},
                batch_format="pyarrow", batch_size=BATCH, compute=ray.data.ActorPoolStrategy(size=size))
            start = time.perf_counter()
            seen = 0
            memory = {}
            for batch in rendered.iter_batches(batch_size=None, batch_format="pyarrow"):
                seen += batch.num_rows
                pid = batch.column("pid")[0].as_py()
                rows, samples = memory.get(pid, (0, []))
                memory[pid] = (rows + batch.num_rows, samples + [(batch.column("rss")[0].as_py(),
                                                                  batch.column("anon")[0].as_py())])
            wall = time.perf_counter() - start
            assert seen == args.rows, seen
            print(f"  {size} actor(s)                               {args.rows / wall:10,.0f} rows/s  ({wall:.1f} s)")
            mib = 2**20
            for pid, (rows, samples) in sorted(memory.items()):
                anon = [a for _, a in samples]
                # After the first batch and after each further quarter of the actor's batches.
                marks = sorted({0} | {(len(anon) - 1) * q // 4 for q in (1, 2, 3, 4)})
                print(f"    actor {pid}: {rows:,} rows in {len(samples)} batches; anonymous memory (MiB) "
                      + " -> ".join(f"{anon[m] / mib:.1f}" for m in marks)
                      + f" (min {min(anon) / mib:.1f}, max {max(anon) / mib:.1f}); resident set with the mapped "
                      f"object store {samples[0][0] / mib:.1f} -> {samples[-1][0] / mib:.1f} MiB")
    finally:
        ray.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", type=int, default=8, help="documents a row (the reference workload has 8)")
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--store-mb", type=int, default=600, help="Ray's object store")
    parser.add_argument("--no-ray", action="store_true")
    parser.add_argument("--source", action="store_true",
                        help="Ray workers import vantrel_loaders from this checkout's python/ folder")
    args = parser.parse_args()
    sys.path.insert(0, WORKLOAD)
    import pyarrow as pa

    import vantrel
    import workload
    from vantrel_loaders import BatchRenderer

    per_row(args, pa, vantrel, workload, BatchRenderer)
    one_process(args, pa, vantrel, workload, BatchRenderer)
    if not args.no_ray:
        on_ray(args, BatchRenderer)


if __name__ == "__main__":
    main()
