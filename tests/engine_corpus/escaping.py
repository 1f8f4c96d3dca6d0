"""Safe strings, autoescape blocks, loop-body scoping, filesizeformat and urlize.

Values come from the context where Jinja2 would otherwise fold constant
expressions at compile time (its folding drops the safe mark of `~` joins).
"""

from . import case

S = {"s": "<a & b>", "t": "'q\"", "xs": ["<", 1, 2.5], "d": {"k": "&"}, "n": 3}

CASES = [
    # safe strings
    case("safe-escape-twice", "{{ s|e|e }}|{{ s|escape|e }}", S),
    case("safe-escape-keeps-safe", "{{ s|safe|e }}|{{ s|safe|escape }}", S),
    case("safe-forceescape", "{{ s|safe|forceescape }}|{{ s|forceescape }}|{{ 5|forceescape }}|{{ s|e|forceescape }}", S),
    case("safe-escaped-test",
         "{{ s is escaped }}{{ s|e is escaped }}{{ s|safe is escaped }}{{ s|forceescape is escaped }}"
         "{{ s|tojson is escaped }}{{ 5|safe is escaped }}{{ n is escaped }}{{ [s|safe] is escaped }}", S),
    case("safe-kept-by-string-filters",
         "{% set m = s|safe %}{{ m|upper is escaped }}{{ m|lower is escaped }}{{ m|trim is escaped }}"
         "{{ m|capitalize is escaped }}{{ m|center(20) is escaped }}{{ m|string is escaped }}"
         "{{ m|default('x') is escaped }}{{ m|reverse is escaped }}{{ m|indent is escaped }}"
         "{{ m|truncate(3, true) is escaped }}{{ (m * 2) is escaped }}", S),
    case("safe-lost-outside-autoescape",
         "{% set m = s|safe %}{{ m|title is escaped }}{{ m|striptags is escaped }}{{ m|wordwrap(3) is escaped }}"
         "{{ m|first is escaped }}{{ m|urlencode is escaped }}{{ m|replace('a', 'b') is escaped }}"
         "{{ [m]|join is escaped }}{{ (m ~ t) is escaped }}", S),
    case("safe-in-containers", "{% for x in [s|safe, s] %}{{ x is escaped }}{% endfor %}{{ {'k': s|safe}.k is escaped }}", S),
    case("safe-concat-outside-block", "{{ s|safe ~ t }}|{{ [s|safe, t]|join('&') }}", S),
    # Our documented difference: outside autoescape blocks `+` never escapes.
    case("safe-plus-outside-block", "{{ s|safe + t }}", S, ours="<a & b>'q\""),
    case("safe-tojson-plus-string", "{{ d|tojson + ' <end>' }}", S, ours='{"k": "\\u0026"} <end>'),
    # autoescape blocks
    case("autoescape-true", "{% autoescape true %}{{ s }}{% endautoescape %}", S),
    case("autoescape-five-characters", "{% autoescape true %}{{ q }}{% endautoescape %}", {"q": "'\"&<>x"}),
    case("autoescape-nested",
         "{% autoescape true %}{{ s }}{% autoescape false %}{{ s }}{% autoescape true %}{{ s }}{% endautoescape %}"
         "{% endautoescape %}{{ s }}{% endautoescape %}{{ s }}", S),
    case("autoescape-safe-values",
         "{% autoescape true %}{{ s|safe }}|{{ s|e }}|{{ s|tojson }}|{{ s|forceescape }}|{{ s|safe|string }}{% endautoescape %}", S),
    case("autoescape-non-strings",
         "{% autoescape true %}{{ n }}|{{ z }}|{{ xs }}|{{ d }}|{{ f }}|{{ yes }}|{{ [s|safe] }}{% endautoescape %}",
         {**S, "z": None, "f": 1.5, "yes": True}),
    case("autoescape-literals", "{% autoescape true %}{{ '<b>' }}{{ \"it's\" }}<i>{{ 1 }}</i>{% endautoescape %}"),
    case("autoescape-concat",
         "{% autoescape true %}{{ s ~ t }}|{{ s|safe ~ t }}|{{ s ~ t|safe ~ n }}|{{ s ~ xs ~ t|safe }}{% endautoescape %}", S),
    case("autoescape-plus", "{% autoescape true %}{{ s|safe + t }}|{{ t + s|safe }}|{{ s + t }}|{{ (s + t|safe) is escaped }}{% endautoescape %}", S),
    case("autoescape-multiply", "{% autoescape true %}{{ s|safe * 2 }}|{{ s * 2 }}{% endautoescape %}", S),
    case("autoescape-set-block",
         "{% autoescape true %}{% set b %}<p>{{ s }}</p>{% endset %}{{ b }}{{ b is escaped }}"
         "{% set c | upper %}<p>{{ s }}</p>{% endset %}{{ c }}{% endautoescape %}", S),
    case("autoescape-filter-block",
         "{% autoescape true %}{% filter upper %}<p>{{ s }}</p>{% endfilter %}|"
         "{% filter replace('p', '<') %}p{% endfilter %}|{% filter striptags %}&lt;b&gt;{% endfilter %}{% endautoescape %}", S),
    case("autoescape-variable-on", "{% autoescape on %}{{ s }}{% endautoescape %}", {"s": "<", "on": 1}),
    case("autoescape-variable-off", "{% autoescape on %}{{ s }}{% endautoescape %}", {"s": "<", "on": 0}),
    case("autoescape-undefined-value", "{% autoescape missing %}{{ s }}{% endautoescape %}", S),
    case("autoescape-appending-filters",
         "{% autoescape true %}{{ s|upper }}{{ s|lower }}{{ s|trim }}{{ s|truncate(5, true, '') }}{{ xs|join }}"
         "{{ '%s'|format(s) }}{% endautoescape %}", S),
    case("autoescape-join",
         "{% autoescape true %}{{ xs|join(', ') }}|{{ [s|safe, t]|join('&') }}|{{ [s, t]|join('<br>'|safe) }}"
         "|{{ [{'n': s}]|join(attribute='n') }}{% endautoescape %}", S),
    case("autoescape-replace",
         "{% autoescape true %}{{ s|replace('&', '+') }}|{{ s|safe|replace('&', '<') }}|{{ s|replace('a', '<'|safe) }}"
         "|{{ s|replace('&', 'x') }}|{{ s|replace('&'|safe, '<') }}|{{ s|safe|replace('&', '<') }}{% endautoescape %}", S),
    case("autoescape-format",
         "{% autoescape true %}{{ '%s!'|safe|format(t) }}|{{ '%s-%d'|safe % (s, n) }}|{{ '%(a)s'|safe|format(a=s) }}"
         "|{{ '%s'|format(s) }}{% endautoescape %}", S),
    case("autoescape-xmlattr", "{% autoescape true %}<a{{ {'t': t}|xmlattr }}>{{ ({'t': t}|xmlattr) is escaped }}{% endautoescape %}", S),
    case("autoescape-loop", "{% autoescape true %}{% for x in xs %}{{ loop.index }}{{ x }}{% endfor %}{% endautoescape %}", S),
    case("autoescape-is-a-scope", "{% autoescape true %}{% set y = 1 %}{% endautoescape %}{{ y is defined }}"),
    case("autoescape-condition", "{% autoescape true %}{{ s if n else t }}{{ s|safe if n }}{% endautoescape %}", S),
    # set inside loop bodies: each iteration starts from the enclosing scope
    case("loop-scope-per-iteration", "{% set x = 1 %}{% for i in [1, 2] %}{% set x = x + i %}{{ x }};{% endfor %}{{ x }}"),
    case("loop-scope-not-carried", "{% for i in [1, 2] %}{% if i == 2 %}{{ y }}{% endif %}{% set y = i %}{% endfor %}"),
    case("loop-scope-default", "{% for i in [1, 2] %}{{ x|default('-') }}{% set x = i %}{% endfor %}"),
    case("loop-scope-target", "{% for i in [1, 2] %}{% set i = i * 10 %}{{ i }};{% endfor %}"),
    case("loop-scope-tuple-target", "{% for a, b in [[1, 2], [3, 4]] %}{% set c = (c|default(0)) + a + b %}{{ c }};{% endfor %}"),
    case("loop-scope-nested",
         "{% for i in [1, 2] %}{% set o = i %}{% for j in [1, 2] %}{% set x = (x|default(0)) + j + o %}{{ x }}{% endfor %};{% endfor %}"),
    case("loop-scope-if-inside", "{% set x = 0 %}{% for i in [1, 2, 3] %}{% if i > 1 %}{% set x = x + i %}{% endif %}{{ x }}{% endfor %}{{ x }}"),
    case("loop-scope-recursive",
         "{% for n in tree recursive %}{% set d = (d|default('')) ~ n.name %}{{ d }}{% if n.kids %}[{{ loop(n.kids) }}]{% endif %}{% endfor %}",
         {"tree": [{"name": "a", "kids": [{"name": "b"}, {"name": "c"}]}, {"name": "e"}]}),
    case("loop-scope-namespace-carries", "{% set ns = namespace(x=1) %}{% for i in [1, 2] %}{% set ns.x = ns.x + i %}{{ ns.x }};{% endfor %}{{ ns.x }}"),
    case("with-scope-set", "{% set x = 1 %}{% with %}{% set x = x + 1 %}{{ x }}{% endwith %}{{ x }}"),
    case("if-scope-set", "{% set x = 1 %}{% if true %}{% set x = x + 1 %}{{ x }}{% endif %}{{ x }}"),
    case("loop-else-scope", "{% set x = 1 %}{% for i in [] %}{% else %}{% set x = 2 %}{{ x }}{% endfor %}{{ x }}"),
    # filesizeformat
    case("filesizeformat-decimal",
         "{{ 0|filesizeformat }}|{{ 1|filesizeformat }}|{{ 2|filesizeformat }}|{{ 999|filesizeformat }}|{{ 1000|filesizeformat }}"
         "|{{ 1250|filesizeformat }}|{{ 1350|filesizeformat }}|{{ 123456789|filesizeformat }}|{{ 999999|filesizeformat }}"
         "|{{ 10 ** 18|filesizeformat }}|{{ 1e24|filesizeformat }}|{{ 1e27|filesizeformat }}|{{ 1e30|filesizeformat }}"),
    case("filesizeformat-binary",
         "{{ 1023|filesizeformat(true) }}|{{ 1024|filesizeformat(true) }}|{{ 1536|filesizeformat(binary=true) }}"
         "|{{ 1048576|filesizeformat(true) }}|{{ 1099511627776|filesizeformat(true) }}|{{ 1e30|filesizeformat(true) }}"),
    case("filesizeformat-other-inputs",
         "{{ -5|filesizeformat }}|{{ -5000|filesizeformat }}|{{ 1.5|filesizeformat }}|{{ 1.0|filesizeformat }}|{{ '2048'|filesizeformat(true) }}"
         "|{{ ' 1e3 '|filesizeformat }}|{{ true|filesizeformat }}|{{ false|filesizeformat }}|{{ 999.99|filesizeformat }}"
         "|{{ 1e300|filesizeformat }}|{{ -0.5|filesizeformat }}|{{ 'inf'|filesizeformat }}|{{ 'nan'|filesizeformat(true) }}"),
    case("filesizeformat-bad-string", "{{ 'abc'|filesizeformat }}"),
    case("filesizeformat-none", "{{ none|filesizeformat }}"),
    case("filesizeformat-list", "{{ [1]|filesizeformat }}"),
    # urlize
    case("urlize-basic", "{{ 'Visit www.example.com or http://x.org/path?q=1&r=2. Now!'|urlize }}"),
    case("urlize-email", "{{ 'mail me@example.com, mailto:a@b.co or x@y'|urlize }}"),
    case("urlize-brackets", "{{ '(see http://a.com/x_(y)) and <http://b.com> [http://c.com]'|urlize }}"),
    case("urlize-punctuation", "{{ 'end http://a.com/x. next, http://b.com, and (http://c.com).'|urlize }}"),
    case("urlize-trim",
         "{{ 'http://example.com/a/long/path'|urlize(15) }}|{{ 'http://example.com/a'|urlize(trim_url_limit=0) }}"
         "|{{ 'www.ab.com'|urlize(100) }}|{{ 'www.ab.com'|urlize(-3) }}"),
    case("urlize-rel-target",
         "{{ 'x.com'|urlize(nofollow=true, target='_blank', rel='me noopener') }}|{{ 'x.com'|urlize(target='<t>') }}"
         "|{{ 'x.com'|urlize(rel='b a') }}|{{ 'a@b.com'|urlize(target='_blank', nofollow=true) }}"),
    case("urlize-bare-domains", "{{ 'example.com foo.bar a.info b.c.org xy.co.org x.y.io www.z.io ab.COM ab.com:80/x ab.com:123456'|urlize }}"),
    case("urlize-addresses",
         "{{ 'http://127.0.0.1:8080/x http://[::1]/ https://[2001:db8::1]:443 http://1.2.3.4.5 http://[1:2:3:4:5:6:7:8:9] http://1.2.3'|urlize }}"),
    case("urlize-escaping", "{{ '<script>http://a.com</script> & \"q\" http://a.com/?a=1&b=\"2\"'|urlize }}"),
    case("urlize-safe-input", "{{ s|safe|urlize }}|{{ '<a href=\"x\">http://b.com</a>'|safe|urlize }}", S),
    case("urlize-extra-schemes", "{{ 'ftp://f.org tel:+123 tel: x'|urlize(extra_schemes=['ftp://', 'tel:']) }}"),
    case("urlize-bad-scheme", "{{ 'x'|urlize(extra_schemes=['1']) }}"),
    case("urlize-schemes-case", "{{ 'HTTP://A.COM Www.b.com https://c.d'|urlize }}"),
    case("urlize-unicode", "{{ 'http://bücher.de/ü www.例え.jp http://xn--bcher-kva.xn--p1ai/ http://a.xn--p1'|urlize }}"),
    # a NUL byte is no trailing punctuation: it stays inside the link, or the word is no link
    case("urlize-nul-byte", "{{ s|urlize }}", {"s": "http://a.com/x\x00 see www.a.com\x00 (http://b.com)\x00. x@y.com\x00"}),
    case("urlize-email-edges", "{{ 'a@b a@b.c @b.com x@y.c- x@-y.com me@ex.co.uk www.a@b.com a:b@c.com a@@b.com'|urlize }}"),
    case("urlize-whitespace", "{{ 'a.com\nb.org\tc.net  d.edu\u00a0e.gov'|urlize }}"),
    case("urlize-many-brackets",
         "{{ ('x' ~ '(' * 40 ~ ')' * 40 ~ ' www.a.com/' ~ '(' * 3 ~ 'b' ~ ')' * 5 ~ ' <www.a.com/<<b>>>>> '"
         " ~ '(plain) <word> ((x)) a:b (a@b.com)')|urlize }}"),
    case("urlize-number", "{{ 5|urlize }}"),
    case("urlize-autoescape",
         "{% autoescape true %}{{ t ~ u|urlize }}|{{ (u|urlize) is escaped }}{% endautoescape %}{{ (u|urlize) is escaped }}",
         {**S, "u": " <x.com>"}),
]
