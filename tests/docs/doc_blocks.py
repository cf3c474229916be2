# SPDX-License-Identifier: MIT
"""The examples of the docs: shell sessions in manual pages (roff) and in
Markdown, read into commands and the output the docs show for each.

An example is a code block whose lines are commands after a prompt and
the lines each command prints, as a terminal shows them:

    # lockscan /dev/mmcblk0              <- a command after the prompt
    This eMMC is at risk of ...          <- what it prints (any lines,
                                            empty ones included)

The prompt is the one the block's first line begins with: "# " (root) or
"$ "; in that block every line that begins with it is a command, so a
session whose output has such lines (Prometheus comments, say) cannot be
shown with that prompt. Everything after the prompt runs as one shell
command line, shell comments included.

Which blocks are examples:
- roff: every `.EX`/`.EE` block whose first line is a command. In the
  EXAMPLES section every block must be an example or be marked "not run".
- Markdown: every fenced block whose first line is a command. Blocks
  tagged sh, shell or console, and in a doc read with `every_block` (the
  operator guide) all blocks, must be examples or be marked "not run".
Other blocks (message templates, file listings, formats) are left alone.

Elisions in the shown output:
- roff: `\\&...` (printed as "...") on a line of its own stands for any
  number of lines, none included; within a line, for any text up to the
  next part of the line. A plain "..." is compared as it stands, since the
  programs print it ("Executing step 1 ... OK").
- Markdown: "…" (U+2026), with the same two meanings.

Markers, invisible in the rendered page: roff comment lines
`.\\" example: WORDS` directly above `.EX`, and HTML comments
`<!-- example: WORDS -->` above the opening fence (blank lines may stand
between). WORDS is one of:
- `not run: REASON`   the block is not run (REASON says why, for the
                       reader of the source). In a roff block, the marker
                       may also stand on a line of its own inside the
                       block: then only the next command and its output
                       are skipped.
- `not run COMMAND: REASON`
                       the block's commands that begin with COMMAND (as
                       printed, `mendora --dry-run`) are skipped with
                       their output; the others run. A COMMAND that begins
                       no command of the block is an error.
- `module OPTIONS`    the block's fresh virtual module is made by
                       `emmcsim create` with these options (default: none,
                       a 4G module at risk as shipped).
- `no module`         no virtual module and no image directory: the block
                       makes its own (the emmcsim session); it starts in an
                       empty directory.
- `continues`         the block goes on where the previous example block
                       of the same file left off: the same module, working
                       directory and files.
- `needs PROGRAM...`  skipped when a PROGRAM is not installed.
An unknown marker is an error, so that a typo does not silently change
what runs.
"""
import re
import shlex
from dataclasses import dataclass, field


class DocError(Exception):
    """A doc that the examples machinery cannot read; the message begins
    with the file and line."""


@dataclass
class Expected:
    """One line of shown output: `parts` is the literal text between
    inline elisions (one part: no elision); None is a line elision."""
    line: int
    parts: list = None


@dataclass
class Command:
    line: int
    text: str
    output: list = field(default_factory=list)
    not_run: str = None


@dataclass
class Block:
    path: str
    line: int
    end_line: int
    commands: list = field(default_factory=list)
    not_run: str = None
    module_options: list = None
    no_module: bool = False
    continues: bool = False
    needs: list = field(default_factory=list)
    skipped: list = field(default_factory=list)

    def where(self, line=None):
        return f"{self.path}:{self.line if line is None else line}"


NOT_RUN = re.compile(r"not run(?: (.+?))?:\s*(\S.*)")
ROFF_MARKER = re.compile(r'^\.\\"\s*example:\s*(.*?)\s*$')
MD_MARKER = re.compile(r"^\s*<!--\s*example:\s*(.*?)\s*-->\s*$")
MD_FENCE = re.compile(r"^( *)(`{3,}|~{3,})\s*([\w-]*)")
SESSION_TAGS = {"sh", "shell", "console"}

