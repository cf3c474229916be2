# SPDX-License-Identifier: MIT
"""The systemd units of contrib/systemd: systemd-analyze verify, and their
exact command lines run against virtual modules (see unit_harness.py)."""
import glob
import json
import os
import shutil
import unittest

from fleet_support import (KEEP_DOCUMENT, LOCKSCAN, MENDORA, MODULE_STATES, SOURCE_DIR,
                           VIRTUAL_MODULE_CHECKS, TempDirTest, VirtualModule, run, tool)
from unit_harness import UnitHarness

UNIT_DIR = os.path.join(SOURCE_DIR, "contrib", "systemd")
RECORD_RESULT = os.path.join(UNIT_DIR, "record-result")
REPAIR_DUE_STAGES = os.path.join(UNIT_DIR, "repair-due-stages")
REPAIR_OUTCOME = os.path.join(UNIT_DIR, "repair-outcome")
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"
HISTORY_DIR = "/var/lib/mendora-tools/history"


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
        for helper in (RECORD_RESULT, REPAIR_DUE_STAGES, REPAIR_OUTCOME, KEEP_DOCUMENT):
            self.place(helper, "/usr/lib/mendora-tools/" + os.path.basename(helper))
        for unit in glob.glob(os.path.join(UNIT_DIR, "*@.*")):
            self.place(unit, "/lib/systemd/system/" + os.path.basename(unit))
        os.makedirs(self.path(TEXTFILE_DIR))

    def path(self, absolute):
        return self.root + absolute

    def history(self):
        """The module's kept documents, oldest first: (file name's kind,
        the document)."""
        directory = self.path(HISTORY_DIR)
        if not os.path.isdir(directory):
            return []
        kept = []
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                kept.append((name.split("-", 1)[1].removesuffix(".json"), json.load(f)))
        return kept

    def place(self, source, absolute):
        os.makedirs(os.path.dirname(self.path(absolute)), exist_ok=True)
        shutil.copy(source, self.path(absolute))

    def module(self, state):
        return VirtualModule(self.path("/dev/mmcblk0"),
                             self.path("/var/lib/mendora-tools/firmware"), state)

    def harness(self, unit, module, fault=None, kernel_command_line="mendora.maintenance"):
        prefix = module.prefix()
        if fault:
            prefix[2:2] = ["--fault", fault]
        # The helpers' directories, inside the test root.
        environment = {"TEXTFILE_DIR": self.path(TEXTFILE_DIR),
                       "STATE_DIR": self.path("/var/lib/mendora-tools")}
        hold = UnitHarness(os.path.join(UNIT_DIR, "mendora-repair-hold@.service"), "mmcblk0",
                           self.root, [], environment)
        return UnitHarness(os.path.join(UNIT_DIR, unit), "mmcblk0", self.root, prefix,
                           environment, kernel_command_line,
                           {"mendora-repair-hold@mmcblk0.service": hold})


class VerifyTest(UnitRoot):
    def test_systemd_analyze_verify_is_clean(self):
        # The root also needs the system's own units that ours pull in.
        shutil.copytree("/lib/systemd/system", self.path("/lib/systemd/system"),
                        dirs_exist_ok=True, symlinks=True)
        for instance in ("lockscan@mmcblk0.service", "lockscan@mmcblk0.timer",
                         "mendora-repair@mmcblk0.service",
                         "mendora-repair-hold@mmcblk0.service"):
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

    def test_verdicts_are_recorded_from_one_scan_and_the_unit_succeeds(self):
        for state in ("at-risk", "repaired", "interim", "mid-repair", "repair-failed"):
            with self.subTest(state):
                outcome = MODULE_STATES[state][1]
                module, unit = self.start(state)
                self.assertEqual(unit.status, "success", unit.commands)
                self.assertEqual(self.json_result()["outcome"], outcome)
                self.assertIn(f'outcome="{outcome}"', self.metrics())
                # Only the finished files: node exporter reads every *.prom.
                self.assertEqual(os.listdir(self.path(TEXTFILE_DIR)), ["lockscan-mmcblk0.prom"])
                self.assertEqual(module.writes(), [])
                # One scan per check: a second one could see another state.
                self.assertEqual([line.split()[0] for line in module.trace()].count("CMD8"), 1)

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
        # Every check stays in the module's history, not only the last.
        self.assertEqual([(kind, doc["outcome"]) for kind, doc in self.history()],
                         [("lockscan", "at-risk"), ("lockscan", "repaired")])
        self.assertEqual(os.stat(self.path(HISTORY_DIR)).st_mode & 0o777, 0o700)


