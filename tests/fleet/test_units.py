"""The systemd units of contrib/systemd: systemd-analyze verify, and their
exact command lines run against virtual modules (see unit_harness.py)."""
import glob
import json
import os
import shutil
import unittest

from fleet_support import (LOCKSCAN, MENDORA, SOURCE_DIR, VIRTUAL_MODULE_CHECKS, TempDirTest,
                           VirtualModule, run, tool)
from unit_harness import UnitHarness

UNIT_DIR = os.path.join(SOURCE_DIR, "contrib", "systemd")
RECORD_RESULT = os.path.join(UNIT_DIR, "record-result")
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"


class UnitRoot(TempDirTest):
    """A test root laid out as the package and node exporter lay out `/`:
    the programs in /usr/sbin, the helper in /usr/lib/mendora-tools, the
    units in /lib/systemd/system, the textfile directory, and the module's
    node /dev/mmcblk0 (a virtual module) with its images in the repair's
    firmware directory."""

    def setUp(self):
        super().setUp()
        self.root = self.dir
        for program, path in (("lockscan", LOCKSCAN), ("mendora", MENDORA)):
            self.place(path, "/usr/sbin/" + program)
        self.place(RECORD_RESULT, "/usr/lib/mendora-tools/record-result")
        for unit in glob.glob(os.path.join(UNIT_DIR, "*@.*")):
            self.place(unit, "/lib/systemd/system/" + os.path.basename(unit))
        os.makedirs(self.path(TEXTFILE_DIR))

    def path(self, absolute):
        return self.root + absolute

    def place(self, source, absolute):
        os.makedirs(os.path.dirname(self.path(absolute)), exist_ok=True)
        shutil.copy(source, self.path(absolute))

    def module(self, state):
        return VirtualModule(self.path("/dev/mmcblk0"),
                             self.path("/var/lib/mendora-tools/firmware"), state)

    def harness(self, unit, module, fault=None):
        prefix = module.prefix()
        if fault:
            prefix[2:2] = ["--fault", fault]
        return UnitHarness(os.path.join(UNIT_DIR, unit), "mmcblk0", self.root, prefix)


class VerifyTest(UnitRoot):
    def test_systemd_analyze_verify_is_clean(self):
        # The root also needs the system's own units that ours pull in.
        shutil.copytree("/lib/systemd/system", self.path("/lib/systemd/system"),
                        dirs_exist_ok=True, symlinks=True)
        for instance in ("lockscan@mmcblk0.service", "lockscan@mmcblk0.timer",
                         "mendora-repair@mmcblk0.service"):
            with self.subTest(instance):
                result = run([tool("systemd-analyze"), "verify", "--man=no",
                              "--root=" + self.root, instance])
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))


class LockscanServiceTest(UnitRoot):
    def start(self, state, fault=None):
        module = self.module(state)
        return module, self.harness("lockscan@.service", module, fault).start()

    def json_result(self):
        with open(self.path("/run/lockscan/mmcblk0.json"), encoding="utf-8") as f:
            return json.load(f)

    def metrics(self):
        with open(self.path(TEXTFILE_DIR + "/lockscan-mmcblk0.prom"), encoding="utf-8") as f:
            return f.read()

    def test_verdicts_are_recorded_and_the_unit_succeeds(self):
        for state in ("at-risk", "repaired", "mid-repair", "repair-failed"):
            with self.subTest(state):
                outcome = MODULE_OUTCOMES[state]
                module, unit = self.start(state)
                self.assertEqual(unit.status, "success", unit.commands)
                self.assertEqual(self.json_result()["outcome"], outcome)
                self.assertIn(f'outcome="{outcome}"', self.metrics())
                # Only the finished files: node exporter reads every *.prom.
                self.assertEqual(os.listdir(self.path(TEXTFILE_DIR)), ["lockscan-mmcblk0.prom"])
                self.assertEqual(module.writes(), [])

    def test_an_unreadable_device_fails_the_unit_but_is_recorded(self):
        module, unit = self.start("at-risk", fault="--cmd 8")
        self.assertEqual(unit.status, "failed")
        self.assertEqual(self.json_result()["outcome"], "device-unreadable")
        self.assertIn('outcome="device-unreadable"', self.metrics())

    def test_a_later_check_replaces_the_metrics(self):
        module, _ = self.start("at-risk")
        module.emmcsim("set", module.path, "--rev", "final", "--status", "1")
        self.harness("lockscan@.service", module).start()
        self.assertIn('outcome="repaired"', self.metrics())
        self.assertNotIn('outcome="at-risk"', self.metrics())


