# SPDX-License-Identifier: MIT
"""The docs' examples, run on virtual modules: every command a manual
page's EXAMPLES, the operator guide, the README or the virtual eMMC's doc
shows after a prompt must print exactly the lines shown under it.
doc_blocks.py describes which blocks run, the elisions and the markers;
example_shell.py the module they run on."""
import os
import sys
import textwrap
import unittest

from doc_blocks import DocError, example_blocks
from example_check import DocRun, Skip

SOURCE_DIR = os.environ["SOURCE_DIR"]

# Each doc, and whether every one of its code blocks must be an example or
# be marked: in the operator guide a block is what the operator sees.
DOCS = {
    "docs/man/mendora.8": False,
    "docs/man/lockscan.8": False,
    "docs/operator-guide.md": True,
    "docs/emmcsim.md": False,
    "README.md": False,
}


def block_result(doc, block):
    """(result, skip reason): result None (as shown), "skip" or the message."""
    try:
        return doc.run(block), None
    except Skip as skip:
        return "skip", f"{block.where()}: {skip}"
    except DocError as error:
        return str(error), None


class DocExamples(unittest.TestCase):
    def test_docs_show_what_the_programs_print(self):
        for path, every_block in DOCS.items():
            with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as text:
                try:
                    doc = DocRun(path, text.read(), every_block)
                except DocError as error:
                    with self.subTest(doc=path):
                        self.fail(str(error))
                    continue
            try:
                for block in doc.blocks:
                    with self.subTest(block=block.where()):
                        self.check_block(doc, block)
            finally:
                doc.close()

    def check_block(self, doc, block):
        result, skip = block_result(doc, block)
        if skip:
            self.skipTest(skip)
        if result:
            self.fail(result)
        run = [command for command in block.commands if command.not_run is None]
        print(f"{block.where()}: {len(run)} of {len(block.commands)} commands printed "
              "what the doc shows", file=sys.stderr)


def roff(examples):
    return ".TH FIXTURE 8\n.SH EXAMPLES\n" + textwrap.dedent(examples).lstrip("\n")


def markdown(text):
    return textwrap.dedent(text).lstrip("\n")


# The machinery itself, on small docs: a fault in a doc must be found and
# pointed at, and a correct doc must pass.
RUN_CASES = {
    "a whole first stage, with lockscan before and after": ("fixture.8", roff(r"""
        .EX
        # lockscan /dev/mmcblk0
        This eMMC is at risk of Forced Read Only Mode.
        Please execute Mendora to fix this issue.

        # mendora /dev/mmcblk0
        MENDORA: Executing step 1 ... OK
        MENDORA: Executing step 2 ... OK
        .EE
        """), [None]),
    "a wrong line is pointed at": ("fixture.8", roff(r"""
        .EX
        # mendora /dev/mmcblk0
        MENDORA: Executing step 1 ... OK
        MENDORA: Executing step 3 ... OK
        .EE
        """), ["fixture.8:6: `mendora /dev/mmcblk0` (line 4): the docs show "
               "'MENDORA: Executing step 3 ... OK', the program printed "
               "'MENDORA: Executing step 2 ... OK'"]),
    "a line the docs leave out is pointed at": ("fixture.8", roff(r"""
        .EX
        # lockscan /dev/mmcblk0
        This eMMC is at risk of Forced Read Only Mode.
        # lockscan /dev/mmcblk0
        .EE
        """), ["fixture.8:6: `lockscan /dev/mmcblk0` (line 4): the docs show nothing more, "
               "the program printed 'Please execute Mendora to fix this issue.'"]),
    "elisions, a skipped command and the docs' paths": ("fixture.8", roff(r"""
        .EX
        .\" example: not run: shows a real module
        # mendora \-\-dry\-run /dev/mmcblk0 | tail \-1
        ready
        # cd /root && mendora /dev/mmcblk0
        \&...
        MENDORA: Executing step 2 ... ERROR: open \&...FW_4G_00_FFU_v2u70r082744a7d8.bin:
        FAIL
        .EE
        """), [None]),
    "a module of the marker's make, and a power cycle": ("fixture.8", roff(r"""
        .\" example: module --health no-risk
        .EX
        # reboot
        \&...
        # pwd
        /root
        # lockscan /dev/mmcblk0
        This eMMC doesn\(aqt present PWP Risk.

        .EE
        """), [None]),
    "a block that continues the one before, and a command skipped": ("fixture.md", markdown("""
        <!-- example: not run mendora --dry-run: a virtual eMMC is no block device -->
        ```
        # mendora --dry-run /dev/mmcblk0 | tail -1
        ready
        # mendora /dev/mmcblk0
        MENDORA: Executing step 1 ... OK
        …
        ```

        <!-- example: continues -->
        ```
        # mendora /dev/mmcblk0
        MENDORA: Executing step 3 ... OK
        ```
        """), [None, None]),
    "a block that continues a failed one is skipped": ("fixture.md", markdown("""
        ```
        $ mendora /dev/mmcblk0
        nothing of the sort
        ```
        <!-- example: continues -->
        ```
        $ mendora /dev/mmcblk0
        MENDORA: Executing step 3 ... OK
        ```
        """), ["fixture.md:3: `mendora /dev/mmcblk0` (line 2): the docs show 'nothing of "
               "the sort', the program printed 'MENDORA: Executing step 1 ... OK'", "skip"]),
}

# Docs the machinery refuses, with the line it names; the flag is
# `every_block`.
REFUSED = {
    "an EXAMPLES block without a command": (
        "fixture.8", roff(".EX\nmendora /dev/mmcblk0\n.EE\n"), False,
        "fixture.8:3: an example without"),
    "an unknown marker": (
        "fixture.8", roff('.\\" example: not-run\n.EX\n# ls\n.EE\n'), False,
        "fixture.8:3: unknown example marker"),
    "a shell block without a prompt": (
        "fixture.md", markdown("x\n\n```sh\nscripts/demo\n```\n"), False,
        "fixture.md:3: a shell block"),
    "a sample output without its command, where every block counts": (
        "fixture.md", markdown("```\nMENDORA: Executing step 3 ... OK\n```\n"), True,
        "fixture.md:1: a code block that is no example"),
    "a skip marker for a command the block does not have": (
        "fixture.md", markdown("<!-- example: not run lockscan: x -->\n```\n# ls\n```\n"),
        False, "fixture.md:1: no command of the block begins with 'lockscan'"),
    "an unknown roff escape": (
        "fixture.8", roff(".EX\n# ls \\(xx\n.EE\n"), False, "fixture.8:4: the escape \\(xx"),
}


class Machinery(unittest.TestCase):
    def test_docs_are_compared_line_by_line(self):
        for case, (path, text, expected) in RUN_CASES.items():
            with self.subTest(case):
                doc = DocRun(path, text)
                try:
                    results = [block_result(doc, block)[0] for block in doc.blocks]
                finally:
                    doc.close()
                self.assertEqual(len(results), len(expected), results)
                for result, want in zip(results, expected):
                    if want is None or result is None:
                        self.assertEqual(result, want)
                    else:
                        self.assertTrue(result.startswith(want), f"{result!r}\nwanted {want!r}")

    def test_docs_that_cannot_run_are_refused(self):
        for case, (path, text, every_block, message) in REFUSED.items():
            with self.subTest(case):
                with self.assertRaises(DocError) as raised:
                    example_blocks(path, text, every_block)
                self.assertTrue(str(raised.exception).startswith(message), raised.exception)


if __name__ == "__main__":
    unittest.main()
