"""Shared fixtures for the Python tests of vantrel."""
import pydantic
import pytest

import vantrel


class Note(pydantic.BaseModel):
    """Variables of the `note` prompt below."""

    who: str
    count: int = 1


NOTE_SHAPE = {
    "name": "note",
    "role": "user",
    "body": "Hi {{ who }} x{{ count }}",
    "variables": {
        "who": {"trusted": False, "type": "string"},
        "count": {"trusted": True, "type": "integer"},
    },
    "variants": {"short": {"body": "{{ who }}"}},
}


@pytest.fixture
def note_prompt():
    """A small prompt with one untrusted variable and one named variant, bound to `Note`."""
    return vantrel.Prompt(NOTE_SHAPE, validators=Note)


def rows(exc):
    """The (field, code, message) triples of an exception's `errors`."""
    return [(r.field, r.code, r.message) for r in exc.errors]