ROFF_ELISION = "\\&..."
MD_ELISION = "\u2026"

# The roff escapes a shown session may use, and what they print.
ROFF_ESCAPES = {
    "\\-": "-", "\\(aq": "'", "\\(dq": '"', "\\(lq": "\u201c", "\\(rq": "\u201d",
    "\\(em": "\u2014", "\\(en": "\u2013", "\\(ti": "~", "\\(ha": "^", "\\(ga": "`",
    "\\e": "\\", "\\\\": "\\", "\\&": "", "\\ ": " ", "\\fB": "", "\\fI": "",
    "\\fR": "", "\\fP": "", "\\fC": "", "\\f(CW": "",
}
ROFF_ESCAPE = re.compile(r"\\(\(..|f\(..|f.|.)")


def roff_text(raw, where):
    """What groff prints for one line of a no-fill block."""
    def replace(match):
        escape = match.group(0)
        if escape not in ROFF_ESCAPES:
            raise DocError(f"{where}: the escape {escape} is not known to the examples test")
        return ROFF_ESCAPES[escape]
    return ROFF_ESCAPE.sub(replace, raw)


def apply_markers(block, markers):
    for line, words in markers:
        where = block.where(line)
        if words.startswith("not run"):
            marker = NOT_RUN.fullmatch(words)
            if not marker:
                raise DocError(f"{where}: write the marker as 'not run: REASON' or "
                               "'not run COMMAND: REASON'")
            if marker.group(1):
                block.skipped.append((line, marker.group(1), marker.group(2)))
            else:
                block.not_run = marker.group(2)
        elif words == "no module":
            block.no_module = True
        elif words == "continues":
            block.continues = True
        elif words == "module" or words.startswith("module "):
            block.module_options = shlex.split(words[len("module"):])
        elif words.startswith("needs "):
            block.needs = words.split()[1:]
        else:
            raise DocError(f"{where}: unknown example marker '{words}'")
    if block.continues and (block.no_module or block.module_options is not None):
        raise DocError(f"{block.where()}: a block that continues has the module it continues")


def markers_above(lines, index, pattern, skip_blank):
    """The markers on the lines directly above lines[index], top first."""
    found = []
    index -= 1
    while index >= 0:
        if skip_blank and not lines[index].strip():
            index -= 1
            continue
        match = pattern.match(lines[index])
        if not match:
            break
        found.append((index + 1, match.group(1)))
        index -= 1
    return list(reversed(found))


def expected_line(number, raw, elision, text_of):
    if raw.strip() == elision:
        return Expected(number, None)
    return Expected(number, [text_of(part, number) for part in raw.split(elision)])


PROMPTS = ("# ", "$ ")


def prompt_of(content):
    """The prompt the block's first line begins with, or None."""
    first = next((raw for kind, _, raw in content if kind == "line"), "")
    return next((prompt for prompt in PROMPTS if first.startswith(prompt)), None)


def split_session(block, content, elision, text_of):
    """Fills block.commands from the block's content: (kind, line number,
    text) with kind "line" or, in roff, "marker" (the marker's words) and
    "request"."""
    prompt = prompt_of(content)
    skip_next = None
    for kind, number, raw in content:
        if kind == "request":
            raise DocError(f"{block.where(number)}: a roff request inside an example "
                           "cannot be compared with the program's output")
        if kind == "marker":
            if not raw.startswith("not run:") or not raw[len("not run:"):].strip():
                raise DocError(f"{block.where(number)}: inside a block only "
                               "'not run: REASON' is a marker (it skips the next command)")
            skip_next = raw[len("not run:"):].strip()
        elif raw.startswith(prompt):
            text = text_of(raw[len(prompt):], number)
            by_marker = next((reason for _, start, reason in block.skipped
                              if text.startswith(start)), None)
            block.commands.append(Command(number, text, not_run=skip_next or by_marker))
            skip_next = None
        else:
            block.commands[-1].output.append(expected_line(number, raw, elision, text_of))
    if skip_next is not None:
        raise DocError(f"{block.where()}: a 'not run' marker inside the block precedes "
                       "no command")
    for line, start, _ in block.skipped:
        if not any(command.text.startswith(start) for command in block.commands):
            raise DocError(f"{block.where(line)}: no command of the block begins with "
                           f"'{start}'")


