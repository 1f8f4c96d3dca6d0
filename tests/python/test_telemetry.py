"""Provenance on an OpenTelemetry span, the way the README shows it."""
import pytest

import vantrel

trace = pytest.importorskip("opentelemetry.trace")
sdk_trace = pytest.importorskip("opentelemetry.sdk.trace")
export = pytest.importorskip("opentelemetry.sdk.trace.export")
in_memory = pytest.importorskip("opentelemetry.sdk.trace.export.in_memory_span_exporter")


def test_provenance_attributes_land_on_the_span(note_prompt):
    exporter = in_memory.InMemorySpanExporter()
    provider = sdk_trace.TracerProvider()
    provider.add_span_processor(export.SimpleSpanProcessor(exporter))
    tracer = provider.get_tracer("prompts")

    with tracer.start_as_current_span("render prompt") as span:
        result = note_prompt.render(data={"who": "Ada"}, variant="short")
        span.set_attributes(result.provenance_attributes())

    (finished,) = exporter.get_finished_spans()
    assert dict(finished.attributes) == {
        "vantrel.prompt.name": "note",
        "vantrel.prompt.variant": "short",
        "vantrel.prompt.template_hash": result.template_hash,
        "vantrel.prompt.render_hash": result.render_hash,
    }
