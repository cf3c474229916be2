# SPDX-License-Identifier: MIT
"""The action each doc gives for every value of `next` (and lockscan's
`repair.next_stage`): one list per doc, read into {value: (line, action)}.

A doc marks its list with a comment directly above it (blank lines may
stand between):

- Markdown: `<!-- next actions -->` above a table whose rows begin with the
  value in backticks (quoted or not) and give the action in the last
  column; a column between them (when the value is given) is not compared:

      | `next` | What to do |
      |---|---|
      | `"first-stage"` | run ... |

- roff: `.\\" next actions` above a `.TP` list, each entry's tag line
  `.B value` and its text the action, as plain text lines (font escapes
  such as `\\fB...\\fR` are allowed, requests are not). The list ends at
  the first `.PP`, `.SS`, `.SH` or `.\\" end of next actions`.

The action is compared as the reader sees it: code and bold marks, font
escapes and line breaks do not count.
"""
import re

from doc_blocks import DocError, roff_text

MD_MARKER = re.compile(r"^\s*<!--\s*next actions\s*-->\s*$")
ROFF_MARKER = re.compile(r'^\.\\"\s*next actions\s*$')
ROFF_END = re.compile(r'^\.(PP|SS|SH|LP|P)\b|^\.\\"\s*end of next actions\s*$')
VALUE = re.compile(r'^`"?([a-z][a-z-]*)"?`$')
ROFF_TAG = re.compile(r"^\.B\s+(\S+)\s*$")


def plain(text):
    """An action as the reader sees it, for comparison."""
    text = text.replace("`", "").replace("**", "")
    text = re.sub(r"\s+", " ", text).strip()
    return text


def add(actions, path, line, value, action):
    if value in actions:
        raise DocError(f"{path}:{line}: `{value}` is listed twice (also on line "
                       f"{actions[value][0]})")
    if not action:
        raise DocError(f"{path}:{line}: `{value}` has no action")
    actions[value] = (line, plain(action))


def marker_line(path, lines, pattern, shown):
    """The index of the doc's one marker line."""
    starts = [i for i, line in enumerate(lines) if pattern.match(line)]
    if len(starts) != 1:
        raise DocError(f"{path}: {len(starts)} '{shown}' markers; one marks the list "
                       "of what to do for each value")
    return starts[0]


def markdown_actions(path, text):
    lines = text.split("\n")
    start = marker_line(path, lines, MD_MARKER, "<!-- next actions -->")
    index = start + 1
    while index < len(lines) and not lines[index].strip():
        index += 1
    table = []
    while index < len(lines) and lines[index].lstrip().startswith("|"):
        table.append((index + 1, lines[index]))
        index += 1
    if len(table) < 3 or not re.fullmatch(r"\|[-:| ]+\|?", table[1][1].strip()):
        raise DocError(f"{path}:{start + 1}: no table below the next actions marker")
    actions = {}
    for line, row in table[2:]:
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        value = VALUE.match(cells[0])
        if len(cells) not in (2, 3) or not value:
            raise DocError(f"{path}:{line}: a row is `value` | [when |] action")
        add(actions, path, line, value.group(1), cells[-1])
    return actions


def roff_actions(path, text):
    lines = text.split("\n")
    start = marker_line(path, lines, ROFF_MARKER, '.\\" next actions')
    index = start + 1
    actions = {}
    entry = None  # [line, value, text lines]

    def close():
        if entry:
            add(actions, path, entry[0], entry[1], " ".join(entry[2]))

    while index < len(lines) and not ROFF_END.match(lines[index]):
        raw = lines[index]
        number = index + 1
        if raw.strip() == ".TP":
            close()
            tag = ROFF_TAG.match(lines[index + 1]) if index + 1 < len(lines) else None
            if not tag:
                raise DocError(f"{path}:{number + 1}: a .TP entry's tag is '.B value'")
            entry = [number + 1, roff_text(tag.group(1), f"{path}:{number + 1}"), []]
            index += 2
            continue
        if raw.startswith('.\\"') or not raw.strip():
            index += 1
            continue
        if raw.startswith(".") or raw.startswith("'") or entry is None:
            raise DocError(f"{path}:{number}: the next actions list holds .TP entries "
                           "with plain text lines only")
        entry[2].append(roff_text(raw, f"{path}:{number}"))
        index += 1
    close()
    if not actions:
        raise DocError(f"{path}:{start + 1}: no .TP entry below the next actions marker")
    return actions


def doc_actions(path, text):
    """{value: (line, action)} of the doc's one marked list."""
    if path.endswith(".md"):
        return markdown_actions(path, text)
    return roff_actions(path, text)


def disagreements(docs, expected):
    """The faults of a set of docs, as messages: docs is {path: actions},
    expected {path: the values the doc must list, no more and no less}."""
    faults = []
    for path, actions in docs.items():
        missing = sorted(set(expected[path]) - set(actions))
        extra = sorted(set(actions) - set(expected[path]))
        if missing:
            faults.append(f"{path}: no action for {', '.join(missing)}")
        if extra:
            faults.append(f"{path}: {', '.join(extra)} is no value of the program's document")
    values = sorted({value for actions in docs.values() for value in actions})
    for value in values:
        given = {path: actions[value] for path, actions in docs.items() if value in actions}
        if len({action for _, action in given.values()}) > 1:
            lines = "\n".join(f"  {path}:{line}: {action}"
                              for path, (line, action) in given.items())
            faults.append(f"`{value}` has different actions:\n{lines}")
    return faults
