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

DOCS = [
    "docs/man/mendora.8",
    "docs/man/lockscan.8",
    "docs/operator-guide.md",
    "docs/emmcsim.md",
    "README.md",
]


def run_doc(test, path, text):
    """Runs the doc's blocks, one sub-test each; returns (block, result)
    for each block, result None (as shown), "skip" or the message."""
    results = []
    with test.subTest(doc=path):
        try:
            doc = DocRun(path, text)
        except DocError as error:
            results.append((None, str(error)))
            test.fail(str(error))
    if results:
        return results
    try:
        for block in doc.blocks:
            with test.subTest(block=block.where()):
                try:
                    message = doc.run(block)
                except Skip as skip:
                    results.append((block, "skip"))
                    test.skipTest(f"{block.where()}: {skip}")
                except DocError as error:
                    results.append((block, str(error)))
                    test.fail(str(error))
                results.append((block, message))
                if message:
                    test.fail(message)
    finally:
        doc.close()
    return results


class DocExamples(unittest.TestCase):
    def test_docs_show_what_the_programs_print(self):
        for path in DOCS:
            with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as doc:
                for block, result in run_doc(self, path, doc.read()):
                    if block and result is None:
                        run = [c for c in block.commands if c.not_run is None]
                        print(f"{block.where()}: {len(run)} of {len(block.commands)} "
                              "commands printed what the doc shows", file=sys.stderr)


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
    "a block that continues the one before": ("fixture.md", markdown("""
        ```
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

# Docs the machinery refuses, with the line it names.
REFUSED = {
    "an EXAMPLES block without a command": (
        "fixture.8", roff(".EX\nmendora /dev/mmcblk0\n.EE\n"), "fixture.8:3: an example without"),
    "an unknown marker": (
        "fixture.8", roff('.\\" example: not-run\n.EX\n# ls\n.EE\n'),
        "fixture.8:3: unknown example marker"),
    "a shell block without a prompt": (
        "fixture.md", markdown("x\n\n```sh\nscripts/demo\n```\n"), "fixture.md:3: a shell block"),
    "an unknown roff escape": (
        "fixture.8", roff(".EX\n# ls \\(xx\n.EE\n"), "fixture.8:4: the escape \\(xx"),
}


class Machinery(unittest.TestCase):
    def test_docs_are_compared_line_by_line(self):
        for case, (path, text, expected) in RUN_CASES.items():
            with self.subTest(case):
                results = []
                outer = self

                class Collect(unittest.TestCase):
                    def runTest(self):
                        results.extend(run_doc(self, path, text))

                Collect().run(unittest.TestResult())
                outer.assertEqual(len(results), len(expected), results)
                for (_, result), want in zip(results, expected):
                    if want is None or result is None:
                        outer.assertEqual(result, want)
                    else:
                        outer.assertTrue(result.startswith(want), f"{result!r}\nwanted {want!r}")

    def test_docs_that_cannot_run_are_refused(self):
        for case, (path, text, message) in REFUSED.items():
            with self.subTest(case):
                with self.assertRaises(DocError) as raised:
                    example_blocks(path, text)
                self.assertTrue(str(raised.exception).startswith(message), raised.exception)


if __name__ == "__main__":
    unittest.main()
