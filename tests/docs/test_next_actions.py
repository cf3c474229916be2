# SPDX-License-Identifier: MIT
"""One instruction for every outcome: json.md, both manual pages, the
operator guide and fleet.md each list what to do for every value of
`next` (lockscan(8): of `repair.next_stage`), and they all say the same.
The values are those the shipped JSON schemas allow; next_actions.py says
how a doc marks its list."""
import json
import os
import textwrap
import unittest

from doc_blocks import DocError
from next_actions import disagreements, doc_actions

SOURCE_DIR = os.environ["SOURCE_DIR"]


def schema(name):
    with open(os.path.join(SOURCE_DIR, "docs/json-schema", name), encoding="utf-8") as f:
        return json.load(f)


def enum_of(node, key):
    """The enum of the property `key`, wherever it stands in the schema."""
    if isinstance(node, dict):
        if key in node.get("properties", {}):
            return node["properties"][key]["enum"]
        children = node.values()
    elif isinstance(node, list):
        children = node
    else:
        return None
    for child in children:
        found = enum_of(child, key)
        if found is not None:
            return found
    return None


def docs_and_values():
    mendora_next = enum_of(schema("mendora-1.json"), "next")
    next_stage = [v for v in enum_of(schema("lockscan-1.json"), "next_stage") if v is not None]
    return {
        "docs/json.md": mendora_next,
        "docs/man/mendora.8": mendora_next,
        "docs/man/lockscan.8": next_stage,
        "docs/operator-guide.md": mendora_next,
        "docs/fleet.md": mendora_next,
    }


class NextActions(unittest.TestCase):
    def test_every_doc_gives_the_same_action_for_every_value(self):
        expected = docs_and_values()
        docs, faults = {}, []
        for path in expected:
            with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as text:
                try:
                    docs[path] = doc_actions(path, text.read())
                except DocError as error:
                    faults.append(str(error))
        faults += disagreements(docs, {path: expected[path] for path in docs})
        if faults:
            self.fail("\n" + "\n".join(faults))
        for value in sorted({v for actions in docs.values() for v in actions}):
            action = next(actions[value][1] for actions in docs.values() if value in actions)
            print(f"{value}: {action}")


def md(rows, when=False):
    return textwrap.dedent("""
        Some text.

        <!-- next actions -->
        | `next` | What to do |
        |---|---|
        """).lstrip("\n") + "".join(f"| {value} | {'when it is given | ' if when else ''}"
                                    f"{action} |\n" for value, action in rows)


def roff(entries):
    return ".SH DESCRIPTION\n.\\\" next actions\n" + "".join(
        f".TP\n.B {value}\n{action}\n" for value, action in entries) + ".PP\nMore.\n"


AGREED = [("`first-stage`", "run `mendora` again"), ('`"nothing"`', "nothing **at all**")]
ROFF_AGREED = [("first\\-stage", "run \\fBmendora\\fR\nagain"), ("nothing", "nothing at all")]

# Small docs that must pass, or fail with the message given (a part of it).
CASES = {
    "the same actions in Markdown and roff, marks and line breaks aside": (
        {"a.md": md(AGREED), "b.8": roff(ROFF_AGREED)}, None),
    "a column that says when, beside the action": (
        {"a.md": md(AGREED, when=True), "b.8": roff(ROFF_AGREED)}, None),
    "one doc says otherwise": (
        {"a.md": md(AGREED),
         "b.8": roff([ROFF_AGREED[0], ("nothing", "power-cycle the module")])},
        "`nothing` has different actions:\n  a.md:7: nothing at all\n"
        "  b.8:8: power-cycle the module"),
    "a value without an action": (
        {"a.md": md(AGREED), "b.8": roff(ROFF_AGREED[:1])}, "b.8: no action for nothing"),
    "a value the program does not give": (
        {"a.md": md(AGREED + [("`reboot`", "reboot")]), "b.8": roff(ROFF_AGREED)},
        "a.md: reboot is no value"),
    "a value listed twice": (
        {"a.md": md(AGREED + [("`nothing`", "nothing")]), "b.8": roff(ROFF_AGREED)},
        "a.md:8: `nothing` is listed twice (also on line 7)"),
    "no marked list": ({"a.md": "| `nothing` | x |\n", "b.8": roff(ROFF_AGREED)},
                       "a.md: 0 '<!-- next actions -->' markers"),
    "a request inside a roff entry": (
        {"a.md": md(AGREED), "b.8": roff([ROFF_AGREED[0], ("nothing", ".B nothing")])},
        "b.8:9: the next actions list holds .TP entries with plain text lines only"),
}


class Machinery(unittest.TestCase):
    def test_cases(self):
        for name, (texts, fault) in CASES.items():
            with self.subTest(name):
                try:
                    docs = {path: doc_actions(path, text) for path, text in texts.items()}
                    found = "\n".join(disagreements(
                        docs, {path: ["first-stage", "nothing"] for path in texts}))
                except DocError as error:
                    found = str(error)
                if fault is None:
                    self.assertEqual(found, "")
                else:
                    self.assertIn(fault, found)


if __name__ == "__main__":
    unittest.main()
