"""Definition readers stay bounded whatever the text: YAML aliases cannot copy a
document past its size bound, and a document too large for the memory at hand ends
in LoadError, never MemoryError."""
import contextlib
import os
import sys

import pydantic
import pytest

from vantrel import LoadError, Prompt

HEAD = "name: n\nrole: user\nbody: hi\n"
TOO_LARGE = ("failed to load prompt definition: repetition limit exceeded: aliases expand the document "
             "past the larger of 16 times its size and 16 MiB")
OUT_OF_MEMORY = "failed to load prompt definition: out of memory reading the document"

# The sanitizers' allocator aborts on a failed allocation instead of throwing, and
# its shadow memory does not fit an address-space limit; under user-mode emulation
# the limit would bound the emulator's own mappings, not the interpreter's.
LIMITS_APPLY = (sys.platform.startswith("linux") and not os.environ.get("VANTREL_SANITIZED")
                and not os.environ.get("VANTREL_EMULATED"))


@contextlib.contextmanager
def address_space(extra):
    """At most `extra` bytes of address space beyond what the process holds now,
    so that a read which needs more fails its allocation instead of growing."""
    if not LIMITS_APPLY:
        yield
        return
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + extra, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def repeated_scalar(aliases):
    """A 400 KB scalar under an anchor and `aliases` aliases of it: 415 to 480 KB
    of text that would expand to gigabytes."""
    return "metadata:\n  a: &a " + "x" * 400_000 + "\n  b: [" + ", ".join(["*a"] * aliases) + "]\n" + HEAD


@pytest.mark.parametrize("aliases", [5_000, 20_000])
def test_aliases_of_a_large_scalar_end_in_load_error(aliases):
    text = repeated_scalar(aliases)
    assert len(text) < 1 << 20  # under the file loaders' default size
    with address_space(1 << 30), pytest.raises(LoadError) as info:
        Prompt.from_yaml(text)
    assert str(info.value) == TOO_LARGE
    [row] = info.value.errors
    assert (row.field, row.code) == ("", "load")
    assert "xxx" not in row.message


def test_aliases_within_the_bound_read():
    # 40 copies of 400 KB stay under 16 MiB.
    prompt = Prompt.from_yaml(repeated_scalar(39))
    assert len(prompt.metadata["b"]) == 39
    assert prompt.metadata["b"][0] == "x" * 400_000


def items():
    return "1," * 5_000_000 + "1"


def big():
    return "x" * 150_000_000


@pytest.mark.skipif(not LIMITS_APPLY, reason="needs an address-space limit on Linux, without sanitizers")
@pytest.mark.parametrize("kind, make", [
    ("json", lambda: '{"name":"n","role":"user","body":"hi","metadata":{"a":[' + items() + "]}}"),
    ("yaml", lambda: "name: n\nrole: user\nbody: hi\nmetadata: {a: [" + items() + "]}\n"),
    ("toml", lambda: 'name="n"\nrole="user"\nbody="hi"\n[metadata]\na=[' + items() + "]\n"),
    ("json", lambda: '{"name":"n","role":"user","body":"' + big() + '"}'),
    ("yaml", lambda: "name: n\nrole: user\nbody: '" + big() + "'\n"),
    ("toml", lambda: 'name="n"\nrole="user"\nbody="' + big() + '"\n'),
], ids=["json-items", "yaml-items", "toml-items", "json-string", "yaml-string", "toml-string"])
def test_no_reader_lets_memory_error_escape(kind, make):
    """Five million small items, or one string of 150 MB, need far more than 128 MiB
    to read and analyze; each reader then ends in LoadError."""
    text = make()
    with address_space(128 << 20), pytest.raises(LoadError) as info:
        getattr(Prompt, "from_" + kind)(text)
    assert str(info.value) == OUT_OF_MEMORY


class Texts(pydantic.BaseModel):
    v: list[str]


@pytest.mark.skipif(not LIMITS_APPLY, reason="needs an address-space limit on Linux, without sanitizers")
def test_python_values_that_repeat_a_large_object_end_in_load_error():
    """A megabyte repeated 3,000 times by reference is 3 GB once converted: as a
    definition, as an overlay and as render variables it ends in LoadError."""
    big = "x" * 1_000_000
    prompt = Prompt({"name": "n", "role": "user", "body": "{{ v|length }}",
                     "variables": {"v": {"trusted": True, "type": "array"}}})
    for build in (lambda: Prompt({"name": "n", "role": "user", "body": "hi", "metadata": {"a": [big] * 3000}}),
                  lambda: prompt.derive({"metadata": {"a": [big] * 3000}})):
        with address_space(256 << 20), pytest.raises(LoadError) as info:
            build()
        assert str(info.value) == "failed to load prompt definition: out of memory converting the value"
    with address_space(256 << 20), pytest.raises(LoadError) as info:
        prompt.render(Texts, data={"v": [big] * 3000})
    assert str(info.value) == ("failed to load prompt definition: "
                               "could not marshal Python value: out of memory converting the value")
