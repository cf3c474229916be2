# SPDX-License-Identifier: MIT
"""The measured download matrix of docs/real-kernel.md (written there by
tests/kernel/run) and the operator guide's advice drawn from it stay in
step: the guide's table is the one the matrix gives."""
import unittest

import kernel_matrix as km

ROW = ("6.12.95-1~bpo12+1 (bookworm-backports)", "illegal", "CMD12, unanswered",
       "sbc, no stop command")


class KernelMatrixTest(unittest.TestCase):
    def test_matrix_covers_three_kernels_and_both_cards(self):
        rows = km.parse_matrix(km.read_block(km.REAL_KERNEL.read_text(), "kernel-matrix"))
        pairs = [(".".join(r[0].split(".")[:2]), r[1]) for r in rows]
        self.assertEqual(sorted(pairs),
                         sorted((k, p) for k in ("5.10", "6.1", "6.12") for p in km.PROFILES))

    def test_guide_gives_the_advice_the_matrix_shows(self):
        rows = km.parse_matrix(km.read_block(km.REAL_KERNEL.read_text(), "kernel-matrix"))
        self.assertEqual(km.read_block(km.GUIDE.read_text(), "kernel-advice"),
                         km.render_guide(rows))

    def test_advice_follows_the_first_chunk_of_each_mode(self):
        cases = [
            ("succeeds", "not run: the default succeeded", "`mendora` as it is"),
            ("fails", "completes the download", "**`mendora --atomic`**"),
            ("fails", "fails at the first chunk", "**neither mode**"),
        ]
        for first, atomic, advice in cases:
            with self.subTest(first=first, atomic=atomic):
                self.assertTrue(km.advice(ROW + (first, atomic)).startswith(advice))

    def test_rendered_rows_read_back(self):
        rows = [ROW + ("fails", "completes the download"),
                ("5.10.223-1 (bullseye)", "answer", "CMD12, answered", "CMD12, answered",
                 "succeeds", "not run: the default succeeded")]
        self.assertEqual(km.parse_matrix(km.render_matrix(rows)), rows)

    def test_a_missing_block_is_an_error(self):
        with self.assertRaises(km.MatrixError):
            km.read_block("no block here\n", "kernel-matrix")
        with self.assertRaises(km.MatrixError):
            km.replace_block("no block here\n", "kernel-matrix", "x\n")


if __name__ == "__main__":
    unittest.main()
