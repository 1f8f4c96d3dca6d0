"""Provenance over exact bytes: `template_hash` is the SHA-256 of the arm source as stored and
`render_hash` that of the text as returned, checked against hashlib for sources and texts with
final line breaks, CRLF, a byte order mark, NULs and non-ASCII."""
import hashlib
import json

import pydantic
import pytest

from vantrel import GuardConfig, Prompt


class Who(pydantic.BaseModel):
    who: str


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


# A value with the same features as the sources: it reaches the text unchanged.
WHO = "w\x00\u00e9\r\n\ufeff"

# (source, text of a plain render with who=WHO). The text loses one final line break of the
# source and writes the template's own CR and CRLF as LF; the value's bytes are never touched.
CASES = [
    ("Hi\n", "Hi"),
    ("Hi\n\n", "Hi\n"),
    ("Hi\r\n", "Hi"),
    ("x\r", "x"),
    ("Hi\r\nyo\rthere\r\n\r\n", "Hi\nyo\nthere\n"),
    ("\ufeffHi {{ who }}", "\ufeffHi " + WHO),
    ("a\x00b {{ who }}\x00", "a\x00b " + WHO + "\x00"),
    ("h\u00e9llo {{ who }} \u2713\U0001f600\n", "h\u00e9llo " + WHO + " \u2713\U0001f600"),
    ("{{ who }}\n", WHO),
    ("", ""),
]


@pytest.mark.parametrize("source, text", CASES)
def test_digests_cover_exact_bytes(source, text):
    p = Prompt({"name": "exact", "role": "user", "body": source, "variants": {"v": {"body": source}},
                "variables": {"who": {"trusted": False, "type": "string"}}}, validators=Who)
    assert p.get_source() == source and p.get_source(variant="v") == source
    for variant in (None, "v"):
        plain = p.render(data={"who": WHO}, variant=variant)
        assert plain.text == text
        assert plain.template_hash == sha(source)
        assert plain.render_hash == sha(text)
        # The guard compiles a rewritten source but digests the stored one.
        guarded = p.render(data={"who": WHO}, variant=variant, guard=GuardConfig(enabled=True))
        assert guarded.template_hash == sha(source)
        assert guarded.render_hash == sha(guarded.text)
        attributes = guarded.provenance_attributes()
        assert attributes["vantrel.prompt.template_hash"] == sha(source)
        assert attributes["vantrel.prompt.render_hash"] == sha(guarded.text)


# The readers store the body they decode; the digest is of that text, byte for byte.
@pytest.mark.parametrize("load, document, body", [
    (Prompt.from_json, json.dumps({"name": "j", "role": "user", "body": "Hi\r\n\u0000\ufeff\u00e9\n"}),
     "Hi\r\n\u0000\ufeff\u00e9\n"),
    (Prompt.from_toml, 'name = "t"\nrole = "user"\nbody = "Hi\\r\\n\\u00e9\\n"\n', "Hi\r\n\u00e9\n"),
    (Prompt.from_yaml, 'name: y\nrole: user\nbody: "Hi\\r\\n\\t\\u00e9\\n"\n', "Hi\r\n\t\u00e9\n"),
    (Prompt.from_yaml, "name: y\nrole: user\nbody: |\n  Hi\n  there\n", "Hi\nthere\n"),
])
def test_digest_of_a_read_body(load, document, body):
    p = load(document, validators=Who)
    assert p.body == body
    r = p.render(data={"who": "x"})
    assert r.template_hash == sha(body)
    assert r.render_hash == sha(r.text)
