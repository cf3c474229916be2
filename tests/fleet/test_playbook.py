# SPDX-License-Identifier: MIT
"""contrib/ansible/emmc-repair.yml, run for real by ansible-playbook against
virtual modules on localhost: each module is an inventory host of its own
(connection local) whose programs run under `emmcsim run STATE --` and
whose power cycle is the orderly reboot `emmcsim power-cycle STATE --reboot`."""
import functools
import glob
import http.server
import json
import os
import shlex
import shutil
import stat
import threading
import unittest
import urllib.parse

from fleet_support import (EMMCSIM, LOCKSCAN, SHIPPED_REPAIR, SOURCE_DIR, TempDirTest,
                           VirtualModule, events, reboot_script, run, run_playbook, virtual_host)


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
    def add_module(self, name, state, after_reboot=None, fault=None):
        module = VirtualModule(os.path.join(self.dir, name, "module.emmc"),
                               os.path.join(self.dir, name, "firmware"), state)
        if fault:
            module.emmcsim("fault", module.path, *fault)
        module.clear_trace()
        self.hosts[name] = virtual_host(module, os.path.join(self.dir, name))
        if after_reboot:
            reboot = self.hosts[name]["emmc_reboot_command"]
            reboot[-1] += " && " + shlex.join(after_reboot(module))
        self.modules[name] = module
        return module

    def setUp(self):
        super().setUp()
        self.hosts, self.modules = {}, {}

    def play(self, waves, **kwargs):
        return run_playbook(self.dir, self.hosts, waves, **kwargs)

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
        self.add_module("failing", "at-risk",
                        after_reboot=lambda m: [EMMCSIM, "set", m.path, "--status", "2"])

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

    def test_failures_stop_the_next_wave_after_the_wave_s_modules_finish(self):
        # One wave of four: a module that repairs, one whose first stage
        # fails (the first block write of the download), one that cannot
        # be reached, one that reboots between its first and second stage.
        self.add_module("healthy", "at-risk")
        self.add_module("broken", "at-risk", fault=["--cmd", "25"])
        self.add_module("unreachable", "at-risk")
        self.hosts["unreachable"].update(ansible_connection="ssh", ansible_host="127.0.0.1",
                                         ansible_port=1)
        rebooting = self.add_module("rebooting", "at-risk")
        module_dir = os.path.join(self.dir, "rebooting")
        with open(os.path.join(module_dir, "after-stage-1"), "w", encoding="utf-8") as f:
            f.write(reboot_script(rebooting, module_dir, "power-cycle injected") + "\n")
        self.add_module("later", "at-risk")

        result, summary = self.play([4, 1])

        # The module in flight finished its stages and its power cycle.
        self.assertEqual((summary["healthy"]["state"], summary["healthy"]["history"]),
                         ("repaired", SHIPPED_REPAIR), result.stdout)
        self.assertEqual(self.modules["healthy"].show()["revision"], "final")
        # Each failure has its own outcome, stopped where it happened, and
        # is on the quarantine list with it.
        expected = {
            "broken": ("unexpected", "mendora: stage-failed", SHIPPED_REPAIR[:1] + [
                "first-stage: stage-failed"]),
            "unreachable": ("unreachable", "unreachable: ", []),
            "rebooting": ("rebooted", "rebooted: the module booted again between two stages",
                          SHIPPED_REPAIR[:2]),
        }
        for name, (state, detail, history) in expected.items():
            with self.subTest(name):
                self.assertEqual(summary[name]["state"], state)
                self.assertTrue(summary[name]["detail"].startswith(detail), summary[name])
                self.assertEqual(summary[name]["history"], history)
                with open(os.path.join(self.dir, "fleet", "quarantine", name),
                          encoding="utf-8") as f:
                    self.assertTrue(f.read().startswith(state + ": " + detail))
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "fleet", "quarantine"))),
                         ["broken", "rebooting", "unreachable"])
        # No stage after the reboot, and sleep unmasked on every way out.
        self.assertEqual(events(module_dir), ["stage first-stage stage-done",
                                              "power-cycle injected"])
        for name in ("healthy", "broken", "rebooting"):
            with self.subTest(sleep=name):
                with open(os.path.join(self.dir, name, "sleep.log"), encoding="utf-8") as f:
                    self.assertEqual(f.read().split(), ["mask", "unmask"])
        # The next wave never started.
        self.assertEqual(summary["later"]["state"], "not-started")
        self.assertEqual(self.modules["later"].trace(), [])
        self.assertEqual(result.returncode, 2, result.stdout)

        # A second run leaves the quarantined modules alone and repairs the
        # rest; once the quarantine is cleared, the next run takes them on.
        traces = {name: self.modules[name].trace() for name in ("broken", "rebooting")}
        result, summary = self.play([4, 1])
        self.assertEqual(summary["later"]["state"], "repaired", result.stdout)
        for name in traces:
            with self.subTest(quarantined=name):
                self.assertEqual(summary[name]["state"], "quarantined")
                self.assertEqual(self.modules[name].trace(), traces[name])
        self.assertIn("Not done: broken, unreachable, rebooting.", result.stdout)

    def test_the_gate_between_waves_stops_the_rollout_when_prometheus_is_not_clean(self):
        queries = []

        class Prometheus(http.server.BaseHTTPRequestHandler):
            """Clean at the first question, an alert firing at the second."""

            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
                queries.append(query["query"][0])
                firing = [{"metric": {"alertname": "EmmcRepairFailed"}, "value": [0, "1"]}]
                body = json.dumps({"status": "success", "data": {
                    "resultType": "vector", "result": firing if len(queries) > 1 else []}})
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(body.encode())

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Prometheus)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        for name in ("first", "second", "third"):
            self.add_module(name, "at-risk")

        result, summary = self.play([1], extra={
            "emmc_wave_gate_url": f"http://127.0.0.1:{server.server_address[1]}"})

        self.assertEqual([summary[n]["state"] for n in ("first", "second", "third")],
                         ["repaired", "repaired", "not-started"], result.stdout)
        self.assertEqual(self.modules["third"].trace(), [])
        self.assertEqual(queries, ['ALERTS{alertname=~"Emmc.*", alertstate="firing"}'] * 2)
        self.assertIn("gate: 1 series", result.stdout)
        self.assertEqual(result.returncode, 2)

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

    def test_a_reboot_that_keeps_the_eMMC_powered_is_not_reported_repaired(self):
        # An eMMC that takes new firmware only when its supply is cut, on a
        # board whose reboot keeps it powered: the reboot brings a new boot
        # ID, the eMMC still runs the interim firmware.
        module = self.add_module("warm", "mid-repair")
        module.emmcsim("set", module.path, "--activation", "power-cycle")
        boot_id = shlex.quote(os.path.join(self.dir, "warm", "boot_id"))
        warm_reboot = shlex.join([EMMCSIM, "power-cycle", module.path, "--warm-reboot"])
        self.hosts["warm"]["emmc_reboot_command"] = [
            "sh", "-c", f"{warm_reboot} && cat /proc/sys/kernel/random/uuid > {boot_id}"]

        result, summary = self.play([1])

        entry = summary["warm"]
        self.assertEqual((entry["state"], entry["history"]),
                         ("power-cycle-needed", ["check: repair-in-progress",
                                                 "final-stage: stage-done", "power cycle",
                                                 "check: repair-in-progress"]), result.stdout)
        self.assertNotIn("repaired", entry["line"])
        self.assertIn("lockscan: repair-in-progress;", entry["detail"])
        self.assertIn("power the module off and on", entry["detail"])
        record_file, = glob.glob(os.path.join(self.dir, "fleet", "records", "*", "warm.json"))
        with open(record_file, encoding="utf-8") as f:
            record = json.load(f)
        self.assertEqual((record["state"], record["verdict"]),
                         ("power-cycle-needed", "repair-in-progress"))
        quarantined = os.path.join(self.dir, "fleet", "quarantine", "warm")
        with open(quarantined, encoding="utf-8") as f:
            self.assertIn("power the module off and on", f.read())
        self.assertEqual(result.returncode, 2, result.stdout)

        # The operator powers it off and on and clears it: the next run
        # finds it repaired and sends nothing.
        module.emmcsim("power-cycle", module.path, "--reboot")
        os.remove(quarantined)
        module.clear_trace()
        result, summary = self.play([1])
        self.assertEqual((summary["warm"]["state"], summary["warm"]["history"]),
                         ("repaired", ["check: repaired"]), result.stdout)
        self.assertEqual(module.writes(), [])

    def test_check_mode_runs_the_check_and_the_dry_run_and_sends_nothing_else(self):
        for name, state in (("at-risk", "at-risk"), ("mid-repair", "mid-repair"),
                            ("repaired", "repaired"), ("root-on-emmc", "at-risk")):
            module = self.add_module(name, state)
            # The images would come from the controller.
            self.hosts[name].update(emmc_firmware_source=module.firmware_dir,
                                    emmc_firmware_dir=os.path.join(self.dir, name, "images"))
        # Its stages would run at a maintenance boot: no dry run now (its
        # root is mounted read-write), nothing armed.
        self.hosts["root-on-emmc"].update(
            emmc_maintenance_boot=True,
            emmc_maintenance_etc_dir=os.path.join(self.dir, "root-on-emmc", "etc"))

        result, summary = self.play([1, "100%"], options=["--check"])

        expected = {
            "at-risk": ("would-repair", ["check: at-risk", "dry run: first-stage would run"]),
            "mid-repair": ("would-repair", ["check: repair-in-progress",
                                            "dry run: final-stage would run"]),
            "repaired": ("repaired", ["check: repaired"]),
            "root-on-emmc": ("would-repair", ["check: at-risk",
                                              "maintenance boot: first-stage would run"]),
        }
        for name, (state, history) in expected.items():
            with self.subTest(name):
                self.assertEqual((summary[name]["state"], summary[name]["history"]),
                                 (state, history), result.stdout)
                self.assertEqual(self.modules[name].writes(), [])
                self.assertEqual(self.modules[name].power_cycles(), [])
                for made in ("images", "sleep.log", "etc"):
                    self.assertFalse(os.path.exists(os.path.join(self.dir, name, made)))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertFalse(os.listdir(os.path.join(self.dir, "fleet", "quarantine")))

    def test_a_held_module_whose_root_is_on_its_emmc_is_not_armed(self):
        module = self.add_module("held", "at-risk")
        state_dir = os.path.join(self.dir, "held", "state")
        os.makedirs(state_dir)
        hold = os.path.join(state_dir, f"repair-{os.path.basename(module.path)}.held")
        with open(hold, "w", encoding="utf-8") as f:
            f.write("held since 2026-12-01T00:00:00Z after the maintenance boot (status 75)\n")
        self.hosts["held"].update(emmc_maintenance_boot=True,
                                  emmc_maintenance_state_dir=state_dir,
                                  emmc_maintenance_etc_dir=os.path.join(self.dir, "held", "etc"),
                                  emmc_firmware_source=module.firmware_dir,
                                  emmc_firmware_dir=os.path.join(self.dir, "held", "images"))

        result, summary = self.play(["100%"])

        self.assertEqual(summary["held"]["state"], "unexpected", result.stdout)
        self.assertEqual(summary["held"]["detail"],
                         f"held: {hold}: held since 2026-12-01T00:00:00Z after the "
                         "maintenance boot (status 75)")
        # Nothing brought, masked or armed.
        for made in ("images", "sleep.log", "etc"):
            self.assertFalse(os.path.exists(os.path.join(self.dir, "held", made)))
        self.assertEqual(module.writes(), [])
        self.assertEqual(module.power_cycles(), [])
        self.assertTrue(os.path.exists(os.path.join(self.dir, "fleet", "quarantine", "held")))
        self.assertNotEqual(result.returncode, 0)

    def test_images_are_checked_against_sha256sums_on_the_module_first(self):
        mirror_dir = os.path.join(self.dir, "mirror")
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(http.server.SimpleHTTPRequestHandler,
                                                directory=mirror_dir))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        mirror = f"http://127.0.0.1:{server.server_address[1]}"
        def add(name, origin, flaw=None):
            module = self.add_module(name, "at-risk")
            source = mirror_dir if origin == "mirror" else os.path.join(self.dir, name, "source")
            shutil.copytree(module.firmware_dir, source, dirs_exist_ok=True)
            image = sorted(n for n in os.listdir(source) if n.endswith(".bin"))[0]
            if flaw == "corrupt":
                with open(os.path.join(source, image), "r+b") as f:
                    f.write(b"\xff")
            elif flaw == "no-sums":
                os.remove(os.path.join(source, "SHA256SUMS"))
            self.hosts[name]["emmc_firmware_dir"] = os.path.join(self.dir, name, "images")
            if origin == "mirror":
                self.hosts[name]["emmc_firmware_mirror"] = mirror
            else:
                self.hosts[name]["emmc_firmware_source"] = source

        add("controller", "source")
        add("mirror", "mirror")
        result, summary = self.play(["100%"])
        for name in ("controller", "mirror"):
            with self.subTest(name):
                self.assertEqual(summary[name]["state"], "repaired", result.stdout)
                images = os.path.join(self.dir, name, "images")
                self.assertEqual(stat.S_IMODE(os.stat(images).st_mode), 0o700)

        self.hosts.clear()
        add("corrupt", "source", "corrupt")
        add("no-sums", "source", "no-sums")
        add("corrupt-mirror", "mirror", "corrupt")
        result, summary = self.play(["100%"], extra={"emmc_max_fail_percentage": 100})
        for name in ("corrupt", "no-sums", "corrupt-mirror"):
            with self.subTest(name):
                self.assertEqual(summary[name]["state"], "unexpected", result.stdout)
                self.assertEqual(self.modules[name].writes(), [])
        self.assertIn("images: sha256sum --check SHA256SUMS", summary["corrupt"]["detail"])
        self.assertIn("FAILED", summary["corrupt"]["detail"])
        self.assertIn("SHA256SUMS", summary["no-sums"]["detail"])
        self.assertIn("checksum", summary["corrupt-mirror"]["detail"])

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
