# SPDX-License-Identifier: MIT
"""The chaos run: contrib/ansible/emmc-repair.yml over a fleet of virtual
modules (local connections, each behind the Linux host model) of which
about one in ten gets a fault: a power loss in the middle of the first
stage's download, a failing stage, a module that cannot be reached, a
reboot between two stages, a slow module. A canary, then every other
module in one wave, and every wave runs (the policy that stops the next
wave is test_playbook's); what is asserted is what the
fleet engineer needs to trust:

- no module mis-stepped: every module's trace of stage runs and power
  cycles holds only the procedure's sequences (stages in order within one
  boot, nothing after a stage that failed or a reboot in the same run, at
  most one power cycle after the final stage);
- the quarantine lists exactly the modules given a failure (the slow ones
  are not failures);
- a second run, after the quarantine is cleared and the unreachable
  modules are back, repairs every module that can be repaired.

FLEET_CHAOS_MODULES sets the size (default 20, which CI runs, with one
fault of each kind); tests/fleet/bench-fleet runs it with 200."""
import os
import shutil
import sys
import time
import unittest

from fleet_support import (TempDirTest, VirtualModule, events, reboot_script, run_playbook,
                           virtual_host)

MODULES = int(os.environ.get("FLEET_CHAOS_MODULES", "20"))
KINDS = ("power-loss", "failing-stage", "unreachable", "reboot-between-stages", "slow")
FAILURES = {"power-loss", "failing-stage", "unreachable", "reboot-between-stages"}
STAGES = ["first-stage", "power-off-notification", "final-stage"]


def mis_steps(lines):
    """What in a module's events (tests/fleet/chaos-module, the reboots,
    "run N" before each run) breaks the procedure; empty when nothing."""
    problems = []
    last = None  # the last stage done in this boot
    after_final = None  # power cycles since the final stage was done
    stopped = False  # a stage failed, or the module rebooted, in this run
    for number, line in enumerate(lines):
        where = f"{number}: {line}"
        if line.startswith("run "):
            stopped = False
            continue
        if line.startswith("power-cycle"):
            last = None
            if after_final is not None:
                after_final += 1
            if line == "power-cycle injected":
                stopped = True
            continue
        _, stage, *outcome = line.split()
        if after_final is not None:
            problems.append(f"a stage after the final stage: {where}")
        if stopped:
            problems.append(f"a stage after a failed stage or a reboot in the same run: {where}")
        if stage == "killed":
            # The power went in the middle of the stage.
            last, stopped = None, True
        elif outcome == ["stage-done"]:
            expected = STAGES[STAGES.index(last) + 1] if last else stage
            if stage != expected:
                problems.append(f"out of order in one boot: {where}")
            last = stage
            if stage == "final-stage":
                after_final = 0
        else:
            stopped = True
    if after_final is not None and after_final > 1:
        problems.append(f"{after_final} power cycles after the final stage")
    return problems


class ChaosTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.hosts, self.modules, self.kinds, self.states = {}, {}, {}, {}
        faults = max(len(KINDS), round(MODULES / 10))
        # Away from the first two modules: a wave of one module that fails
        # entirely ends the play, whatever max_fail_percentage says.
        spots = {2 + i * (MODULES - 2) // faults: KINDS[i % len(KINDS)] for i in range(faults)}
        for index in range(MODULES):
            name = f"module-{index:04d}"
            kind = spots.get(index)
            # Some modules mid-repair, some without risk; the faulty ones at risk.
            state = ("mid-repair", "no-risk")[index // 10 % 2] if index % 10 == 7 else "at-risk"
            state = state if kind is None else "at-risk"
            module_dir = os.path.join(self.dir, name)
            module = VirtualModule(os.path.join(module_dir, "module.emmc"),
                                   os.path.join(module_dir, "firmware"), state)
            host = virtual_host(module, module_dir)
            if kind == "power-loss":
                module.emmcsim("fault", module.path, "--cmd", "25", "--nth", "3", "--power-loss")
            elif kind == "failing-stage":
                module.emmcsim("fault", module.path, "--cmd", "25", "--nth", "2")
            elif kind == "unreachable":
                host.update(ansible_connection="ssh", ansible_host="127.0.0.1", ansible_port=1)
            elif kind == "reboot-between-stages":
                self.write(module_dir, "after-stage-1",
                           reboot_script(module, module_dir, "power-cycle injected"))
            elif kind == "slow":
                self.write(module_dir, "before-every-stage", "sleep 3")
            module.clear_trace()
            self.hosts[name], self.modules[name], self.kinds[name] = host, module, kind
            self.states[name] = state

    @staticmethod
    def write(module_dir, name, text):
        with open(os.path.join(module_dir, name), "w", encoding="utf-8") as f:
            f.write(text + "\n")

    def play(self, number):
        for name in self.hosts:
            with open(os.path.join(self.dir, name, "events"), "a", encoding="utf-8") as f:
                f.write(f"run {number}\n")
        start = time.monotonic()
        # A canary, then the rest: the waves cost the controller per wave,
        # not per module, and the ramp is test_playbook's.
        result, summary = run_playbook(self.dir, self.hosts, [1, "100%"],
                                       extra={"emmc_max_fail_percentage": 100})
        print(f"chaos run {number}: {MODULES} modules in {time.monotonic() - start:.0f} s",
              file=sys.stderr)
        return result, summary

    def test_a_fleet_with_faults(self):
        result, summary = self.play(1)

        quarantine = os.path.join(self.dir, "fleet", "quarantine")
        failed = sorted(n for n, kind in self.kinds.items() if kind in FAILURES)
        self.assertEqual(sorted(os.listdir(quarantine)), failed, result.stdout)
        faults = sorted(kind for kind in self.kinds.values() if kind)
        print(f"chaos run 1: faults {', '.join(f'{k} {faults.count(k)}' for k in KINDS)}; "
              f"quarantined {len(os.listdir(quarantine))}; "
              f"ended {self.tally(summary)}", file=sys.stderr)
        for name, kind in self.kinds.items():
            with self.subTest(name=name, kind=kind):
                expected = {"unreachable": "unreachable", "reboot-between-stages": "rebooted",
                            "power-loss": "unexpected", "failing-stage": "unexpected"}.get(
                                kind, "no-risk" if self.states[name] == "no-risk" else "repaired")
                self.assertEqual(summary[name]["state"], expected, summary[name])
                self.assertEqual(mis_steps(events(os.path.join(self.dir, name))), [])

        # The operator clears the quarantine; the unreachable modules are back.
        shutil.rmtree(quarantine)
        for name, kind in self.kinds.items():
            if kind == "unreachable":
                self.hosts[name].update(ansible_connection="local")
        result, summary = self.play(2)

        for name, kind in self.kinds.items():
            with self.subTest(second_run=name, kind=kind):
                self.assertIn(summary[name]["state"], ("repaired", "no-risk"), summary[name])
                self.assertEqual(mis_steps(events(os.path.join(self.dir, name))), [])
        self.assertEqual(os.listdir(quarantine), [])
        self.assertEqual(result.returncode, 0, result.stdout)
        print(f"chaos run 2: ended {self.tally(summary)}", file=sys.stderr)

    @staticmethod
    def tally(summary):
        states = sorted(entry["state"] for entry in summary.values())
        return ", ".join(f"{state} {states.count(state)}" for state in sorted(set(states)))


class MisStepTest(unittest.TestCase):
    """The trace check itself, on traces that did mis-step."""

    def test_mis_steps_are_found(self):
        done = [f"stage {s} stage-done" for s in STAGES]
        cases = {
            "the procedure": (["run 1"] + done + ["power-cycle"], False),
            "resumed in a later run": (["run 1", done[0], "stage power-off-notification "
                                        "stage-failed", "run 2", done[1], done[2],
                                        "power-cycle"], False),
            "two power cycles after step 4": (done + ["power-cycle", "power-cycle"], True),
            "a stage after the final one": (done + ["power-cycle", done[0]], True),
            "a stage skipped": ([done[0], done[2]], True),
            "a stage repeated in one boot": ([done[0], done[0]], True),
            "a stage after a failed one": ([done[0], "stage power-off-notification "
                                            "stage-failed", done[1]], True),
            "a stage after a reboot": ([done[0], "power-cycle injected", done[1]], True),
            "a stage after a power loss": (["stage killed", done[0]], True),
        }
        for case, (lines, wrong) in cases.items():
            with self.subTest(case):
                self.assertEqual(bool(mis_steps(lines)), wrong, mis_steps(lines))


if __name__ == "__main__":
    unittest.main()
