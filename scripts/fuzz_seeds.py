"""Writes the seed corpus of every fuzz target from the project's own material: the
templates of the differential corpus (tests/engine_corpus), the reference workload
(bench/workload) and a set of definitions in the three notations. Each seed is one
file named by the SHA-1 of its bytes, as libFuzzer names what it keeps.

    .venv/bin/python scripts/fuzz_seeds.py

Run it after changing the corpus or the workload; the corpora it writes are
committed. Definitions meant to be valid are checked with the installed module
first, so a seed that stopped being accepted is reported instead of shipped.
"""
from __future__ import annotations

import hashlib
import json
import shutil
import sys
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "bench" / "workload"))

from engine_corpus import all_cases  # noqa: E402

WORKLOAD = ROOT / "bench" / "workload"

TARGETS = {
    "template_fuzz": ROOT / "engine/fuzz/corpus/template_fuzz",
    "guarded_render": ROOT / "core/fuzz/corpus/guarded_render",
    "rewrite": ROOT / "core/fuzz/corpus/rewrite",
    "rewrite_equivalence": ROOT / "core/fuzz/corpus/rewrite_equivalence",
    "json_fuzz": ROOT / "library/fuzz/corpus/json_fuzz",
    "yaml_fuzz": ROOT / "library/fuzz/corpus/yaml_fuzz",
    "toml_fuzz": ROOT / "library/fuzz/corpus/toml_fuzz",
}

# Expression tags around the two variables of the guarded-render target: `user`
# (untrusted) and `n` (trusted), in the forms the guard rewrite must see through.
GUARD_TEMPLATES = [
    "Hello {{ user }}!",
    "{{ user }}{{ n }}",
    "{{user}}",
    "{{- user -}}",
    "{{ user | upper }}",
    "{{ user | lower | trim }}",
    "{{ user ~ n }}",
    "{{ n ~ user }}",
    "{{ user + 'x' }}",
    "{{ [user, n] }}",
    "{{ {'k': user } }}",
    "{{ {'k': user} }}",
    "{{ (user, n) }}",
    "{{ user[0] }}",
    "{{ user[1:] }}",
    "{{ user.upper() }}",
    "{{ user if n else 'none' }}",
    "{{ 'a' if n > 2 else user }}",
    "{{ user | replace('<', '') }}",
    "{{ user | default('x') }}",
    "{{ user | join(',') }}",
    "{{ user | list | join }}",
    "{{ user | e }}",
    "{{ user | safe }}",
    "{{ user | string | reverse }}",
    "{{ user | truncate(5) }}",
    "{{ user | wordwrap(3) }}",
    "{{ user | format }}",
    "{{ '%s' | format(user) }}",
    "{{ user is string }}",
    "{{ user == 'x' }}",
    "{{ user in 'abc' }}",
    "{{ n * 2 }}{{ user }}",
    "{{ 'user' }} {{ \"user\" }} {{ user }}",
    "{# {{ user }} #}{{ user }}",
    "{{ user }}{{ user }}{{ user }}",
    "a {{ user\n}} b",
    "{{ user|upper|lower }}",
    "{{ users }} {{ user_ }} {{ _user }} {{ user }}",
    "{{ user.x }}",
    "{{ user['x'] }}",
    "{{ user | map('upper') | list }}",
    "{{ range(n) | list }}{{ user }}",
    "{{ 'x' ~ user ~ 'y' }}",
    "{{ user }}\n{{ n }}\n",
    "{{ user|center(20) }}",
    "{{ user|indent(2) }}",
    "{{ user|title }}",
    "{{ user|capitalize }}",
    "{{ user|length }}",
    "{{ user|count }}",
    "{{ user|first }}{{ user|last }}",
    "{{ user|tojson }}",
    "{{ user|urlencode }}",
    "{{ user|striptags }}",
]

# Sources with the shapes the rewrite reads: tags, strings, comments, raw blocks and
# names that only look like an untrusted one.
REWRITE_EXTRA = [
    "",
    "plain text without tags",
    "{{ question }}",
    "{{ a }}{{ x }}{{ user }}",
    "{{ 'a' }}{{ \"x\" }}",
    "{{ a.b }}{{ x[0] }}",
    "{{ a | x }}",
    "{% raw %}{{ user }}{% endraw %}{{ user }}",
    "{# {{ a }} #}{{ a }}",
    "{{ 'it\\'s' ~ a }}",
    "{{ a\u3000}}",
    "{{\u00a0user }}",
    "{{ u.x }}{{ a b }}",
    "{{ {'{{': a} }}",
    "{{ a }} }} {{ {{ x }}",
    "{{",
    "}}",
    "{{ user",
    "{%- if a -%}{{ a }}{%- endif -%}",
]

JSON_VALUES = [
    "null", "true", "false", "0", "-0", "1e400", "-1.5E-3", "123456789012345678901234567890",
    "\"\"", "\"\\u00e9\\ud83d\\ude00\\n\\t\\\"\"", "[]", "{}", "[1, [2, [3, [4]]]]",
    "{\"a\": {\"b\": [null, true, 1.0, \"x\"]}}", "{\"a\": 1, \"a\": 2}", " \t\n[ 1 ,2 ] ",
]


