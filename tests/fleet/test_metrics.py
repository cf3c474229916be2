# SPDX-License-Identifier: MIT
"""lockscan --metrics on virtual modules in every state: the samples, the
exit status of contract's table, promtool's check of the exposition; and
the example alert rules, checked and fed the real metrics."""
import fcntl
import json
import os
import re
import time
import unittest

from fleet_support import LOCKSCAN, SOURCE_DIR, TempDirTest, VirtualModule, run, tool

RULES = os.path.join(SOURCE_DIR, "contrib", "prometheus", "lockscan-alerts.yml")

SAMPLE = re.compile(r'^(\w+)\{device="((?:[^"\\]|\\.)*)"(?:,(\w+)="([^"]*)")?\} (-?\d+)$')

# case -> (module state, fault of the run or "held" by another run;
#          outcome, exit status, risk, report complete,
#          (revision, status byte) or None when EXT_CSD is not read,
#          stages done or None when the state tells nothing about them)
CASES = {
    "at-risk": ("at-risk", None, "at-risk", 1, "at-risk", 1, ("blank", 0), 0),
    "no-risk": ("no-risk", None, "no-risk", 0, "no-risk", 1, ("blank", 0), 0),
    # Between the first stage and the last: in progress, whatever the
    # text verdict (at risk, not executed correctly, nothing).
    "interim": ("interim", None, "repair-in-progress", 7, "at-risk", 1, ("interim", 0), 1),
    "mid-repair": ("mid-repair", None, "repair-in-progress", 7, "at-risk", 1, ("interim", 1), 2),
    "incomplete": ("incomplete", None, "repair-in-progress", 7, "no-risk", 1, ("interim", 3), 2),
    "repaired": ("repaired", None, "repaired", 0, "no-risk", 1, ("final", 1), 3),
    "repair-failed": ("repair-failed", None, "repair-failed", 3, "at-risk", 1, ("blank", 2), None),
    "no row": ("unknown", None, "risk-unknown", 4, "no-risk", 1, ("blank", 4), None),
    # A failed health read: the report is incomplete, the risk unknown.
    "health read fails": ("at-risk", "--cmd 56", "risk-unknown", 4, "unknown", 0, ("blank", 0), 0),
    "EXT_CSD read fails": ("at-risk", "--cmd 8", "device-unreadable", 5, "at-risk", 1, None, None),
    "held by another run": ("at-risk", "held", "busy", 6, "unknown", 0, None, None),
}

def parse(exposition):
    """{metric name: (device, extra label, extra value, value)}; fails on a
    line that is neither a comment nor a sample of the expected shape."""
    samples = {}
    for line in exposition.splitlines():
        if line.startswith("# "):
            continue
        match = SAMPLE.match(line)
        if match is None:
            raise AssertionError(f"not a sample: {line!r}")
        name, device, label, value, number = match.groups()
        samples[name] = (device, label, value, int(number))
    return samples


