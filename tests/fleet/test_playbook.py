# SPDX-License-Identifier: MIT
"""contrib/ansible/emmc-repair.yml, run for real by ansible-playbook against
virtual modules on localhost: each module is an inventory host of its own
(connection local) whose programs run under `emmcsim run STATE --` and
whose power cycle is the orderly reboot `emmcsim power-cycle STATE --reboot`."""
import json
import os
import shlex
import unittest

from fleet_support import (EMMCSIM, LOCKSCAN, MENDORA, SHIPPED_REPAIR, SOURCE_DIR,
                           VIRTUAL_MODULE_CHECKS, TempDirTest, VirtualModule, run, run_playbook)


# The steps each stage runs, as mendora prints them.
STAGE_STEPS = {"first-stage": (1, 2), "power-off-notification": (3,), "final-stage": (4,)}


def procedure_from_history(history):
    """The stage runs that ended OK and the power cycles, in order, from a
    module's history in the playbook's summary: (1, 2), (3,), (4,) and
    "power cycle"."""
    sequence = []
    for entry in history:
        if entry == "power cycle":
            sequence.append(entry)
        elif entry.endswith(": stage-done"):
            sequence.append(STAGE_STEPS[entry.split(":")[0]])
    return sequence


def procedure_from_demo(output):
    """The same from the output of scripts/demo: each "$ mendora" run with
    the steps it printed OK, and each "$ emmcsim power-cycle"."""
    sequence, steps = [], None
    for line in output.splitlines() + ["$ end"]:
        if line.startswith("$ "):
            if steps:
                sequence.append(tuple(steps))
            steps = [] if line.startswith("$ mendora ") else None
            if line.startswith("$ emmcsim power-cycle "):
                sequence.append("power cycle")
        elif steps is not None and line.startswith("MENDORA: Executing step "):
            if line.endswith(" OK"):
                steps.append(int(line.split()[3]))
    return sequence


def procedure_from_demo_json(output):
    """The same from scripts/demo-json: each "$ mendora --json" run that
    ended stage-done, and each "(power cycle)"."""
    sequence = []
    for line in output.splitlines():
        if line.startswith("$ mendora --json ") and "stage-done (" in line:
            sequence.append(STAGE_STEPS[line.rsplit("(", 1)[1].rstrip(")")])
        elif line.strip() == "(power cycle)":
            sequence.append("power cycle")
    return sequence