def arm_templates() -> list[str]:
    return [c["template"] for c in all_cases()]


def definitions() -> list[dict]:
    """Definitions that every reader must accept, from small to the reference one."""
    import workload

    full = {
        "name": "brief",
        "role": "assistant",
        "body": "Summary for {{ who }}: {{ items | join(', ') }}{% if n > 1 %} ({{ n }}){% endif %}",
        "variables": {
            "who": {"trusted": False, "type": "string", "description": "reader's name"},
            "items": {"trusted": True, "type": ["array", "null"]},
            "n": {"trusted": True, "type": "integer", "validation_required": True},
        },
        "variants": {
            "short": {"body": "{{ who }}", "metadata": {"tone": "terse"}},
            "empty": {"body": ""},
        },
        "output_model": "pkg.models:Summary",
        "metadata": {"guard": True, "owner": "docs", "tags": ["a", "b"], "weight": 1.5, "nested": {"k": None}},
    }
    return [
        {"name": "p", "role": "user", "body": "hi"},
        {"name": "greet", "role": "system", "body": "Hello {{ user }}!",
         "variables": {"user": {"trusted": False, "type": "string"}}},
        {"name": "unicode \u00e9", "role": "user", "body": "\u00e9\u4e2d\U0001f600 {{ x }}",
         "variables": {"x": {"trusted": True, "type": ["string", "integer", "number", "boolean", "object", "null"]}}},
        full,
        workload.DEFINITION,
    ]


def toml_string(s: str) -> str:
    return json.dumps(s, ensure_ascii=False)


def toml_value(v) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return toml_string(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{toml_string(k)} = {toml_value(x)}" for k, x in v.items()) + " }"
    raise TypeError(v)


def drop_nulls(v):
    """TOML has no null: null-valued metadata entries are left out."""
    if isinstance(v, dict):
        return {k: drop_nulls(x) for k, x in v.items() if x is not None}
    if isinstance(v, list):
        return [drop_nulls(x) for x in v]
    return v


def to_toml(d: dict) -> str:
    d = drop_nulls(d)
    lines = []
    for key in ("name", "role", "output_model"):
        if key in d:
            lines.append(f"{key} = {toml_string(d[key])}")
    if "\n" in d["body"]:
        lines.append("body = '''\n" + d["body"] + "'''")
    else:
        lines.append(f"body = {toml_string(d['body'])}")
    if "metadata" in d:
        lines.append("\n[metadata]")
        lines += [f"{toml_string(k)} = {toml_value(v)}" for k, v in d["metadata"].items()]
    for name, var in d.get("variables", {}).items():
        lines.append(f"\n[variables.{toml_string(name)}]")
        lines += [f"{k} = {toml_value(v)}" for k, v in var.items()]
    for name, variant in d.get("variants", {}).items():
        lines.append(f"\n[variants.{toml_string(name)}]")
        lines += [f"{k} = {toml_value(v)}" for k, v in variant.items()]
    return "\n".join(lines) + "\n"


HANDWRITTEN_YAML = [
    # Anchors and aliases are copies; `<<` is an ordinary key, so it is refused as a field.
    "name: a\nrole: user\nbody: '{{ x }}{{ y }}'\nvariables:\n  x: &v {trusted: false, type: string}\n  y: *v\n",
    "name: a\nrole: user\nbody: b\nmetadata:\n  base: &b {k: 1, l: [1, 2]}\n  copy: *b\n  <<: *b\n",
    "name: a\nrole: user\nbody: |\n  line one {{ x }}\n  line two\nvariables:\n  x: {trusted: true, type: [string, 'null']}\n",
    "name: a\nrole: user\nbody: >-\n  folded\n  text\n",
    "---\nname: a\nrole: user\nbody: b\n...\n",
    "name: a\nrole: user\nbody: !!str 5\n",
    "name: a\nrole: user\nbody: b\n---\nname: c\n",
    "{name: a, role: user, body: \"q\\u00e9\\n\", metadata: {n: 0x1f, o: 0o17, f: .inf, z: ~, d: 2001-12-14}}\n",
    "name: a\nrole: user\nbody: b\nvariables:\n  t: {trusted: yes, type: string}\n",
    "name: a\nrole: user\nbody: [b]\n",
    "- a\n- user\n- b\n",
    "name: a\nrole: user\nbody: 'x'\nvariants:\n  v:\n    body: \"{{ y }}\"\n",
    "key: [unclosed\n",
    "a:\n\tb: tab\n",
    "\xef\xbb\xbfname: a\nrole: user\nbody: b\n",
]

