"""lockscan --metrics on virtual modules in every state: the samples, the
exit status of contract's table, promtool's check of the exposition; and
the example alert rules, checked and fed the real metrics."""
import fcntl
import os
import re
import time
import unittest

from fleet_support import LOCKSCAN, SOURCE_DIR, TempDirTest, VirtualModule, run, tool

RULES = os.path.join(SOURCE_DIR, "contrib", "prometheus", "lockscan-alerts.yml")

SAMPLE = re.compile(r'^(\w+)\{device="((?:[^"\\]|\\.)*)"(?:,(\w+)="([^"]*)")?\} (-?\d+)$')

# case -> (module state, fault of the run or "held" by another run;
#          outcome, exit status, risk, report complete,
#          (revision, status byte) or None when EXT_CSD is not read)
CASES = {
    "at-risk": ("at-risk", None, "at-risk", 1, "at-risk", 1, ("blank", 0)),
    "no-risk": ("no-risk", None, "no-risk", 0, "no-risk", 1, ("blank", 0)),
    "interim": ("interim", None, "at-risk", 1, "at-risk", 1, ("interim", 0)),
    "mid-repair": ("mid-repair", None, "repair-incomplete", 2, "at-risk", 1, ("interim", 1)),
    "incomplete": ("incomplete", None, "repair-incomplete", 2, "no-risk", 1, ("interim", 3)),
    "repaired": ("repaired", None, "repaired", 0, "no-risk", 1, ("final", 1)),
    "repair-failed": ("repair-failed", None, "repair-failed", 3, "at-risk", 1, ("blank", 2)),
    "no row": ("unknown", None, "risk-unknown", 4, "no-risk", 1, ("blank", 4)),
    # A failed health read: the report is incomplete, the risk unknown.
    "health read fails": ("at-risk", "--cmd 56", "risk-unknown", 4, "unknown", 0, ("blank", 0)),
    "EXT_CSD read fails": ("at-risk", "--cmd 8", "device-unreadable", 5, "at-risk", 1, None),
    "held by another run": ("at-risk", "held", "busy", 6, "unknown", 0, None),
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
        for case, (state, fault, outcome, status, risk, complete, ext_csd) in CASES.items():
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


class AlertRulesTest(TempDirTest):
    """The example rules, evaluated by promtool on the metrics that lockscan
    wrote for modules in three states."""

    STATES = {"at-risk": ["EmmcAtRisk"], "mid-repair": ["EmmcRepairIncomplete"],
              "repaired": [], "repair-failed": ["EmmcRepairFailed"]}

    def test_rules_are_valid(self):
        result = run([tool("promtool"), "check", "rules", RULES])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_alert_fires_for_its_state_only(self):
        series, alerts = [], {}
        for state in self.STATES:
            module = VirtualModule(os.path.join(self.dir, state + ".emmc"),
                                   os.path.join(self.dir, "firmware-" + state), state)
            exposition = run(module.prefix() + [LOCKSCAN, "--metrics", module.path]).stdout
            for line in exposition.splitlines():
                if not line.startswith("#"):
                    name_labels, value = line.rsplit(" ", 1)
                    series.append(f"      - series: '{name_labels}'\n"
                                  f"        values: '{value}x1500'\n")
            alerts[module.path] = self.STATES[state]
        # What fires, as the ALERTS series that Prometheus itself keeps.
        expected = "".join(
            f"          - labels: 'ALERTS{{alertname=\"{alert}\", alertstate=\"firing\", "
            f"device=\"{path}\", outcome=\"{self.OUTCOMES[alert]}\", "
            f"severity=\"{self.SEVERITIES[alert]}\"}}'\n            value: 1\n"
            for path, names in alerts.items() for alert in names)
        test_file = os.path.join(self.dir, "rules_test.yml")
        with open(test_file, "w", encoding="utf-8") as f:
            f.write(f"rule_files: ['{RULES}']\nevaluation_interval: 1m\ntests:\n"
                    f"  - interval: 1m\n    input_series:\n{''.join(series)}"
                    f"    promql_expr_test:\n      - expr: ALERTS{{alertstate=\"firing\"}}\n"
                    f"        eval_time: 25h\n        exp_samples:\n{expected}")
        result = run([tool("promtool"), "test", "rules", test_file])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    OUTCOMES = {"EmmcAtRisk": "at-risk", "EmmcRepairIncomplete": "repair-incomplete",
                "EmmcRepairFailed": "repair-failed"}
    SEVERITIES = {"EmmcAtRisk": "warning", "EmmcRepairIncomplete": "warning",
                  "EmmcRepairFailed": "critical"}

if __name__ == "__main__":
    unittest.main()
