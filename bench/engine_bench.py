"""Template engine benchmark: our compile + render beside Jinja2.

Times, on the reference workload (bench/workload: template.j2 + vars.json):
  * ours: compile and render, compiling anew on every call (engine_bench tool);
  * Jinja2: render of an already compiled template, and compile + render;
and prints the ratios between them, then
how our cost grows with template size and loop length (1x, 10x, 100x).
Both sides are timed in process CPU time, so other load on the machine does
not skew the ratios.

Usage: python bench/engine_bench.py [--binary PATH] [--workload DIR] [--seconds S]
The engine_bench binary comes from --binary, $VANTREL_ENGINE_BENCH, or is built
in build/bench (Release) on first use.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def find_binary(explicit: str | None) -> Path:
    if explicit:
        return Path(explicit)
    if os.environ.get("VANTREL_ENGINE_BENCH"):
        return Path(os.environ["VANTREL_ENGINE_BENCH"])
    build = ROOT / "build" / "bench"
    binary = build / "engine" / "engine_bench"
    if not binary.exists():
        venv_bin = Path(sys.executable).parent
        cmake = str(venv_bin / "cmake") if (venv_bin / "cmake").exists() else "cmake"
        ninja = str(venv_bin / "ninja") if (venv_bin / "ninja").exists() else "ninja"
        subprocess.run(
            [cmake, "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DVANTREL_TESTS=ON", "-DVANTREL_PYTHON=OFF", f"-DCMAKE_MAKE_PROGRAM={ninja}"],
            check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cmake, "--build", str(build), "--target", "engine_bench", "-j2"], check=True,
                       stdout=subprocess.DEVNULL)
    return binary


def ours_ns(binary: Path, template: Path, vars_path: Path, seconds: float,
            template_repeats: int = 1, list_repeats: int = 1) -> float:
    def run(iterations: int) -> float:
        out = subprocess.run(
            [str(binary), str(template), str(vars_path), str(iterations), str(template_repeats), str(list_repeats)],
            check=True, capture_output=True, text=True)
        return json.loads(out.stdout)["ns_per_iter"]

    probe = run(10)
    iterations = max(10, int(seconds * 1e9 / max(probe, 1.0)))
    return run(iterations)


def python_ns(fn, seconds: float) -> float:
    fn()  # warm-up
    n = 1
    while True:
        start = time.process_time_ns()
        for _ in range(n):
            fn()
        elapsed = time.process_time_ns() - start
        if elapsed >= seconds * 1e9:
            return elapsed / n
        n *= 2


def fmt(ns: float) -> str:
    if ns >= 1e6:
        return f"{ns / 1e6:8.2f} ms"
    return f"{ns / 1e3:8.2f} us"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary")
    parser.add_argument("--workload", default=str(ROOT / "bench" / "workload"))
    parser.add_argument("--seconds", type=float, default=1.0, help="time spent per measurement")
    args = parser.parse_args()

    import jinja2

    workload = Path(args.workload)
    template_path = workload / "template.j2"
    vars_path = workload / "vars.json"
    source = template_path.read_text(encoding="utf-8")
    variables = json.loads(vars_path.read_text(encoding="utf-8"))
    binary = find_binary(args.binary)

    env = jinja2.Environment(undefined=jinja2.StrictUndefined, autoescape=False, keep_trailing_newline=False)
    compiled = env.from_string(source)

    jinja_render = python_ns(lambda: compiled.render(variables), args.seconds)
    jinja_compile_render = python_ns(lambda: env.from_string(source).render(variables), args.seconds)
    ours = ours_ns(binary, template_path, vars_path, args.seconds)

    print(f"workload: {template_path} ({len(source)} bytes), {vars_path}; CPU time per call")
    print(f"  ours, compile + render         {fmt(ours)}")
    print(f"  Jinja2, render (precompiled)   {fmt(jinja_render)}")
    print(f"  Jinja2, compile + render       {fmt(jinja_compile_render)}")
    r1 = jinja_render / ours
    r2 = jinja_compile_render / ours
    print(f"  ratio vs Jinja2 render:          {r1:8.1f}x")
    print(f"  ratio vs Jinja2 compile+render:  {r2:8.1f}x")

    print("growth (ours, compile + render; per-unit cost should stay flat):")
    for label, kwargs in (("template size", "template_repeats"), ("loop length", "list_repeats")):
        base = None
        for scale in (1, 10, 100):
            ns = ours_ns(binary, template_path, vars_path, args.seconds, **{kwargs: scale})
            base = base or ns
            print(f"  {label:13s} {scale:4d}x  {fmt(ns)}   {ns / base:7.1f}x the 1x cost  ({ns / scale / base:5.2f} per unit)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
