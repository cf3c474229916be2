# SPDX-License-Identifier: MIT
"""Runs the example blocks of one doc in order and says where the docs and
the programs part."""
import shutil

from doc_blocks import DocError, example_blocks
from example_shell import ExampleShell, ShellError
from output_match import first_difference

SHOWN_ELISION = "\u2026"


class Skip(Exception):
    """A block that is not run here; the message says why."""


def shown(expected):
    return SHOWN_ELISION if expected.parts is None else SHOWN_ELISION.join(expected.parts)


def printed_lines(output):
    lines = output.split("\n")
    return lines[:-1] if output.endswith("\n") else lines if output else []


def difference(block, command, output, status):
    """None when `output` is what the block shows for `command`; otherwise
    the message, beginning with the doc's file and line."""
    actual = printed_lines(output)
    found = first_difference(command.output, actual)
    if found is None and (output.endswith("\n") or not output):
        return None
    if found is None:
        line = command.output[-1].line if command.output else command.line
        what = "its last line has no line end"
    else:
        i, j = found
        if i < len(command.output):
            line = command.output[i].line
            docs = repr(shown(command.output[i]))
        else:
            line = (command.output[-1].line if command.output else command.line) + 1
            docs = "nothing more"
        printed = repr(actual[j]) if j < len(actual) else "nothing more"
        what = f"the docs show {docs}, the program printed {printed}"
    listing = "".join(f"\n  | {text}" for text in actual) or "\n  (nothing)"
    return (f"{block.where(line)}: `{command.text}` (line {command.line}): {what}\n"
            f"what it printed (exit status {status}):{listing}")


def run_block(block, shell):
    """Runs the block's commands in order in `shell`; None when each printed
    what the block shows, otherwise the message of the first difference."""
    for command in block.commands:
        if command.not_run is not None:
            continue
        try:
            output, status = shell.run(command.text)
        except ShellError as error:
            return f"{block.where(command.line)}: {error}"
        message = difference(block, command, output, status)
        if message:
            return message
    return None


class DocRun:
    """The blocks of one doc, run one after the other: each on a fresh
    module, or on the one the block before left for a block that
    continues it."""

    def __init__(self, path, text, every_block=False):
        self.blocks = example_blocks(path, text, every_block)
        self.shell = None
        self.previous = None

    def close(self):
        if self.shell:
            self.shell.close()
            self.shell = None

    def _shell_for(self, block):
        if block.continues:
            if self.previous is None:
                raise DocError(f"{block.where()}: 'continues', but no example block "
                               "stands before it")
            if self.previous.not_run is not None:
                raise DocError(f"{block.where()}: 'continues' a block that is not run")
            if self.shell is None:
                raise Skip(f"the block it continues ({self.previous.where()}) did not "
                           "run through")
            return self.shell
        self.close()
        return ExampleShell(block.module_options, block.no_module)

    def run(self, block):
        """None when the block printed what it shows; the message of the
        first difference otherwise. Raises Skip for a block not run here,
        DocError for a block that cannot be run as written."""
        try:
            if block.not_run is not None:
                raise Skip(f"marked not run: {block.not_run}")
            missing = [name for name in block.needs if shutil.which(name) is None]
            if missing:
                raise Skip(f"needs {', '.join(missing)}, not installed")
            self.shell = self._shell_for(block)
            message = run_block(block, self.shell)
        except ShellError as error:
            self.close()
            return f"{block.where()}: {error}"
        except (Skip, DocError):
            self.close()
            raise
        finally:
            self.previous = block
        if message:
            self.close()
        return message
