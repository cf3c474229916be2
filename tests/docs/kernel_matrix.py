# SPDX-License-Identifier: MIT
"""The download on the kernels modules run, as tests/kernel/run measured it:
one row per kernel and card, written into docs/real-kernel.md, and what it
means for an operator, written into the operator guide from those rows.

Each lives between two HTML comments, invisible in the rendered page:

    <!-- measured: NAME -->
    ...
    <!-- /measured: NAME -->

Usage (tests/kernel/run):
    kernel_matrix.py write ROWS-FILE   the two tables from the measured rows
                                       (tab-separated, one row a line)
    kernel_matrix.py block FILE NAME BODY-FILE
                                       one block of FILE replaced by BODY-FILE
    kernel_matrix.py show ROWS-FILE    the matrix table, for a comparison
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
REAL_KERNEL = ROOT / "docs" / "real-kernel.md"
GUIDE = ROOT / "docs" / "operator-guide.md"

MATRIX_HEADER = (
    "| Kernel (Debian armmp) | Card: CMD12 after a closed-ended write | Lone CMD25 | "
    "CMD23 + CMD25 in one MULTI_CMD | First chunk, default mode | "
    "`--atomic` after it |\n|---|---|---|---|---|---|")
GUIDE_HEADER = ("| Kernel | Card | Download |\n|---|---|---|")
PROFILES = {"illegal": "illegal (JEDEC; the card model's default)", "answer": "answered"}


class MatrixError(Exception):
    pass


def block_pattern(name):
    return re.compile(r"(<!-- measured: %s -->\n)(.*?)(<!-- /measured: %s -->)"
                      % (re.escape(name), re.escape(name)), re.S)


def read_block(text, name):
    match = block_pattern(name).search(text)
    if not match:
        raise MatrixError(f"no block 'measured: {name}'")
    return match.group(2)


def replace_block(text, name, body):
    if not block_pattern(name).search(text):
        raise MatrixError(f"no block 'measured: {name}'")
    return block_pattern(name).sub(lambda m: m.group(1) + body + m.group(3), text, count=1)


def render_matrix(rows):
    """rows: (kernel, profile, lone, grouped, first, atomic) tuples."""
    lines = [MATRIX_HEADER]
    for kernel, profile, *cells in rows:
        lines.append("| " + " | ".join([kernel, PROFILES[profile], *cells]) + " |")
    return "\n".join(lines) + "\n"


def parse_matrix(body):
    names = {v: k for k, v in PROFILES.items()}
    rows = []
    for line in body.splitlines()[2:]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 6 or cells[1] not in names:
            raise MatrixError(f"not a matrix row: {line}")
        rows.append((cells[0], names[cells[1]], *cells[2:]))
    return rows


def advice(row):
    """What the operator runs on that kernel with that card."""
    _, _, _, _, first, atomic = row
    if first == "succeeds":
        return "`mendora` as it is"
    if atomic == "completes the download":
        return "**`mendora --atomic`**: the default fails at the first chunk"
    return ("**neither mode**: the default and `--atomic` fail at the first chunk; "
            "a kernel with the close-ended change is needed")


def render_guide(rows):
    lines = [GUIDE_HEADER]
    for row in rows:
        card = ("answers a CMD12 after a closed-ended write" if row[1] == "answer"
                else "does not answer it (JEDEC)")
        lines.append(f"| {row[0]} | {card} | {advice(row)} |")
    return "\n".join(lines) + "\n"


def read_rows(path):
    rows = []
    for line in Path(path).read_text().splitlines():
        cells = line.split("\t")
        if len(cells) != 6 or cells[1] not in PROFILES:
            raise MatrixError(f"{path}: not a measured row: {line}")
        rows.append(tuple(cells))
    return rows


def main(argv):
    if len(argv) == 2 and argv[0] == "show":
        sys.stdout.write(render_matrix(read_rows(argv[1])))
    elif len(argv) == 2 and argv[0] == "write":
        rows = read_rows(argv[1])
        for path, name, body in ((REAL_KERNEL, "kernel-matrix", render_matrix(rows)),
                                 (GUIDE, "kernel-advice", render_guide(rows))):
            path.write_text(replace_block(path.read_text(), name, body))
    elif len(argv) == 4 and argv[0] == "block":
        path = Path(argv[1])
        path.write_text(replace_block(path.read_text(), argv[2], Path(argv[3]).read_text()))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