# A stand-in for /usr/sbin/mendora in the test root: the real program, except
# that a dry run whose only failed checks are those every virtual module
# fails (fleet_support.VIRTUAL_MODULE_CHECKS) counts as ready.
VIRTUAL_MENDORA = """#!/usr/bin/python3
import json, subprocess, sys
run = subprocess.run([{mendora!r}] + sys.argv[1:], stdout=subprocess.PIPE)
sys.stdout.buffer.write(run.stdout)
status = run.returncode
if status == 1 and "--dry-run" in sys.argv:
    doc = json.loads(run.stdout)
    failed = {{c["id"] for c in doc["preflight"]["checks"] if c["result"] == "fail"}}
    status = 0 if failed == set({waived!r}) else 1
sys.exit(status)
"""


class MendoraRepairServiceTest(UnitRoot):
    FLAG = "/etc/mendora-tools/repair-mmcblk0"
    RECORD = "/var/lib/mendora-tools/repair-mmcblk0.json"

    def setUp(self):
        super().setUp()
        self.module_ = self.module("at-risk")
        self.module_.clear_trace()
        self.unit = self.harness("mendora-repair@.service", self.module_)

    def opt_in(self, virtual_preflight=True):
        os.makedirs(os.path.dirname(self.path(self.FLAG)))
        open(self.path(self.FLAG), "w", encoding="utf-8").close()
        if virtual_preflight:
            with open(self.path("/usr/sbin/mendora"), "w", encoding="utf-8") as f:
                f.write(VIRTUAL_MENDORA.format(mendora=MENDORA,
                                               waived=sorted(VIRTUAL_MODULE_CHECKS)))
            os.chmod(self.path("/usr/sbin/mendora"), 0o755)

    def record(self):
        with open(self.path(self.RECORD), encoding="utf-8") as f:
            return json.load(f)

    def runs(self, unit_run):
        """(program run, outcome) of every document the unit wrote to the
        journal, in order: ("dry-run", outcome) or (stage id, outcome)."""
        documents = [json.loads(line) for line in unit_run.commands[-1][1].stdout.splitlines()
                     if line.startswith("{")]
        return [("dry-run" if d["dry_run"] else d["stage"]["id"], d["outcome"])
                for d in documents]

    HELD = "/var/lib/mendora-tools/repair-mmcblk0.held"

    def outcome_metric(self):
        """The repair unit's metrics as {name: (labels, value)}."""
        with open(self.path(TEXTFILE_DIR + "/mendora-repair-mmcblk0.prom"), encoding="utf-8") as f:
            exposition = f.read()
        result = run([tool("promtool"), "check", "metrics"], input=exposition)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        samples = {}
        for line in exposition.splitlines():
            if not line.startswith("#"):
                series, value = line.rsplit(" ", 1)
                name, labels = series.split("{", 1)
                samples[name] = (labels.rstrip("}"), value)
        return samples

    def test_it_runs_only_when_opted_in_at_a_maintenance_boot_and_not_held(self):
        # case -> (flag file, kernel command line, held)
        cases = {
            "no flag file": (False, "mendora.maintenance", False),
            "an ordinary boot": (True, "root=/dev/mmcblk0p2 ro quiet", False),
            "held after a failed run": (True, "mendora.maintenance", True),
        }
        for case, (flag, command_line, held) in cases.items():
            with self.subTest(case):
                if flag and not os.path.exists(self.path(self.FLAG)):
                    self.opt_in()
                if held:
                    with open(self.path(self.HELD), "w", encoding="utf-8") as f:
                        f.write("held\n")
                unit = self.harness("mendora-repair@.service", self.module_,
                                    kernel_command_line=command_line)
                self.assertEqual(unit.start().status, "skipped")
                self.assertEqual(self.module_.trace(), [])

    def test_the_preflight_holds_back_a_module_that_is_not_ready(self):
        self.opt_in(virtual_preflight=False)
        run_ = self.unit.start()
        self.assertEqual(run_.status, "failed")
        self.assertEqual(self.runs(run_), [("dry-run", "not-ready")])
        self.assertEqual(self.module_.writes(), [])
        self.assertFalse(os.path.exists(self.path(self.RECORD)))

    def test_every_due_stage_in_one_boot_then_nothing_due(self):
        self.opt_in()
        run_ = self.unit.start()
        self.assertEqual(run_.status, "success", run_.commands[-1][1].stderr)
        ready = ("dry-run", "not-ready")  # the stand-in passed it as ready
        self.assertEqual(self.runs(run_),
                         [ready, ("first-stage", "stage-done"),
                          ready, ("power-off-notification", "stage-done"),
                          ready, ("final-stage", "stage-done")])
        self.assertEqual((self.record()["stage"]["id"], self.record()["outcome"]),
                         ("final-stage", "stage-done"))
        # The record holds the last stage's document; the history every one.
        self.assertEqual([(kind, None if kind == "lockscan" else
                           "dry-run" if doc["dry_run"] else doc["stage"]["id"])
                          for kind, doc in self.history()],
                         [("lockscan", None),
                          ("mendora-dry-run", "dry-run"), ("mendora", "first-stage"),
                          ("mendora-dry-run", "dry-run"), ("mendora", "power-off-notification"),
                          ("mendora-dry-run", "dry-run"), ("mendora", "final-stage")])
        self.assertEqual(self.outcome_metric()["mendora_repair_result"],
                         ('device="/dev/mmcblk0",result="success"', "1"))
        self.assertFalse(os.path.exists(self.path(self.HELD)))
        # No power cycle of its own, and every stage once.
        self.assertEqual(self.module_.power_cycles(), [])
        self.assertEqual(self.module_.show()["revision"], "final")

        # The one power cycle, then the next boot: nothing is due, which is
        # a success; nothing is sent, the flag file and the record stay.
        self.module_.emmcsim(*self.module_.reboot_command()[1:])
        self.module_.clear_trace()
        run_ = self.unit.start()
        self.assertEqual(run_.status, "success")
        self.assertEqual(self.runs(run_), [])
        self.assertIn("lockscan says repaired", run_.commands[-1][1].stdout)
        self.assertIn("nothing is due", run_.commands[-1][1].stdout)
        self.assertEqual(self.module_.writes(), [])
        self.assertTrue(os.path.exists(self.path(self.FLAG)))
        self.assertEqual(self.record()["stage"]["id"], "final-stage")
        # lockscan first, as at every start; it finds the eMMC repaired.
        self.assertEqual(self.history()[0][1]["outcome"], "at-risk")
        self.assertEqual([kind for kind, _ in self.history()[7:]], ["lockscan"])
        self.assertEqual(self.history()[7][1]["outcome"], "repaired")

    def test_a_module_that_lockscan_does_not_find_at_risk_gets_nothing(self):
        # A flag file on a module without risk (or unreadable health): the
        # unit sends nothing; no risk is nothing due, an unknown risk fails.
        cases = {"no-risk": ("success", "lockscan says no-risk"),
                 "unknown": ("failed", "lockscan says risk-unknown")}
        for preset, (status, says) in cases.items():
            with self.subTest(preset):
                module = self.module(preset)
                module.clear_trace()
                if not os.path.exists(self.path(self.FLAG)):
                    self.opt_in()
                run_ = self.harness("mendora-repair@.service", module).start()
                output = run_.commands[-1][1].stdout + run_.commands[-1][1].stderr
                self.assertEqual(run_.status, status, output)
                self.assertIn(says, output)
                self.assertEqual(self.runs(run_), [])
                self.assertEqual(module.writes(), [])
                if os.path.exists(self.path(self.HELD)):
                    os.remove(self.path(self.HELD))

    def test_a_module_left_mid_repair_gets_the_stages_still_due(self):
        self.module_.emmcsim("set", self.module_.path, "--rev", "interim", "--status", "1")
        self.opt_in()
        run_ = self.unit.start()
        self.assertEqual(run_.status, "success")
        self.assertEqual([r for r in self.runs(run_) if r[0] != "dry-run"],
                         [("final-stage", "stage-done")])

    def test_a_device_that_does_not_move_stops_before_the_next_stage(self):
        # New firmware that takes effect only at a power cycle: after the
        # first stage the device still shows the state it started from.
        self.module_.emmcsim("set", self.module_.path, "--activation", "power-cycle")
        self.opt_in()
        run_ = self.unit.start()
        self.assertEqual(run_.status, "failed")
        self.assertEqual(run_.commands[-1][1].returncode, 75)
        self.assertIn("did not move after the stage first-stage", run_.commands[-1][1].stderr)
        self.assertEqual([r for r in self.runs(run_) if r[0] != "dry-run"],
                         [("first-stage", "stage-not-taken")])
        self.assertEqual(self.record()["next"], "contact-maker")
        # Step 1's vendor sequence went out once, not twice.
        vendor = [line for line in self.module_.writes() if line.startswith("CMD56 ")]
        self.assertEqual(len(vendor), 2)
        self.assertEqual(self.module_.power_cycles(), [])
        # Held, as after any failed run.
        self.assertEqual(self.outcome_metric()["mendora_repair_exit_status"][1], "75")
        self.assertEqual(self.unit.start().status, "skipped")

    def test_a_reboot_that_keeps_the_eMMC_powered_is_not_taken_for_the_power_cycle(self):
        # An eMMC that takes new firmware only when its supply is cut, left
        # before its final stage, on a board whose reboot keeps it powered.
        self.module_.emmcsim("set", self.module_.path, "--rev", "interim", "--status", "1",
                             "--activation", "power-cycle")
        self.opt_in()
        self.assertEqual(self.unit.start().status, "success")
        self.assertEqual(self.record()["stage"]["id"], "final-stage")

        # The reboot (the eMMC's supply kept), then the next maintenance
        # boot: lockscan's verdict and the instruction, the final stage not
        # sent again, and the module held.
        self.module_.emmcsim("power-cycle", self.module_.path, "--warm-reboot")
        self.module_.clear_trace()
        run_ = self.unit.start()
        self.assertEqual((run_.status, run_.commands[-1][1].returncode), ("failed", 75))
        self.assertEqual(self.module_.writes(), [])
        record = self.record()
        self.assertEqual((record["program"], record["outcome"]), ("lockscan", "repair-in-progress"))
        self.assertIn("power the module off and on", record["instruction"])
        self.assertIn("power the module off and on", run_.commands[-1][1].stderr)
        self.assertEqual(self.history()[-1][0], "lockscan")
        self.assertTrue(os.path.exists(self.path(self.HELD)))

        # Powered off and on, released: lockscan finds it repaired, the dry
        # run nothing due, and nothing is sent.
        self.module_.emmcsim(*self.module_.reboot_command()[1:])
        os.remove(self.path(self.HELD))
        self.module_.clear_trace()
        run_ = self.unit.start()
        self.assertEqual(run_.status, "success", run_.commands[-1][1].stderr)
        self.assertIn("nothing is due", run_.commands[-1][1].stdout)
        self.assertEqual(self.module_.writes(), [])

    def test_a_failed_stage_fails_the_unit_and_is_recorded(self):
        self.opt_in()
        self.module_.emmcsim("fault", self.module_.path, "--cmd", "25")
        run_ = self.unit.start()
        self.assertEqual(run_.status, "failed")
        self.assertEqual(self.record()["outcome"], "stage-failed")
        self.assertEqual([r for r in self.runs(run_) if r[0] != "dry-run"],
                         [("first-stage", "stage-failed")])
        metrics = self.outcome_metric()
        self.assertEqual(metrics["mendora_repair_result"],
                         ('device="/dev/mmcblk0",result="exit-code"', "1"))
        self.assertEqual(metrics["mendora_repair_exit_status"][1], "2")
        # Held: the next maintenance boot does not try again.
        self.assertTrue(os.path.exists(self.path(self.HELD)))
        self.module_.clear_trace()
        self.assertEqual(self.unit.start().status, "skipped")
        self.assertEqual(self.module_.trace(), [])