class MetricsTest(TempDirTest):
    def module(self, state):
        return VirtualModule(os.path.join(self.dir, "module.emmc"),
                             os.path.join(self.dir, "firmware"), state)

    def metrics(self, module, fault=None, device=None):
        prefix = module.prefix()
        if fault:
            prefix[2:2] = ["--fault", fault]
        return run(prefix + [LOCKSCAN, "--metrics", device or module.path])

    def promtool_check(self, exposition):
        result = run([tool("promtool"), "check", "metrics"], input=exposition)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_every_outcome(self):
        for case, (state, fault, outcome, status, risk, complete, ext_csd,
                   stages) in CASES.items():
            with self.subTest(case):
                module = self.module(state)
                before = int(time.time())
                if fault == "held":
                    with open(module.path, "rb") as held:
                        fcntl.flock(held, fcntl.LOCK_EX)
                        result = self.metrics(module)
                else:
                    result = self.metrics(module, fault)
                self.assertEqual(result.returncode, status, result.stdout)
                self.promtool_check(result.stdout)
                samples = parse(result.stdout)
                device = module.path
                self.assertEqual(samples["lockscan_outcome"], (device, "outcome", outcome, 1))
                self.assertEqual(samples["lockscan_risk"], (device, "risk", risk, 1))
                self.assertEqual(samples["lockscan_health_report_complete"],
                                 (device, None, None, complete))
                if ext_csd is None:
                    self.assertNotIn("lockscan_repair_status", samples)
                else:
                    self.assertEqual(samples["lockscan_repair_status"],
                                     (device, "revision", ext_csd[0], ext_csd[1]))
                if stages is None:
                    self.assertNotIn("lockscan_repair_stages_done", samples)
                else:
                    self.assertEqual(samples["lockscan_repair_stages_done"],
                                     (device, None, None, stages))
                stamp = samples["lockscan_check_timestamp_seconds"]
                self.assertTrue(before <= stamp[3] <= time.time(), stamp)

    # device path name -> its label value: the format's three escapes, UTF-8
    # as it is, and "%XX" for '%', other control characters and bytes that
    # are not UTF-8 (a str holds such a byte as a surrogate, os.fsdecode).
    LABELS = {
        'a "b"\\c\n': 'a \\"b\\"\\\\c\\n',
        "x\udcff.emmc": "x%FF.emmc",
        "x\\xff.emmc": "x\\\\xff.emmc",
        "\u00fc.emmc": "\u00fc.emmc",
        "x%FF.emmc": "x%25FF.emmc",
        "tab\t.emmc": "tab%09.emmc",
    }

    def test_every_device_path_has_a_series_of_its_own(self):
        module = self.module("at-risk")
        seen = set()
        for name, label in self.LABELS.items():
            with self.subTest(name):
                odd = os.path.join(self.dir, name)
                os.symlink(module.path, odd)
                result = self.metrics(module, device=odd)
                self.assertEqual(result.returncode, 1)
                self.promtool_check(result.stdout)
                device = parse(result.stdout)["lockscan_outcome"][0]
                self.assertEqual(device, self.dir.replace("\\", "\\\\") + "/" + label)
                seen.add(device)
        self.assertEqual(len(seen), len(self.LABELS))


    def test_metrics_file_holds_the_same_check_as_the_document(self):
        module = self.module("mid-repair")
        module.clear_trace()
        prom = os.path.join(self.dir, "textfile", "lockscan-m.prom")
        os.makedirs(os.path.dirname(prom))
        result = run(module.prefix() + [LOCKSCAN, "--json", "--metrics-file", prom, module.path])
        doc = json.loads(result.stdout)
        self.assertEqual((result.returncode, doc["outcome"], doc["exit_status"]),
                         (7, "repair-in-progress", 7))
        self.assertEqual(doc["repair"]["stages_done"], 2)
        with open(prom, encoding="utf-8") as f:
            exposition = f.read()
        self.promtool_check(exposition)
        samples = parse(exposition)
        self.assertEqual(samples["lockscan_outcome"][2], doc["outcome"])
        self.assertEqual(samples["lockscan_repair_stages_done"][3], 2)
        # One scan: one EXT_CSD read, and the health report read once.
        reads = [line.split()[0] for line in module.trace() if line.startswith("CMD")]
        self.assertEqual(reads.count("CMD8"), 1)
        self.assertEqual(reads[-1], "CMD8")
        self.assertEqual(os.listdir(os.path.dirname(prom)), ["lockscan-m.prom"])

    def test_an_unwritable_metrics_file_fails_the_run_after_its_document(self):
        module = self.module("at-risk")
        prom = os.path.join(self.dir, "missing", "lockscan-m.prom")
        result = run(module.prefix() + [LOCKSCAN, "--json", "--metrics-file", prom, module.path])
        self.assertEqual(result.returncode, 73)
        self.assertIn("cannot write", result.stderr)
        self.assertEqual(json.loads(result.stdout)["outcome"], "at-risk")

    def test_metrics_file_needs_json(self):
        module = self.module("at-risk")
        for options in (["--metrics-file", "x.prom"], ["--metrics", "--metrics-file", "x.prom"]):
            with self.subTest(options=options):
                result = run(module.prefix() + [LOCKSCAN, *options, module.path])
                self.assertEqual((result.returncode, result.stdout), (64, ""))


