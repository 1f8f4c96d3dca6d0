"""A typed use of the whole API; checked with `mypy --strict` against the stubs."""
from __future__ import annotations

from dataclasses import dataclass

import vantrel
from vantrel import (CheckReport, Composition, FieldError, GuardConfig, Message, MergeStrategy,
                     Prompt, PromptLoadError, RenderResult, VantrelError)


@dataclass
class Shape:
    name: str
    role: str
    body: str


class Model:
    @classmethod
    def model_validate(cls, data: object) -> Model:
        return cls()

    def model_dump(self, *, mode: str) -> dict[str, str]:
        return {"who": "you"}


def render(prompt: Prompt) -> dict[str, str]:
    result: RenderResult = prompt.render(Model, data={"who": "x"}, variant=None,
                                         guard=GuardConfig(enabled=True, advisory=None),
                                         unsafe_reveal_render_detail=False)
    guard: str | None = result.guard
    attrs: dict[str, str] = result.provenance_attributes()
    return attrs if guard is None else {**attrs, "guard": guard}


def lint(prompt: Prompt) -> list[str]:
    report: CheckReport = prompt.check()
    if report.passed() or report.is_empty() or len(report) == 0:
        return []
    return [f"{f.prompt}:{f.variant or '-'}:{f.kind}:{f.detail}" for f in report.findings]


def compose(prompt: Prompt) -> list[tuple[str, str]]:
    comp = Composition.from_messages([(prompt, Model()), (prompt, Model(), "short")])
    comp.append(prompt, Model(), variant=None)
    messages: list[Message] = comp.resolve()
    return [(m.role, m.text) for m in messages] + [("count", str(len(comp)))]


def load_failure(key: str) -> PromptLoadError:
    return vantrel.make_prompt_load_error("load_not_found", f"no prompt {key}")


def describe(exc: VantrelError) -> list[str]:
    rows: list[FieldError] = exc.errors
    return [f"{r.field}|{r.code}|{r.message}" for r in rows]


def main() -> None:
    prompt = Prompt.from_yaml(
        "name: p\nrole: user\nbody: hi {{ who }}\n"
        "variables:\n  who: {trusted: false, type: string}\n"
        "variants:\n  short: {body: '{{ who }}'}\n",
        validators=Model,
    )
    derived: Prompt = prompt.derive({"body": "bye {{ who }}"}, strategy=MergeStrategy.MERGE)
    print(vantrel.core_version(), prompt.name, prompt.role, prompt.body, prompt.output_model,
          prompt.variables, prompt.variants, prompt.metadata, derived.get_source(variant=None))
    print(render(prompt), lint(prompt), compose(prompt))
    print(int(MergeStrategy.REPLACE) == 0, MergeStrategy.MERGE == 1)
    try:
        raise load_failure("k")
    except VantrelError as exc:
        print(describe(exc))
    print(Prompt(Shape(name="d", role="system", body="fixed")).render(Model, data={}).text)


if __name__ == "__main__":
    main()