def preflight_reasons(completed):
    """The ids of the failed checks that `mendora --dry-run` lists under
    "not ready:"."""
    lines = completed.stdout.splitlines()
    if "not ready:" not in lines:
        return set()
    return {line.split(":")[0].strip() for line in lines[lines.index("not ready:") + 1:]}


def only_virtual(argv, completed):
    """Passes the preflight when all it finds wrong is what any virtual
    module shows (fleet_support.VIRTUAL_MODULE_CHECKS)."""
    return "--dry-run" in argv and preflight_reasons(completed) == VIRTUAL_MODULE_CHECKS


class MendoraRepairServiceTest(UnitRoot):
    FLAG = "/etc/mendora-tools/repair-mmcblk0"
    RECORD = "/var/lib/mendora-tools/repair-mmcblk0.json"

    def setUp(self):
        super().setUp()
        self.module_ = self.module("at-risk")
        self.module_.clear_trace()
        self.unit = self.harness("mendora-repair@.service", self.module_)

    def opt_in(self):
        os.makedirs(os.path.dirname(self.path(self.FLAG)))
        open(self.path(self.FLAG), "w", encoding="utf-8").close()

    def record(self):
        with open(self.path(self.RECORD), encoding="utf-8") as f:
            return json.load(f)

    def test_without_the_flag_file_nothing_runs(self):
        self.assertEqual(self.unit.start().status, "skipped")
        self.assertEqual(self.module_.trace(), [])

    def test_the_preflight_holds_back_a_module_that_is_not_ready(self):
        self.opt_in()
        run_ = self.unit.start()
        self.assertEqual(run_.status, "failed")
        self.assertEqual(preflight_reasons(run_.commands[-1][1]), VIRTUAL_MODULE_CHECKS)
        self.assertEqual(self.module_.writes(), [])
        self.assertFalse(os.path.exists(self.path(self.RECORD)))

    def test_one_stage_per_boot_until_repaired(self):
        self.opt_in()
        boots = [("first-stage", "stage-done", "power-off-notification"),
                 ("power-off-notification", "stage-done", "final-stage"),
                 ("final-stage", "stage-done", "nothing")]
        for boot, expected in enumerate(boots, 1):
            with self.subTest(boot=boot):
                run_ = self.unit.start(passes=only_virtual)
                self.assertEqual(run_.status, "success", run_.commands)
                record = self.record()
                self.assertEqual((record["stage"]["id"], record["outcome"], record["next"]),
                                 expected)
                self.module_.emmcsim("power-cycle", self.module_.path)
        # Repaired: the preflight finds nothing due and the unit fails until
        # the operator removes the flag file; nothing is sent.
        self.module_.clear_trace()
        run_ = self.unit.start(passes=only_virtual)
        self.assertEqual(run_.status, "failed")
        self.assertEqual(preflight_reasons(run_.commands[-1][1]),
                         VIRTUAL_MODULE_CHECKS | {"stage"})
        self.assertEqual(self.module_.writes(), [])
        self.assertEqual(self.module_.show()["revision"], "final")

    def test_a_failed_stage_fails_the_unit_and_is_recorded(self):
        self.opt_in()
        self.module_.emmcsim("fault", self.module_.path, "--cmd", "25")
        run_ = self.unit.start(passes=only_virtual)
        self.assertEqual(run_.status, "failed")
        self.assertEqual((self.record()["outcome"], self.record()["next"]),
                         ("stage-failed", "first-stage"))