def classify(block, content, must_be_example, what):
    """Whether the block is an example to split into commands; raises for a
    block that must be one and is neither an example nor marked."""
    if block.not_run is not None:
        return False
    if prompt_of(content) is not None:
        return True
    if must_be_example:
        raise DocError(f"{block.where()}: {what}: begin its commands with "
                       f"'{PROMPTS[0]}' or '{PROMPTS[1]}', or mark it 'not run: REASON'")
    if (block.continues or block.no_module or block.needs or block.skipped
            or block.module_options is not None):
        raise DocError(f"{block.where()}: an example marker on a block that is no "
                       "example (its first line has no prompt)")
    return False


def roff_blocks(path, text):
    lines = text.split("\n")
    blocks = []
    section = None
    index = 0
    while index < len(lines):
        line = lines[index]
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        if line.strip() != ".EX":
            index += 1
            continue
        block = Block(path, index + 1, index + 1)
        apply_markers(block, markers_above(lines, index, ROFF_MARKER, skip_blank=False))
        content = []
        index += 1
        while index < len(lines) and lines[index].strip() != ".EE":
            raw = lines[index]
            marker = ROFF_MARKER.match(raw)
            if marker:
                content.append(("marker", index + 1, marker.group(1)))
            elif raw.startswith(".") or raw.startswith("'"):
                if not raw.startswith('.\\"'):
                    content.append(("request", index + 1, raw))
            else:
                content.append(("line", index + 1, raw))
            index += 1
        if index == len(lines):
            raise DocError(f"{block.where()}: .EX without .EE")
        block.end_line = index + 1
        index += 1
        if classify(block, content, section == "EXAMPLES", "an example without a command"):
            split_session(block, content, ROFF_ELISION,
                          lambda raw, number: roff_text(raw, block.where(number)))
        if block.not_run is not None or block.commands:
            blocks.append(block)
    return blocks


def markdown_blocks(path, text, every_block):
    lines = text.split("\n")
    blocks = []
    index = 0
    while index < len(lines):
        fence = MD_FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        indent, marks, tag = len(fence.group(1)), fence.group(2), fence.group(3)
        block = Block(path, index + 1, index + 1)
        apply_markers(block, markers_above(lines, index, MD_MARKER, skip_blank=True))
        content = []
        index += 1
        closing = re.compile(r"^ {0,%d}%s%s*\s*$" % (indent, re.escape(marks), marks[0]))
        while index < len(lines) and not closing.match(lines[index]):
            raw = lines[index]
            strip = len(raw) - len(raw.lstrip(" "))
            content.append(("line", index + 1, raw[min(strip, indent):]))
            index += 1
        if index == len(lines):
            raise DocError(f"{block.where()}: code block without its closing fence")
        block.end_line = index + 1
        index += 1
        what = "a shell block without a prompt" if tag in SESSION_TAGS else \
            "a code block that is no example"
        if classify(block, content, every_block or tag in SESSION_TAGS, what):
            split_session(block, content, MD_ELISION, lambda raw, number: raw)
        if block.not_run is not None or block.commands:
            blocks.append(block)
    return blocks


def example_blocks(path, text, every_block=False):
    """The example blocks of one doc (marked ones included, with their
    reasons); `path` is what messages show. With `every_block`, every code
    block of a Markdown doc must be an example or be marked."""
    if path.endswith(".md"):
        return markdown_blocks(path, text, every_block)
    return roff_blocks(path, text)
