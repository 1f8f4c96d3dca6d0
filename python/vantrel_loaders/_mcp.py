"""``vantrel mcp PROMPTS_DIR``: serve a folder of prompt files over the Model Context Protocol.

The server speaks MCP on standard input and output through the official SDK (the
``vantrel[mcp]`` extra), which is imported only when the command runs. It offers the
``prompts`` capability: ``prompts/list`` and ``prompts/get``, and with ``--watch``
``notifications/prompts/list_changed``. Standard error carries the start-up report and
the problems met later; standard output belongs to the protocol.
"""

from __future__ import annotations

import argparse
import importlib
import os
import sys
from collections.abc import Awaitable, Callable
from typing import Any, BinaryIO, Final, TextIO

from ._files import DEFAULT_MAX_BYTES
from ._models import import_model_from_here
from ._mcp_prompts import (
    DEFAULT_MAX_ARGUMENT_BYTES,
    INTERNAL_ERROR,
    INVALID_PARAMS,
    Catalog,
    Rendered,
    RequestFailure,
    prompt_keys,
    render,
    shown,
)

EXIT_CLEAN: Final = 0
EXIT_USAGE: Final = 2
EXIT_INTERRUPTED: Final = 130

#: The `_meta` key on each message's content naming what the message carries.
MESSAGE_KIND_KEY: Final = "vantrel.prompt.message"
#: The `_meta` key of a get result holding the prompt's own role.
ROLE_KEY: Final = "vantrel.prompt.role"

# A protocol frame may hold the arguments JSON-escaped (up to six bytes for one) plus
# the request around them; anything longer is dropped before it is held whole.
_FRAME_FACTOR: Final = 6
_FRAME_OVERHEAD: Final = 64 * 1024


class UsageError(Exception):
    pass


def add_parser(commands: Any) -> None:
    """Register the ``mcp`` subcommand on the ``vantrel`` parser."""
    parser = commands.add_parser("mcp", help="serve the prompt files of a folder over the Model Context Protocol")
    parser.add_argument("root", metavar="PROMPTS_DIR")
    parser.add_argument("--model", action="append", default=[], metavar="KEY=module:Class",
                        help="the Pydantic model that validates the variables of the prompt KEY (repeatable)")
    parser.add_argument("--max-argument-bytes", type=int, default=DEFAULT_MAX_ARGUMENT_BYTES, metavar="N",
                        help="refuse a request whose argument names and values exceed N bytes of UTF-8 "
                             f"(default {DEFAULT_MAX_ARGUMENT_BYTES})")
    parser.add_argument("--watch", action="store_true",
                        help="re-read changed prompt files and notify the client when the prompt list changes")
    parser.add_argument("--watch-interval", type=float, default=1.0, metavar="SECONDS", help=argparse.SUPPRESS)
    parser.add_argument("--max-bytes", type=int, default=DEFAULT_MAX_BYTES, help=argparse.SUPPRESS)


def _import_model(key: str, reference: str) -> Any:
    module_name, sep, qualname = reference.partition(":")
    if not sep or not module_name or not qualname:
        raise UsageError(f"--model {key}={reference}: expected KEY=module:Class")
    try:
        return import_model_from_here(reference)
    except ValueError as exc:
        raise UsageError(f"--model {key}={reference}: {exc}") from None


def _models(entries: list[str], root: str) -> dict[str, Any]:
    keys = prompt_keys(root)
    models: dict[str, Any] = {}
    for entry in entries:
        key, sep, reference = entry.partition("=")
        if not sep or not key:
            raise UsageError(f"--model {entry}: expected KEY=module:Class")
        if key not in keys:
            raise UsageError(f"--model {entry}: no prompt file for the key {key} under {root}")
        if key in models:
            raise UsageError(f"--model {entry}: a model for {key} is already named")
        models[key] = _import_model(key, reference)
    return models


def _report(err: TextIO, problems: list[tuple[str, str]]) -> None:
    for key, reason in problems:
        err.write(f"vantrel mcp: {key}: {reason}\n")
    err.flush()


class _BoundedLines:
    """The protocol's input as lines of at most `limit` bytes. A longer line is read on in
    small pieces, discarded and reported, so no client can make the server hold it whole;
    it gets no reply, as its id is never read."""

    def __init__(self, raw: BinaryIO, limit: int, err: TextIO) -> None:
        self._raw = raw
        self._limit = limit
        self._err = err

    def readline(self) -> str:
        while True:
            line = self._raw.readline(self._limit + 1)
            if not line:
                return ""
            if len(line) <= self._limit or line.endswith(b"\n") and len(line) == self._limit + 1:
                return line.decode("utf-8", "replace")
            while line and not line.endswith(b"\n"):
                line = self._raw.readline(64 * 1024)
            self._err.write(f"vantrel mcp: dropped a message of more than {self._limit} bytes\n")
            self._err.flush()


def run(args: argparse.Namespace, err: TextIO) -> int:
    """Run the server until the client closes standard input; the exit status."""
    try:
        _sdk("anyio")
        _sdk("mcp")
    except ImportError:
        err.write("vantrel mcp: error: the MCP server needs the `mcp` package; "
                  "install it with: pip install 'vantrel[mcp]'\n")
        return EXIT_USAGE
    try:
        root = os.path.realpath(args.root)
        if not os.path.isdir(root):
            raise UsageError(f"{args.root}: not a folder")
        if args.max_argument_bytes < 0:
            raise UsageError("--max-argument-bytes must not be negative")
        if args.max_bytes < 0:
            raise UsageError("--max-bytes must not be negative")
        if not args.watch_interval > 0:
            raise UsageError("--watch-interval must be positive")
        models = _models(args.model, root)
    except UsageError as exc:
        err.write(f"vantrel mcp: error: {exc}\n")
        return EXIT_USAGE
    catalog = Catalog(root, models, max_file_bytes=args.max_bytes)
    _report(err, catalog.refresh())
    err.write(f"vantrel mcp: serving {len(catalog.prompts)} prompt(s) from {root}\n")
    err.flush()
    try:
        _sdk("anyio").run(_serve, catalog, args, err)
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    return EXIT_CLEAN