MODULE_OUTCOMES = {"at-risk": "at-risk", "repaired": "repaired",
                   "mid-repair": "repair-incomplete", "repair-failed": "repair-failed"}


class RecordResultTest(TempDirTest):
    """The helper that writes the units' results."""

    def record(self, *command, name="result"):
        path = os.path.join(self.dir, name)
        return path, run([RECORD_RESULT, path, *command])

    def test_output_replaces_the_file_and_the_status_is_the_command_s(self):
        path, _ = self.record("echo", "old")
        path, result = self.record("sh", "-c", "echo new; exit 3")
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout, "new\n")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "new\n")
        self.assertEqual(os.listdir(self.dir), ["result"])

    def test_no_output_keeps_the_last_result(self):
        path, _ = self.record("echo", "old")
        _, result = self.record("sh", "-c", "exit 5")
        self.assertEqual(result.returncode, 5)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "old\n")
        self.assertEqual(os.listdir(self.dir), ["result"])

    def test_a_result_that_is_not_whole_keeps_the_last_one(self):
        # command -> status record-result ends with
        cases = {
            "cut short, no line end": (["sh", "-c", "printf '{\"schema\"'"], 73),
            "its write failed": (["sh", "-c", "echo '{}'; exit 74"], 74),
            "usage error": (["sh", "-c", "echo usage; exit 64"], 64),
            "killed": (["sh", "-c", "echo '{}'; kill -9 $$"], 137),
        }
        for case, (command, status) in cases.items():
            with self.subTest(case):
                path, _ = self.record("echo", "old")
                _, result = self.record(*command)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("keeps the last", result.stderr)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "old\n")
                self.assertEqual(os.listdir(self.dir), ["result"])

    def test_accepted_statuses_are_the_caller_s(self):
        path = os.path.join(self.dir, "result")
        result = run([RECORD_RESULT, "--accept", "0-2,130", path, "sh", "-c", "echo a; exit 130"])
        self.assertEqual((result.returncode, result.stdout), (130, "a\n"))
        result = run([RECORD_RESULT, "--accept", "0-2,130", path, "sh", "-c", "echo b; exit 3"])
        self.assertEqual(result.returncode, 3)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "a\n")

    def test_a_full_disk_keeps_the_last_result(self):
        """lockscan --json on a file system with no room left: its write
        fails (74) and the last document stays."""
        small = os.path.join(self.dir, "small")
        os.mkdir(small)
        if run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", small]).returncode != 0:
            self.skipTest("needs a tmpfs mount (root)")
        try:
            module = VirtualModule(os.path.join(self.dir, "m", "module.emmc"),
                                   os.path.join(self.dir, "fw"))
            path = os.path.join(small, "result.json")
            command = [RECORD_RESULT, "--accept", "0-7", path,
                       *module.prefix(), LOCKSCAN, "--json", module.path]
            self.assertEqual(run(command).returncode, 1)
            with open(path, encoding="utf-8") as f:
                old = f.read()
            with open(os.path.join(small, "filler"), "wb", buffering=0) as filler:
                try:
                    while True:
                        filler.write(b"\0" * 512)
                except OSError:
                    pass
            result = run(command)
            self.assertEqual(result.returncode, 74, result.stderr)
            self.assertIn("lockscan: write error on standard output", result.stderr)
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(sorted(os.listdir(small)), ["filler", "result.json"])
        finally:
            run(["umount", small])

    def test_an_unwritable_place_is_not_mistaken_for_a_verdict(self):
        # Status 1 or 2 would read as lockscan's "at risk" or "repair
        # incomplete" and pass as success.
        _, result = self.record("echo", "x", name="missing/result")
        self.assertEqual(result.returncode, 73)
        self.assertIn("cannot write", result.stderr)


if __name__ == "__main__":
    unittest.main()