class KeepDocumentTest(TempDirTest):
    """keep-document: every document a new file, the newest KEEP of them."""

    def keep(self, keep, *command):
        history = os.path.join(self.dir, "history")
        result = run([KEEP_DOCUMENT, history, str(keep), "lockscan", *command])
        return result, history

    def kept(self, history):
        names = sorted(os.listdir(history))
        contents = []
        for name in names:
            with open(os.path.join(history, name), encoding="utf-8") as f:
                contents.append(f.read())
        return contents

    def test_each_document_a_file_of_its_own_and_the_newest_stay(self):
        for number in range(5):
            result, history = self.keep(3, "sh", "-c", 'printf "%s\\n" "$0"; exit 3',
                                       f'{{"n":{number}}}')
            self.assertEqual((result.returncode, result.stdout), (3, f'{{"n":{number}}}\n'))
        self.assertEqual(self.kept(history), [f'{{"n":{n}}}\n' for n in (2, 3, 4)])
        self.assertEqual(os.stat(history).st_mode & 0o777, 0o700)
        self.assertTrue(all(name.endswith("-lockscan.json") for name in os.listdir(history)))

    def test_what_is_not_a_whole_document_is_not_kept(self):
        # case -> command
        cases = {
            "no output (a usage error)": ["sh", "-c", "exit 64"],
            "cut short (killed mid-document)": ["sh", "-c", "printf '{\"n\":'; kill -9 $$"],
        }
        for case, command in cases.items():
            with self.subTest(case):
                result, history = self.keep(10, *command)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(self.kept(history), [])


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
