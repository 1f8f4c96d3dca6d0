"""Differential corpus: (template, context) cases rendered by both engines.

Each module exposes CASES, a list of dicts with
  id        unique name
  template  template source
  context   render variables (JSON-like), optional
  ours      expected text where our documented output differs, optional
  error     the error kind we must report where Jinja2 deliberately differs, optional
"""


def case(id, template, context=None, **extra):
    return {"id": id, "template": template, "context": context or {}, **extra}
