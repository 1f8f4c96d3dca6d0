"""`vantrel check` over a folder with one broken prompt file for every kind of failure the readers
and the construction produce: each problem at its exact path:line:column. The positions come
from the exception's data (a reader's line and column; a template's arm and line), never from
its prose, so a variant name that looks like part of a message is located too."""
import os
import shutil
import subprocess
import sys

import pytest

SCRIPT = shutil.which("vantrel", path=os.path.dirname(sys.executable))
pytestmark = pytest.mark.skipif(SCRIPT is None, reason="the vantrel console script is not installed")

NESTED = "[" * 200 + "]" * 200

FILES = {
    'compile_render.yaml': 'name: c\nrole: user\nbody: |\n  a\n  ' + '{% if x %}' * 300 + '\n'
        'variables:\n  x: {trusted: true, type: boolean}\n',
    'excluded_json.json': '{"name": "e", "role": "user", "body": "{% import \\"x\\" as y %}"}\n',
    'excluded_toml.toml': 'name = "e"\nrole = "user"\nbody = "fine"\n\n[variants.short]\nbody = """\none\n{% include "other" %}\n"""\n',
    'excluded_yaml.yaml': 'name: e\nrole: user\nbody: |\n  a\n  {% macro m() %}{% endmacro %}\n',
    'json_depth.json': '{"name": "a", "role": "user", "body": "x",\n "metadata": {"k": ' + NESTED + '}}\n',
    'json_empty_name.json': '{"name": "",\n "role": "user", "body": "x"}\n',
    'json_eof.json': '{"name": "a",\n "role": "us',
    'json_missing.json': '{"name": "a", "role": "user"}\n',
    'json_role.json': '{"name": "a",\n "role": "tool", "body": "x"}\n',
    'json_syntax.json': '{"name": "a",\n "role": "user",,\n "body": "x"}\n',
    'json_type.json': '{"name": "a", "role": "user",\n "body": 5}\n',
    'json_unknown_field.json': '{"name": "a", "role": "user", "body": "x",\n  "colour": 1}\n',
    'json_variable_type.json': '{"name": "a", "role": "user", "body": "{{ v }}",\n "variables": {"v": {"trusted": true, "type": "blob"}}}\n',
    'lint.json': '{"name": "l", "role": "user", "body": "Hi {{ who }}",\n'
        ' "variables": {"who": {"trusted": false, "type": "string"}}}\n',
    'lint.toml': 'name = "l"\nrole = "user"\nbody = "Hi {{ who }}"\n\n[variables.who]\ntrusted = false\ntype = "string"\n',
    'lint.yaml': "name: l\nrole: user\nbody: 'Hi {{ who }}'\nvariables:\n  who: {trusted: false, type: string}\n",
    'not_utf8.yaml': b'name: a\nrole: user\nbody: \xff\n',
    'parse_json_escaped.json': '{"name": "j", "role": "user",\n "body": "Hi\\n{{ who"}\n',
    'parse_toml_basic.toml': 'name = "p"\nrole = "user"\nbody = "a\\n{% for %}"\n',
    'parse_toml_multiline.toml': 'name = "p"\nrole = "user"\nbody = """first\nsecond {{ 1 +\n"""\n',
    'parse_yaml_literal.yaml': 'name: parse\nrole: system\nbody: |\n  line one\n  {% if x %}\n    open\nvariables:\n'
        '  x: {trusted: true, type: boolean}\n',
    'parse_yaml_plain.yaml': "name: p\nrole: user\nbody: '{{ x'\n",
    'parse_yaml_variant.yaml': 'name: p\nrole: user\nbody: ok\nvariants:\n  short:\n    body: "a\\n{{ }}"\n',
    'reserved_default.yaml': 'name: r\nrole: user\nbody: x\nvariants:\n  default:\n    body: y\n',
    'toml_control.toml': 'name = "a"\nrole = "user"\nbody = "x\x01"\n',
    'toml_depth.toml': 'name = "a"\nrole = "user"\nbody = "x"\n[metadata]\nk = ' + NESTED + '\n',
    'toml_dup.toml': 'name = "a"\nrole = "user"\nname = "b"\nbody = "x"\n',
    'toml_metadata_type.toml': 'name = "a"\nrole = "user"\nbody = "x"\nmetadata = 5\n',
    'toml_missing.toml': 'name = "a"\nrole = "user"\n',
    'toml_stray.toml': 'name = "a"\nrole = "user"\nbody = "x" y\n',
    'toml_syntax.toml': 'name = "a"\nrole = "user"\nbody = x\n',
    'toml_type.toml': 'name = "a"\nrole = "user"\nbody = "x"\n\n[variables.v]\ntrusted = "no"\ntype = "string"\n',
    'toml_unknown_field.toml': 'name = "a"\nrole = "user"\nbody = "x"\ncolour = "red"\n',
    'undeclared.yaml': "name: u\nrole: user\nbody: '{{ zz }}'\n",
    'undeclared_variant.json': '{"name": "u", "role": "user", "body": "x",\n "variants": {"v1": {"body": "{{ qq }}"}}}\n',
    'weird_undeclared.yaml': 'name: w\nrole: user\nbody: ok\nvariants:\n  "v`) z":\n    body: "{{ qq }}"\n',
    'weird_variant.yaml': 'name: w\nrole: user\nbody: ok\nvariants:\n  "x`: y":\n    body: "a\\n{{ }}"\n',
    'yaml_aliases.yaml': 'name: a\nrole: user\nbody: x\nmetadata:\n  a: &a [1,1,1,1,1,1,1,1,1]\n'
        '  b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\n  c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\n'
        '  d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\n  e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\n'
        '  f: &f [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n  g: &g [*f,*f,*f,*f,*f,*f,*f,*f,*f]\n',
    'yaml_anchor.yaml': 'name: a\nrole: user\nbody: *nope\n',
    'yaml_context.yaml': 'name: a\nrole: user\nbody: "x\nvariables: {}\n',
    'yaml_depth.yaml': 'name: a\nrole: user\nbody: x\nmetadata:\n  k: ' + NESTED + '\n',
    'yaml_empty.yaml': '# nothing\n',
    'yaml_mapping_values.yaml': 'name: a\nrole: user: x\nbody: x\n',
    'yaml_missing.yaml': 'name: a\nrole: user\n',
    'yaml_nested.yaml': "name: a\nrole: user\nbody: '{{ v }}'\nvariables:\n  v:\n    trusted: maybe\n    type: string\n",
    'yaml_not_map.yaml': '- a\n- b\n',
    'yaml_reader_error.yaml': 'name: a\nrole: user\nbody: "x\x01"\n',
    'yaml_syntax.yaml': 'name: a\nrole: user\nbody: x\n  bad: [1\n',
    'yaml_tag.yaml': 'name: a\nrole: user\nbody: !!str x\n',
    'yaml_two_docs.yaml': 'name: a\nrole: user\nbody: x\n---\nname: b\n',
    'yaml_unknown_field.yaml': 'name: a\nrole: user\nbody: x\ncolour: red\n',
}