class PlaybookTest(TempDirTest):
    def add_module(self, name, state, reboot=None, fault=None):
        module = VirtualModule(os.path.join(self.dir, name, "module.emmc"),
                               os.path.join(self.dir, name, "firmware"), state)
        if fault:
            module.emmcsim("fault", module.path, *fault)
        module.clear_trace()
        self.hosts[name] = {
            "ansible_connection": "local",
            "ansible_become": False,
            "ansible_python_interpreter": "/usr/bin/python3",
            "emmc_device": module.path,
            "emmc_lockscan": LOCKSCAN,
            "emmc_mendora": MENDORA,
            "emmc_firmware_dir": module.firmware_dir,
            "emmc_command_prefix": module.prefix(),
            "emmc_reboot_command": reboot(module) if reboot else module.reboot_command(),
            "emmc_preflight_waived": sorted(VIRTUAL_MODULE_CHECKS),
        }
        self.modules[name] = module
        return module

    def setUp(self):
        super().setUp()
        self.hosts, self.modules = {}, {}

    def play(self, waves):
        return run_playbook(self.dir, self.hosts, waves)

    def lockscan_outcome(self, name):
        module = self.modules[name]
        result = run(module.prefix() + [LOCKSCAN, "--json", module.path])
        return json.loads(result.stdout)["outcome"]

    def test_the_fleet_is_repaired_and_a_failed_repair_is_stopped(self):
        self.add_module("shipped", "at-risk")
        self.add_module("mid-repair", "mid-repair")
        self.add_module("repaired", "repaired")
        self.add_module("no-risk", "no-risk")
        # This eMMC reports the repair failed after its power cycle.
        self.add_module("failing", "at-risk", reboot=lambda m: [
            "sh", "-c", f"{shlex.join(m.reboot_command())} && "
                        f"{shlex.quote(EMMCSIM)} set {shlex.quote(m.path)} --status 2"])

        # A canary, then waves of two.
        result, summary = self.play([1, 2])

        expected = {
            "shipped": ("repaired", SHIPPED_REPAIR, "final", "repaired"),
            "mid-repair": ("repaired", ["check: repair-in-progress", "final-stage: stage-done",
                                        "power cycle", "check: repaired"], "final", "repaired"),
            "repaired": ("repaired", ["check: repaired"], "final", "repaired"),
            "no-risk": ("no-risk", ["check: no-risk"], "blank", "no-risk"),
            "failing": ("repair-failed", SHIPPED_REPAIR[:-1] + ["check: repair-failed"],
                        "final", "repair-failed"),
        }
        for name, (state, history, revision, outcome) in expected.items():
            with self.subTest(name):
                self.assertEqual((summary[name]["state"], summary[name]["history"]),
                                 (state, history), result.stdout)
                self.assertEqual(self.modules[name].show()["revision"], revision)
                self.assertEqual(self.lockscan_outcome(name), outcome)
        for name in ("repaired", "no-risk"):
            with self.subTest(untouched=name):
                self.assertEqual(self.modules[name].writes(), [])
        # The run fails for the module that needs its maker, and says so.
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("Not done: failing.", result.stdout)
        self.assertIn('"failing: repair-failed (check: at-risk, first-stage: stage-done, '
                      'power-off-notification: stage-done, final-stage: stage-done, '
                      'power cycle, check: repair-failed)"', result.stdout)

    def test_an_unexpected_state_stops_the_rollout(self):
        self.add_module("healthy", "at-risk")
        # The first block write of the firmware download fails: step 2 FAIL.
        self.add_module("broken", "at-risk", fault=["--cmd", "25"])
        self.add_module("later", "at-risk")

        result, summary = self.play([2, 1])

        self.assertEqual(summary["broken"]["state"], "unexpected", result.stdout)
        self.assertIn("mendora: stage-failed", summary["broken"]["detail"])
        # The wave's other module stops after the stage it was in ...
        self.assertEqual(summary["healthy"]["state"], "repairing")
        self.assertEqual(summary["healthy"]["history"], SHIPPED_REPAIR[:2])
        self.assertEqual(self.modules["healthy"].show()["revision"], "interim")
        # ... and the next wave never starts.
        self.assertEqual(summary["later"]["state"], "not-started")
        self.assertEqual(self.modules["later"].trace(), [])
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn('"broken: unexpected: mendora: stage-failed (exit status 2)', result.stdout)
        self.assertIn('"later: not-started (not checked)"', result.stdout)

    def test_a_device_that_does_not_move_stops_before_the_next_stage(self):
        module = self.add_module("slow", "at-risk")
        # New firmware that takes effect only at a power cycle: after the
        # first stage the device still shows the state it started from.
        module.emmcsim("set", module.path, "--activation", "power-cycle")

        result, summary = self.play([1])

        self.assertEqual(summary["slow"]["state"], "unexpected", result.stdout)
        self.assertIn("did not move after first-stage", summary["slow"]["detail"])
        self.assertEqual(summary["slow"]["history"],
                         [SHIPPED_REPAIR[0], "first-stage: stage-not-taken"])
        # Step 1's vendor sequence went out once; no power cycle.
        self.assertEqual(len([line for line in module.writes() if line.startswith("CMD56 ")]), 2)
        self.assertEqual(module.power_cycles(), [])

    def test_the_demos_run_the_playbook_s_procedure(self):
        # The playbook's history of a module as shipped is SHIPPED_REPAIR
        # (test_the_fleet_is_repaired_and_a_failed_repair_is_stopped).
        playbook = procedure_from_history(SHIPPED_REPAIR)
        self.assertEqual(playbook, [(1, 2), (3,), (4,), "power cycle"])
        build = os.path.dirname(os.path.dirname(EMMCSIM))
        env = dict(os.environ, DEMO_BUILD_DIR=build, TMPDIR=self.dir)
        demos = {}
        for name, derive in (("demo", procedure_from_demo),
                             ("demo-json", procedure_from_demo_json)):
            completed = run([os.path.join(SOURCE_DIR, "scripts", name)], env=env)
            self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
            demos[name] = derive(completed.stdout)
        self.assertEqual(demos, {"demo": playbook, "demo-json": playbook})

if __name__ == "__main__":
    unittest.main()
