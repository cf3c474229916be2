# SPDX-License-Identifier: MIT
"""scripts/check-includes: the product tree passes, and each kind of fault
in a small tree of its own is named."""
import os
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "check-includes")


def run(root):
    return subprocess.run([SCRIPT, root], capture_output=True, text=True, check=False)


class CheckIncludes(unittest.TestCase):
    def test_product_tree_has_no_circle(self):
        result = run(SOURCE_DIR)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_faults_are_named(self):
        cases = [
            ("two modules through their .cpp files",
             {"common/a.h": "", "common/a.cpp": '#include "common/b.h"\n',
              "common/b.h": "", "common/b.cpp": '#include "common/a.h"\n'},
             "common/a <-> common/b include each other"),
            ("three modules in a circle, headers only",
             {"repair/a.h": '#include "repair/b.h"\n', "repair/b.h": '#include "repair/c.h"\n',
              "repair/c.h": '#include "repair/a.h"\n'},
             "repair/a <-> repair/b <-> repair/c include each other"),
            ("the shared layer includes a program",
             {"common/a.cpp": '#include "check/b.h"\n', "check/b.h": ""},
             "common/a includes check/b"),
            ("one program includes the other",
             {"check/a.cpp": '#include "repair/b.h"\n', "repair/b.h": ""},
             "check/a includes repair/b"),
        ]
        for name, files, fault in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for folder in ("common", "repair", "check"):
                    os.mkdir(os.path.join(root, folder))
                for path, text in files.items():
                    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                        f.write(text)
                result = run(root)
                self.assertEqual(result.returncode, 1)
                self.assertIn(fault, result.stderr)


if __name__ == "__main__":
    unittest.main()
