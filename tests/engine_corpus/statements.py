from . import case

PEOPLE = [{"name": "Ada", "age": 36}, {"name": "bob", "age": 25}, {"name": "Cy", "age": 41}]

CASES = [
    # if / elif / else
    case("if-true", "{% if x %}yes{% endif %}", {"x": 1}),
    case("if-false", "{% if x %}yes{% else %}no{% endif %}", {"x": 0}),
    case("if-elif", "{% if x == 1 %}a{% elif x == 2 %}b{% elif x == 3 %}c{% else %}d{% endif %}", {"x": 3}),
    case("if-elif-else", "{% if x == 1 %}a{% elif x == 2 %}b{% else %}d{% endif %}", {"x": 9}),
    case("if-nested", "{% if a %}{% if b %}ab{% else %}a{% endif %}{% endif %}", {"a": True, "b": False}),
    case("if-empty-containers", "{% if [] %}1{% endif %}{% if {} %}2{% endif %}{% if '' %}3{% endif %}{% if 0.0 %}4{% endif %}|"),
    case("if-undefined-fails", "{% if missing %}x{% endif %}"),
    # for
    case("for-basic", "{% for x in xs %}{{ x }},{% endfor %}", {"xs": [1, 2, 3]}),
    case("for-else-empty", "{% for x in xs %}{{ x }}{% else %}empty{% endfor %}", {"xs": []}),
    case("for-else-nonempty", "{% for x in xs %}{{ x }}{% else %}empty{% endfor %}", {"xs": [1]}),
    case("for-filter", "{% for x in xs if x is odd %}{{ x }}{% endfor %}", {"xs": [1, 2, 3, 4, 5]}),
    case("for-filter-loop-index", "{% for x in xs if x > 2 %}{{ loop.index }}/{{ loop.length }} {% endfor %}", {"xs": [1, 2, 3, 4, 5]}),
    case("for-unpack", "{% for a, b in pairs %}{{ a }}={{ b }};{% endfor %}", {"pairs": [["x", 1], ["y", 2]]}),
    case("for-unpack-items", "{% for k, v in d.items() %}{{ k }}:{{ v }} {% endfor %}", {"d": {"b": 2, "a": 1}}),
    case("for-map-keys", "{% for k in d %}{{ k }}{% endfor %}", {"d": {"z": 1, "a": 2, "m": 3}}),
    case("for-string", "{% for c in 'héllo' %}[{{ c }}]{% endfor %}"),
    case("for-nested", "{% for row in rows %}{% for c in row %}{{ c }}{% endfor %};{% endfor %}", {"rows": [[1, 2], [3]]}),
    case("for-range", "{% for i in range(3) %}{{ i }}{% endfor %}"),
    case("for-range-step", "{% for i in range(10, 0, -3) %}{{ i }} {% endfor %}"),
    case("for-attr", "{% for p in people %}{{ p.name }}({{ p['age'] }}) {% endfor %}", {"people": PEOPLE}),
    case("for-recursive",
         "{% for n in tree recursive %}<{{ n.name }}{% if n.children %}:{{ loop(n.children) }}{% endif %}>{% endfor %}",
         {"tree": [{"name": "a", "children": [{"name": "b", "children": []}, {"name": "c", "children": [{"name": "d", "children": []}]}]}, {"name": "e", "children": []}]}),
    case("for-recursive-depth",
         "{% for n in tree recursive %}{{ loop.depth }}{{ loop.depth0 }}{{ n.name }}{% if n.kids %}{{ loop(n.kids) }}{% endif %}{% endfor %}",
         {"tree": [{"name": "a", "kids": [{"name": "b", "kids": [{"name": "c"}]}]}]}),
    case("for-scope-no-leak", "{% set x = 1 %}{% for i in [1, 2] %}{% set x = i %}{% endfor %}{{ x }}"),
    case("for-target-no-leak", "{% for item in [1] %}{% endfor %}{{ item is defined }}"),
    case("for-undefined-fails", "{% for x in missing %}{% endfor %}"),
    # set
    case("set-simple", "{% set x = 4 %}{{ x * 2 }}"),
    case("set-tuple", "{% set a, b = 1, 2 %}{{ a }}{{ b }}"),
    case("set-block", "{% set body %}Hi {{ name }}!{% endset %}[{{ body }}]", {"name": "Ada"}),
    case("set-block-filter", "{% set body | upper %}hi {{ name }}{% endset %}{{ body }}", {"name": "ada"}),
    case("set-in-if-leaks", "{% if true %}{% set x = 'in' %}{% endif %}{{ x }}"),
    case("set-namespace", "{% set ns = namespace(count=0) %}{% for i in range(4) %}{% set ns.count = ns.count + i %}{% endfor %}{{ ns.count }}"),
    case("set-namespace-found", "{% set ns = namespace(found=false) %}{% for x in xs %}{% if x == 3 %}{% set ns.found = true %}{% endif %}{% endfor %}{{ 'yes' if ns.found else 'no' }}", {"xs": [1, 3]}),
    case("set-overrides-context", "{{ x }}{% set x = 2 %}{{ x }}", {"x": 1}),
    # with
    case("with-basic", "{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}"),
    case("with-scope", "{% set a = 'out' %}{% with a = 'in' %}{{ a }}{% endwith %}{{ a }}"),
    case("with-set-inside", "{% with %}{% set y = 5 %}{{ y }}{% endwith %}{{ y is defined }}"),
    # filter blocks
    case("filter-block", "{% filter upper %}hello {{ name }}{% endfilter %}", {"name": "ada"}),
    case("filter-block-args", "{% filter replace('a', 'o') %}banana{% endfilter %}"),
    case("filter-block-chain", "{% filter trim | upper %}  x y  {% endfilter %}"),
    # autoescape, do, raw
    case("autoescape-false", "{% autoescape false %}{{ '<b>' }}{% endautoescape %}"),
    case("do-method", "{% set ns = namespace(a=1) %}{% do ns.a %}{{ ns.a }}"),
    case("do-expression", "{% do [1, 2].index(2) %}ok"),
    case("raw", "{% raw %}{{ not evaluated }}{% if %}{% endraw %}"),
    case("raw-ws", "{% raw -%}  {{ x }}  {%- endraw %}"),
    # comments and whitespace control
    case("comment", "a{# a comment {{ x }} #}b"),
    case("comment-ws", "a  {#- c -#}  b"),
    case("ws-expr", "a  {{- 1 -}}  b"),
    case("ws-block", "<ul>\n  {%- for x in [1, 2] %}\n  <li>{{ x }}</li>\n  {%- endfor %}\n</ul>"),
    case("ws-block-trailing", "{% if true -%}\n   yes\n{%- endif %}"),
    case("trailing-newline-dropped", "line\n"),
    case("two-trailing-newlines", "line\n\n"),
    case("crlf-trailing", "line\r\n"),
    case("newlines-kept", "a\n{% if true %}\nb\n{% endif %}\nc"),
    # excluded statements: refused when parsing, whatever Jinja2 makes of them
    # Jinja2 parses these and fails only at render, for want of a template loader.
    case("excluded-include", "{% include 'x.html' %}", error="syntax error"),
    case("excluded-extends", "{% extends 'base.html' %}", error="syntax error"),
    case("excluded-import", "{% import 'x' as x %}", error="syntax error"),
    # Jinja2 parses it and fails only at render, on the undefined callee.
    case("excluded-call", "{% call x() %}y{% endcall %}", error="syntax error"),
    # Jinja2 renders macros and blocks; this engine leaves them out.
    case("excluded-macro", "{% macro m() %}x{% endmacro %}{{ m() }}", refused="syntax error"),
    case("excluded-block", "{% block b %}x{% endblock %}", refused="syntax error"),
    # Jinja2 too refuses these without its loop-controls extension, which stays off.
    case("excluded-break", "{% for x in [1] %}{% break %}{% endfor %}"),
    case("excluded-continue", "{% for x in [1] %}{% continue %}{% endfor %}"),
    # syntax errors
    case("syntax-unclosed-expr", "{{ x"),
    case("syntax-unclosed-block", "{% if x %}"),
    case("syntax-stray-end", "{% endif %}"),
    case("syntax-bad-token", "{{ 1 + }}"),
    case("syntax-unclosed-string", "{{ 'abc }}"),
    case("syntax-unclosed-comment", "{# abc"),
]
