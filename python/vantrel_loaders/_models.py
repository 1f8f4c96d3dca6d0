"""The validators models the command and the batch renderer share: a named model imported
by ``module:Class``, and the permissive model used when none is given."""

from __future__ import annotations

import functools
import importlib
import os
import sys
from typing import Any


def import_model(reference: str) -> Any:
    """The object ``module:Qual.Name`` names; ValueError says why it cannot be had."""
    module_name, sep, qualname = reference.partition(":")
    if not sep or not module_name or not qualname:
        raise ValueError("expected module:Class")
    try:
        target: Any = importlib.import_module(module_name)
        for part in qualname.split("."):
            target = getattr(target, part)
    except (ImportError, AttributeError) as exc:
        raise ValueError(str(exc)) from None
    return target


def import_model_from_here(reference: str) -> Any:
    """`import_model` as a command line means it: like `python -m`, the current folder is
    importable, so a model next to the prompts is found."""
    if os.getcwd() not in sys.path and "" not in sys.path:
        sys.path.insert(0, os.getcwd())
    return import_model(reference)


@functools.cache
def passthrough_model() -> Any:
    """A model that accepts any variables and hands them on as given.

    A prompt constructed without validators refuses variables declared
    ``validation_required``, so this model only ever serves prompts that demand no
    validation."""
    from pydantic import BaseModel, ConfigDict

    class Variables(BaseModel):
        model_config = ConfigDict(extra="allow")

    return Variables