class AlertRulesTest(TempDirTest):
    """The example rules, evaluated by promtool over time on the metrics that
    lockscan wrote for modules in each state: a module's check results are
    a schedule of states, and the textfile collector shows the last one
    until the next check replaces it."""

    def test_rules_are_valid(self):
        result = run([tool("promtool"), "check", "rules", RULES])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def samples_in(self, state):
        """The sample lines lockscan --metrics writes for a module in state,
        as {series: value}, the device label set to the state's name."""
        module = VirtualModule(os.path.join(self.dir, state + ".emmc"),
                               os.path.join(self.dir, "firmware-" + state), state)
        exposition = run(module.prefix() + [LOCKSCAN, "--metrics", module.path]).stdout
        samples = {}
        for line in exposition.splitlines():
            if not line.startswith("#"):
                series, value = line.rsplit(" ", 1)
                samples[series.replace(module.path, "{device}")] = value
        return samples

    def input_series(self, schedules, samples):
        """promtool input_series for each device's schedule [(state,
        minutes), ...], one sample a minute; a series that the next check
        no longer writes goes stale, as the collector drops it. The state
        "gap" is a scrape that failed: every series stale at once."""
        samples = dict(samples, gap={})
        lines = []
        for device, schedule in schedules.items():
            names = {s for state, _ in schedule for s in samples[state]}
            for name in sorted(names):
                values, present = [], False
                for state, minutes in schedule:
                    value = samples[state].get(name)
                    if value is not None:
                        values.append(f"{value}x{minutes - 1}" if minutes > 1 else value)
                        present = True
                    else:
                        values.append("stale" if present else "_")
                        values.extend([f"_x{minutes - 1}"] if minutes > 1 else [])
                        present = False
                series = name.replace("{device}", device)
                lines.append(f"      - series: '{series}'\n        values: '{' '.join(values)}'\n")
        return "".join(lines)

    def test_alerts_over_a_rollout_and_an_abandoned_repair(self):
        samples = {state: self.samples_in(state)
                   for state in ("at-risk", "interim", "mid-repair", "repaired", "repair-failed")}
        hour = 60
        schedules = {
            # Checked at risk, then once during its maintenance boot, then
            # repaired at the next check.
            "rollout": [("at-risk", 2 * hour), ("interim", 30), ("repaired", 40 * hour)],
            # A repair stopped after its second stage and never finished;
            # one scrape of the module failed on the way.
            "abandoned": [("at-risk", 2 * hour), ("mid-repair", 10 * hour), ("gap", 1),
                          ("mid-repair", 30 * hour)],
            # One that stopped after the first stage, checked again within
            # the day and found still there.
            "stopped": [("interim", 42 * hour)],
            "failed": [("repair-failed", 20 * hour), ("gap", 1), ("repair-failed", 22 * hour)],
        }
        def firing(alert, expected):
            return "".join(
                f"          - labels: 'ALERTS{{alertname=\"{alert}\", alertstate=\"firing\", "
                f"device=\"{device}\", outcome=\"{outcome}\", severity=\"{severity}\"}}'\n"
                f"            value: 1\n" for device, outcome, severity in expected)
        checks = [
            # (minute, alert, [(device, outcome, severity)])
            (hour, "EmmcAtRisk", [("abandoned", "at-risk", "warning"),
                                  ("rollout", "at-risk", "warning")]),
            # During the repair: no longer at risk, not yet incomplete.
            (2 * hour + 10, "EmmcAtRisk", []),
            (2 * hour + 10, "EmmcRepairIncomplete", []),
            (25 * hour, "EmmcRepairIncomplete", []),
            (29 * hour, "EmmcRepairIncomplete", [("abandoned", "repair-in-progress", "warning"),
                                                 ("stopped", "repair-in-progress", "warning")]),
            (41 * hour, "EmmcRepairFailed", [("failed", "repair-failed", "critical")]),
            # Through the failed scrape.
            (20 * hour + 1, "EmmcRepairFailed", [("failed", "repair-failed", "critical")]),
            (41 * hour, "EmmcAtRisk", []),
        ]
        # What fires, as the ALERTS series that Prometheus itself keeps.
        tests = "".join(
            f"      - expr: ALERTS{{alertname=\"{alert}\", alertstate=\"firing\"}}\n"
            f"        eval_time: {minute}m\n        exp_samples:"
            + ("\n" + firing(alert, expected) if expected else " []\n")
            for minute, alert, expected in checks)
        self.promtool_test(self.input_series(schedules, samples), tests)

    def promtool_test(self, input_series, tests):
        test_file = os.path.join(self.dir, "rules_test.yml")
        with open(test_file, "w", encoding="utf-8") as f:
            f.write(f"rule_files: ['{RULES}']\nevaluation_interval: 1m\ntests:\n"
                    f"  - interval: 1m\n    input_series:\n{input_series}"
                    f"    promql_expr_test:\n{tests}")
        result = run([tool("promtool"), "test", "rules", test_file])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_fleet_s_alerts_over_gaps_and_missing_metrics(self):
        """Each rule over hand-written series, one sample a minute for 3
        days (4320 minutes); "_" is no sample, "stale" a failed scrape."""
        day = 1440
        def series(name, labels, values):
            return f"      - series: '{name}{{{labels}}}'\n        values: '{values}'\n"
        outcome = 'lockscan_outcome{{instance="{0}", device="/dev/mmcblk0", outcome="{1}"}}'
        stamp = 'instance="{0}", device="/dev/mmcblk0"'
        inputs = "".join([
            # m1: unreadable for three days, one failed scrape a day in.
            series("lockscan_outcome", 'instance="m1", device="/dev/mmcblk0", outcome="device-unreadable"',
                   f"1x{day} stale 1x{2 * day}"),
            series("lockscan_check_timestamp_seconds", stamp.format("m1"), f"0x{day} stale 0x{2 * day}"),
            # m2: busy for a day, then at risk: a verdict again.
            series("lockscan_outcome", 'instance="m2", device="/dev/mmcblk0", outcome="busy"',
                   f"1x{day} stale _x{2 * day}"),
            series("lockscan_outcome", 'instance="m2", device="/dev/mmcblk0", outcome="at-risk"',
                   f"_x{day} 1x{2 * day}"),
            series("lockscan_check_timestamp_seconds", stamp.format("m2"), f"60+60x{3 * day}"),
            # m3: node exporter up, never a check.
            series("up", 'instance="m3", job="node"', f"1x{3 * day}"),
            series("up", 'instance="m1", job="node"', f"1x{3 * day}"),
            # m4: checked, then gone after the first day.
            series("lockscan_outcome", 'instance="m4", device="/dev/mmcblk0", outcome="no-risk"',
                   f"1x{day} stale"),
            series("lockscan_check_timestamp_seconds", stamp.format("m4"), f"60+60x{day} stale"),
            # m5: its repair unit failed on the second day, then succeeded.
            series("mendora_repair_result", 'instance="m5", device="/dev/mmcblk0", result="exit-code"',
                   f"_x{day} 1x60 stale 1x60 stale"),
            series("mendora_repair_result", 'instance="m5", device="/dev/mmcblk0", result="success"',
                   f"_x{day} _x122 1x{day}"),
            series("lockscan_outcome", 'instance="m5", device="/dev/mmcblk0", outcome="no-risk"',
                   f"1x{3 * day}"),
            series("lockscan_check_timestamp_seconds", stamp.format("m5"), f"60+60x{3 * day}"),
        ])
        def alert(name, minute, *firing):
            labels = "".join(f"          - labels: 'ALERTS{{alertname=\"{name}\", alertstate=\"firing\", {f}}}'\n"
                             f"            value: 1\n" for f in firing)
            return (f"      - expr: ALERTS{{alertname=\"{name}\", alertstate=\"firing\"}}\n"
                    f"        eval_time: {minute}m\n        exp_samples:"
                    + ("\n" + labels if firing else " []\n"))
        m1 = 'device="/dev/mmcblk0", instance="m1", outcome="device-unreadable", severity="warning"'
        tests = "".join([
            # No verdict for two days, through the failed scrape; not m2,
            # whose busy ended with a verdict.
            alert("EmmcCheckWithoutVerdict", 2 * day + 30, m1),
            alert("EmmcCheckWithoutVerdict", 2 * day - 30),
            # m1's check ran at 0 and never again; m2's timestamp moves.
            alert("EmmcCheckStale", 2 * day + 30,
                  'device="/dev/mmcblk0", instance="m1", severity="warning"'),
            alert("EmmcMetricsMissing", 90, 'instance="m3", job="node", severity="warning"'),
            alert("EmmcMetricsGone", day + 90,
                  'device="/dev/mmcblk0", instance="m4", severity="warning"'),
            alert("EmmcMetricsGone", day + 30),
            # Through the failed scrape, until the unit succeeded.
            alert("EmmcRepairUnitFailed", day + 61,
                  'device="/dev/mmcblk0", instance="m5", result="exit-code", severity="critical"'),
            alert("EmmcRepairUnitFailed", day + 130),
            # One module of five at risk (m2 from the second day): 20 %.
            alert("EmmcFleetAtRisk", day + 30, 'severity="warning"'),
            alert("EmmcFleetAtRisk", 30),
        ])
        self.promtool_test(inputs, tests)

    def test_every_alert_has_a_runbook_in_docs_fleet_md(self):
        import yaml  # ansible-core's dependency
        with open(RULES, encoding="utf-8") as f:
            rules = [r for g in yaml.safe_load(f)["groups"] for r in g["rules"] if "alert" in r]
        with open(os.path.join(SOURCE_DIR, "docs", "fleet.md"), encoding="utf-8") as f:
            anchors = {re.sub(r"[^a-z0-9 -]", "", line.lstrip("#").strip().lower()).replace(" ", "-")
                       for line in f if line.startswith("##")}
        for rule in rules:
            with self.subTest(rule["alert"]):
                url = rule["annotations"]["runbook_url"]
                self.assertTrue(url.startswith("file:///usr/share/doc/mendora-tools/fleet.md#"), url)
                self.assertIn(url.split("#", 1)[1], anchors)


if __name__ == "__main__":
    unittest.main()