HANDWRITTEN_TOML = [
    "name = \"a\"\nrole = \"user\"\nbody = \"b\"\nvariables.x = { trusted = false, type = \"string\" }\n",
    "name = \"a\"\nrole = \"user\"\nbody = \"\"\"\nmulti {{ x }}\n\"\"\"\n[variables]\nx = [\"a reader\", false, \"string\", false]\n",
    "name = 'a'\nrole = 'user'\nbody = 'b'\n[metadata]\nwhen = 1979-05-27T07:32:00-08:00\nday = 1979-05-27\nat = 07:32:00\nlocal = 1979-05-27T07:32:00\n",
    "name = \"a\"\nrole = \"user\"\nbody = \"b\"\n[metadata]\nn = 0xDEAD_BEEF\nf = 6.626e-34\ni = inf\nnan = nan\narr = [1, \"two\", { three = 3 }]\n",
    "name = \"a\"\nrole = \"user\"\nbody = \"b\"\n[variants.v]\nbody = \"{{ y }}\"\n[variants.v.metadata]\nk = \"v\"\n[variables.y]\ntrusted = true\ntype = [\"string\", \"null\"]\n",
    "name = \"a\"\nrole = \"user\"\nbody = \"b\"\n[[metadata.list]]\nk = 1\n[[metadata.list]]\nk = 2\n",
    "name = \"a\"\nrole = \"user\"\nbody = \"b\"\nmetadata = { x = { y = { z = [] } } }\n",
    "name = \"a\"\nname = \"b\"\n",
    "[table\nkey = 1\n",
    "key = \"\\uD800\"\n",
    "caf\u00e9 = 1\n",
    "a.b.c = 1\na.b.d = 2\n\"quoted key\" = 'literal \\ text'\n",
]


def write_corpus(name: str, items) -> int:
    folder = TARGETS[name]
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    seen = set()
    for item in items:
        data = item.encode("utf-8", "surrogatepass") if isinstance(item, str) else item
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen:
            continue
        seen.add(digest)
        (folder / digest).write_bytes(data)
    return len(seen)


def check_accepted(texts: list[str], load, names: set[str]) -> None:
    import typing

    import pydantic

    # Variables that demand validation need a validators model that has them.
    model = pydantic.create_model("Seed", **{n: (typing.Any, None) for n in names})
    for text in texts:
        try:
            load(text, validators=model)
        except Exception as exc:  # noqa: BLE001 - reported with the text that failed
            raise SystemExit(f"seed definition rejected ({exc}):\n{text}")


def main() -> int:
    import vantrel

    reference_template = (WORKLOAD / "template.j2").read_text(encoding="utf-8")
    templates = arm_templates() + [reference_template]
    defs = definitions()

    json_defs = [json.dumps(d, ensure_ascii=False, indent=1) for d in defs]
    json_defs += [json.dumps(d) for d in defs[:2]]
    # The array form: a record as its field values in declaration order.
    json_defs.append(json.dumps(["{{ v }}", {"k": 1}, "n", "M", "user",
                                 {"v": [None, True, "string"]}, {"w": ["{{ v }}"]}]))
    json_defs.append((WORKLOAD / "definition.json").read_text(encoding="utf-8"))
    yaml_defs = [yaml.safe_dump(d, allow_unicode=True, sort_keys=False) for d in defs]
    yaml_defs += [yaml.safe_dump(d, default_flow_style=True, width=4096) for d in defs[:3]]
    yaml_defs.append((WORKLOAD / "definition.yaml").read_text(encoding="utf-8"))
    toml_defs = [to_toml(d) for d in defs]
    toml_defs.append((WORKLOAD / "definition.toml").read_text(encoding="utf-8"))

    names = {n for d in defs for n in d.get("variables", {})}
    check_accepted(json_defs, vantrel.Prompt.from_json, names)
    check_accepted(yaml_defs, vantrel.Prompt.from_yaml, names)
    check_accepted(toml_defs, vantrel.Prompt.from_toml, names)

    counts = {
        "template_fuzz": write_corpus("template_fuzz", templates),
        "guarded_render": write_corpus("guarded_render", GUARD_TEMPLATES + [t for t in templates if len(t) <= 4096]),
        "rewrite": write_corpus("rewrite", REWRITE_EXTRA + GUARD_TEMPLATES + templates),
        # First byte: one of the fixed untrusted sets, or (the last choice) a set
        # read from the input, names split by \x01 up to a \x00.
        "rewrite_equivalence": write_corpus(
            "rewrite_equivalence",
            [bytes([i % 6]) + t.encode() for i, t in enumerate(REWRITE_EXTRA + GUARD_TEMPLATES + [reference_template])]
            + [b"\x06user\x01a\x01q\x00" + t.encode() for t in REWRITE_EXTRA[:8]]
            + [b"\x06\x00{{ x }}", b"\x06\xe3\x80\x80user\x01\xc2\xa0\x00{{\xe3\x80\x80user }}"]),
        "json_fuzz": write_corpus("json_fuzz", json_defs + JSON_VALUES),
        "yaml_fuzz": write_corpus("yaml_fuzz", yaml_defs + HANDWRITTEN_YAML),
        "toml_fuzz": write_corpus("toml_fuzz", toml_defs + HANDWRITTEN_TOML),
    }
    for name, n in counts.items():
        print(f"{TARGETS[name].relative_to(ROOT)}: {n} seeds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
