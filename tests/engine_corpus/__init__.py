"""Differential corpus: (template, context) cases rendered by both engines.

Each module exposes CASES, a list of dicts with
  id        unique name
  template  template source
  context   render variables (JSON-like), optional
  ours      expected text where our documented output differs, optional
  error     the error kind we report where Jinja2 fails too but with another kind, optional
  refused   the error kind we report for a statement Jinja2 renders and this engine leaves
            out, optional

Every `error` and `refused` entry carries a comment saying why the outcomes differ.
"""


def case(id, template, context=None, **extra):
    return {"id": id, "template": template, "context": context or {}, **extra}


def all_cases():
    """The cases of every module, in one fixed order."""
    from . import escaping, expressions, filters, loops, methods, statements, tests

    return [c for m in (statements, expressions, filters, tests, loops, methods, escaping) for c in m.CASES]