EXPECTED = [
    'compile_render.yaml:5:3: parse: template parse error: syntax error: template nested too deeply (variant `default`, template line 2)',
    'excluded_json.json:1:40: excluded_feature: template uses an excluded feature: excluded statement `import` (variant `default`, template line 1)',
    'excluded_toml.toml:8:1: excluded_feature: template uses an excluded feature: excluded statement `include` (variant `short`, template line 2)',
    'excluded_yaml.yaml:5:3: excluded_feature: template uses an excluded feature: excluded statement `macro` (variant `default`, template line 2)',
    'json_depth.json:2:145: load: recursion limit exceeded',
    'json_empty_name.json:1:11: load: shorter than 1 characters',
    'json_eof.json:2:12: load: EOF while parsing a string',
    'json_missing.json:1:29: load: missing field `body`',
    'json_role.json:2:15: load: unknown variant `tool`, expected one of `system`, `user`, `assistant`',
    'json_syntax.json:2:17: load: key must be a string',
    'json_type.json:2:10: load: invalid type: integer `5`, expected a string',
    'json_unknown_field.json:2:10: load: unknown field `colour`, expected one of `body`, `metadata`, `name`, `output_model`, `role`, `variables`, `variants`',
    'json_variable_type.json:2:53: load: data did not match any variant of untagged enum PromptVariableType',
    "lint.json:2:16: untrusted_without_guard: field `who` is declared untrusted (`trusted: false`) but the prompt configures no guard (add a `guard` key under the prompt's `metadata`)",
    "lint.toml:5:1: untrusted_without_guard: field `who` is declared untrusted (`trusted: false`) but the prompt configures no guard (add a `guard` key under the prompt's `metadata`)",
    "lint.yaml:5:3: untrusted_without_guard: field `who` is declared untrusted (`trusted: false`) but the prompt configures no guard (add a `guard` key under the prompt's `metadata`)",
    'not_utf8.yaml: load_io: not UTF-8 text (byte 25)',
    "parse_json_escaped.json:2:15: parse: template parse error: syntax error: unexpected end of template, expected 'end of print statement' (variant `default`, template line 2)",
    "parse_toml_basic.toml:3:12: parse: template parse error: syntax error: expected an expression, got 'end of statement block' (variant `default`, template line 2)",
    'parse_toml_multiline.toml:4:1: parse: template parse error: syntax error: unexpected end of template (variant `default`, template line 2)',
    "parse_yaml_literal.yaml:6:3: parse: template parse error: syntax error: unexpected end of template, expected 'elif', 'else' or 'endif' (variant `default`, template line 3)",
    "parse_yaml_plain.yaml:3:8: parse: template parse error: syntax error: unexpected end of template, expected 'end of print statement' (variant `default`, template line 1)",
    "parse_yaml_variant.yaml:6:15: parse: template parse error: syntax error: expected an expression, got 'end of print statement' (variant `short`, template line 2)",
    'reserved_default.yaml: undefined_variable: variant `default` uses the reserved name for the root body; rename it or move its body to the root',
    'toml_control.toml:3:10: load: Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited',
    'toml_depth.toml:5:132: load: recursion limit exceeded',
    "toml_dup.toml:3:8: load: Error while parsing key-value pair: cannot redefine existing string 'name'",
    'toml_metadata_type.toml:4:12: load: invalid type: integer `5`, expected a map',
    'toml_missing.toml:1:1: load: missing field `body`',
    "toml_stray.toml:3:12: load: Error while parsing key-value pair: expected a comment or whitespace, saw 'y'",
    'toml_syntax.toml:3:8: load: Error while parsing value: could not determine value type',
    'toml_type.toml:6:11: load: invalid type: string "no", expected a boolean',
    'toml_unknown_field.toml:4:1: load: unknown field `colour`, expected one of `body`, `metadata`, `name`, `output_model`, `role`, `variables`, `variants`',
    "undeclared.yaml:3:8: undefined_variable: template references undeclared variable `zz` (variant `default`); add it to the prompt's `variables`",
    "undeclared_variant.json:2:31: undefined_variable: template references undeclared variable `qq` (variant `v1`); add it to the prompt's `variables`",
    "weird_undeclared.yaml:6:12: undefined_variable: template references undeclared variable `qq` (variant `v`) z`); add it to the prompt's `variables`",
    "weird_variant.yaml:6:15: parse: template parse error: syntax error: expected an expression, got 'end of print statement' (variant `x`: y`, template line 2)",
    'yaml_aliases.yaml: load: repetition limit exceeded',
    'yaml_anchor.yaml:3:7: load: unknown anchor',
    'yaml_context.yaml:3:7: load: found unexpected end of stream at line 5 column 1, while scanning a quoted scalar',
    'yaml_depth.yaml:5:132: load: recursion limit exceeded',
    'yaml_empty.yaml: load: EOF while parsing a value',
    'yaml_mapping_values.yaml:2:11: load: mapping values are not allowed in this context',
    'yaml_missing.yaml:1:1: load: missing field `body`',
    'yaml_nested.yaml:6:14: load: variables.v.trusted: invalid type: string "maybe", expected a boolean',
    'yaml_not_map.yaml:1:1: load: invalid type: sequence, expected struct PromptDefinition',
    'yaml_reader_error.yaml: load: control characters are not allowed at position 27',
    'yaml_syntax.yaml:4:6: load: mapping values are not allowed in this context',
    'yaml_tag.yaml:3:7: load: explicit tag `tag:yaml.org,2002:str` is not supported',
    'yaml_two_docs.yaml: load: deserializing from YAML containing more than one document is not supported',
    'yaml_unknown_field.yaml:4:1: load: unknown field `colour`, expected one of `body`, `metadata`, `name`, `output_model`, `role`, `variables`, `variants`',
]


def test_every_failure_kind_at_its_position(tmp_path):
    for name, content in FILES.items():
        (tmp_path / name).write_bytes(content if isinstance(content, bytes) else content.encode())
    done = subprocess.run([SCRIPT, "check", "."], capture_output=True, text=True, cwd=tmp_path)
    lines = [line.removeprefix("./") for line in done.stdout.splitlines()]
    assert lines[:-1] == EXPECTED, done.stdout + done.stderr
    assert lines[-1] == f"{len(FILES)} problem(s) in {len(FILES)} of {len(FILES)} prompt file(s)"
    assert done.returncode == 1
