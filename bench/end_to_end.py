"""End-to-end benchmark on the reference workload (bench/workload), in one process.

  render     Prompt.render(instance)            vs (a) the Pydantic floor every
             validate-then-render pays: model_dump(mode="json"), model_validate,
             model_dump(mode="json");  and (b) the pure-Python peer: the same
             validation, then Jinja2 (cached compiled template, StrictUndefined)
             and hashlib for both digests.
  load       Prompt.from_yaml(definition.yaml)  vs yaml.safe_load + Jinja2 parse
             + meta.find_undeclared_variables of every arm.

Targets: render <= 1.3x the floor and >= 3.5x faster than the peer; load >= 50x
faster than the peer.

    python bench/end_to_end.py [--workload DIR] [--repeat N]
"""
import argparse
import hashlib
import os
import sys
import time


# CPU time of this thread: other processes competing for the cores do not inflate it.
clock = time.thread_time


def calibrate(fn, min_time=0.05):
    """Calls per timed batch so that a batch lasts at least `min_time`."""
    number = 1
    while True:
        start = clock()
        for _ in range(number):
            fn()
        if clock() - start >= min_time:
            return number
        number *= 2


def best_per_call(fns, repeat):
    """Best per-call time in seconds of each function. The functions are timed in
    interleaved rounds, so a burst of load on the machine hits all of them alike."""
    numbers = [calibrate(fn) for fn in fns]
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, (fn, number) in enumerate(zip(fns, numbers)):
            start = clock()
            for _ in range(number):
                fn()
            best[i] = min(best[i], (clock() - start) / number)
    return best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--workload", default=os.path.join(here, "workload"))
    parser.add_argument("--repeat", type=int, default=15)
    args = parser.parse_args()
    bench_dir = args.workload
    sys.path.insert(0, bench_dir)

    import jinja2
    import jinja2.meta
    import yaml

    import workload
    import vantrel

    Vars = workload.Vars
    instance = workload.make_vars()
    prompt = vantrel.Prompt(workload.DEFINITION, validators=Vars)

    env = jinja2.Environment(undefined=jinja2.StrictUndefined)
    template = env.from_string(workload.BODY)

    def floor():
        dumped = instance.model_dump(mode="json")
        validated = Vars.model_validate(dumped)
        return validated.model_dump(mode="json")

    def peer():
        data = floor()
        text = template.render(**data)
        return (hashlib.sha256(workload.BODY.encode()).hexdigest(),
                hashlib.sha256(text.encode()).hexdigest(), text)

    def ours():
        return prompt.render(instance)

    # Same work, same answer: the peer's text and digests match ours.
    result = ours()
    peer_template_hash, peer_render_hash, peer_text = peer()
    same_text = peer_text == result.text
    if result.template_hash != peer_template_hash:
        print("warning: template digests differ", file=sys.stderr)

    with open(os.path.join(bench_dir, "definition.yaml"), encoding="utf-8") as f:
        yaml_text = f.read()

    def load_ours():
        return vantrel.Prompt.from_yaml(yaml_text, validators=Vars)

    def load_peer():
        doc = yaml.safe_load(yaml_text)
        arms = [doc["body"]] + [v["body"] for v in doc.get("variants", {}).values()]
        names = set()
        for source in arms:
            names |= jinja2.meta.find_undeclared_variables(env.parse(source))
        missing = names - set(doc.get("variables", {}))
        if missing:
            raise ValueError(missing)
        return doc

    # Where our time goes: the same call with validation replaced by a stub model that
    # hands back the precomputed dump, on the real body and on a body that reads nothing.
    dump = floor()

    class Stub:
        value = dump

        @classmethod
        def model_validate(cls, data):
            return cls()

        def model_dump(self, *, mode):
            return self.value

    class EmptyStub(Stub):
        value = {}

    trivial = vantrel.Prompt(dict(workload.DEFINITION, body="x"), validators=Vars)
    (t_ours, t_floor, t_peer, t_marshal_kernel, t_marshal, t_binding) = best_per_call([
        ours, floor, peer,
        lambda: prompt.render(Stub, data={}),
        lambda: trivial.render(Stub, data={}),
        lambda: trivial.render(EmptyStub, data={}),
    ], args.repeat)
    t_load_ours, t_load_peer = best_per_call([load_ours, load_peer], args.repeat)

    us = lambda t: f"{t * 1e6:9.2f} us"
    print(f"render  vantrel            {us(t_ours)}")
    print(f"render  pydantic floor     {us(t_floor)}")
    print(f"render  jinja2 peer        {us(t_peer)}   (same text as ours: {same_text})")
    print(f"  of which: call + stub + empty render     {us(t_binding)}")
    print(f"            marshal of the dump            {us(t_marshal - t_binding)}")
    print(f"            kernel compile + render        {us(t_marshal_kernel - t_marshal)}")
    print(f"            validation (Pydantic)          {us(t_ours - t_marshal_kernel)}")
    print(f"load    vantrel from_yaml  {us(t_load_ours)}")
    print(f"load    yaml+jinja2 peer   {us(t_load_peer)}")
    print()
    print(f"render / floor = {t_ours / t_floor:.2f}x")
    print(f"peer / render  = {t_peer / t_ours:.2f}x")
    print(f"peer / load    = {t_load_peer / t_load_ours:.1f}x")


if __name__ == "__main__":
    main()