def _sdk(name: str) -> Any:
    # The SDK and its anyio are an optional extra: imported by name when the command runs,
    # so that neither importing this package nor type-checking it needs them.
    return importlib.import_module(name)


def _server_version() -> str:
    try:
        from importlib.metadata import version

        return version("vantrel")
    except Exception:
        import vantrel

        return vantrel.core_version()


async def _serve(catalog: Catalog, args: argparse.Namespace, err: TextIO) -> None:
    anyio = _sdk("anyio")
    types = _sdk("mcp.types")
    lowlevel = _sdk("mcp.server.lowlevel")
    subscriptions = _sdk("mcp.server.subscriptions")
    MCPError = _sdk("mcp.shared.exceptions").MCPError
    HANDSHAKE_PROTOCOL_VERSIONS = _sdk("mcp.types.version").HANDSHAKE_PROTOCOL_VERSIONS

    max_argument_bytes: int = args.max_argument_bytes
    # A handshake-era client takes list changes as plain notifications on its connection,
    # reached through the session of any of its requests (stdio serves one connection); a
    # 2026-07-28 client takes them on the streams it opens with subscriptions/listen.
    handshake_session: list[Any] = []
    bus = subscriptions.InMemorySubscriptionBus()

    def remember(ctx: Any) -> None:
        if ctx.protocol_version in HANDSHAKE_PROTOCOL_VERSIONS:
            handshake_session[:] = [ctx.session]

    async def list_prompts(ctx: Any, params: Any) -> Any:
        remember(ctx)
        prompts = [
            types.Prompt(
                name=served.name,
                description=served.description,
                arguments=[types.PromptArgument(name=a.name, description=a.description, required=a.required)
                           for a in served.arguments],
            )
            for served in catalog.prompts.values()
        ]
        return types.ListPromptsResult(prompts=prompts)

    def messages(rendered: Rendered) -> list[Any]:
        out = []
        if rendered.advisory is not None:
            # Before the prompt, so the model reads how to treat the fenced values first.
            out.append(types.PromptMessage(role="user", content=types.TextContent(
                text=rendered.advisory, _meta={MESSAGE_KIND_KEY: "advisory"})))
        # MCP messages are user or assistant; a system prompt goes out as user text, its
        # own role kept in the result's `_meta` for clients that have a system slot.
        role = "assistant" if rendered.role == "assistant" else "user"
        out.append(types.PromptMessage(role=role, content=types.TextContent(
            text=rendered.text, _meta={MESSAGE_KIND_KEY: "prompt"})))
        return out

    async def get_prompt(ctx: Any, params: Any) -> Any:
        remember(ctx)
        served = catalog.prompts.get(params.name)
        if served is None:
            raise MCPError(INVALID_PARAMS, f"unknown prompt {shown(params.name)}")
        try:
            rendered = render(served, params.arguments, max_argument_bytes)
        except RequestFailure as failure:
            raise MCPError(failure.code, failure.message, failure.data) from None
        except Exception as exc:
            # Model code raised something other than a validation error; its text may
            # quote the arguments, so only its type is reported, and only here.
            err.write(f"vantrel mcp: {served.name}: the render raised {type(exc).__name__}\n")
            err.flush()
            raise MCPError(INTERNAL_ERROR, f"prompt {served.name} failed to render: internal error") from None
        meta = dict(rendered.provenance)
        meta[ROLE_KEY] = rendered.role
        return types.GetPromptResult(description=rendered.description, messages=messages(rendered), _meta=meta)

    async def notify_list_changed() -> None:
        await bus.publish(subscriptions.PromptsListChanged())
        for session in list(handshake_session):
            try:
                await session.send_prompt_list_changed()
            except Exception:
                # The client has gone; the server ends when its input closes.
                handshake_session.clear()

    server = lowlevel.Server(
        "vantrel",
        version=_server_version(),
        on_list_prompts=list_prompts,
        on_get_prompt=get_prompt,
        on_subscriptions_listen=subscriptions.ListenHandler(bus) if args.watch else None,
    )
    options = server.create_initialization_options(lowlevel.NotificationOptions(prompts_changed=args.watch))
    limit = _FRAME_FACTOR * max_argument_bytes + _FRAME_OVERHEAD
    # The SDK reads its input line by line through `readline` alone.
    stdin = anyio.wrap_file(_BoundedLines(sys.stdin.buffer, limit, err))
    async with _sdk("mcp.server.stdio").stdio_server(stdin=stdin) as (read_stream, write_stream):
        async with anyio.create_task_group() as tasks:
            if args.watch:
                tasks.start_soon(_watch, catalog, args.watch_interval, err, notify_list_changed)
            await server.run(read_stream, write_stream, options)
            tasks.cancel_scope.cancel()


async def _watch(catalog: Catalog, interval: float, err: TextIO, notify: Callable[[], Awaitable[None]]) -> None:
    anyio = _sdk("anyio")
    while True:
        await anyio.sleep(interval)
        before = catalog.listing()
        _report(err, catalog.refresh())
        if catalog.listing() != before:
            await notify()
