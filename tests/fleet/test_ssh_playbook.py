# SPDX-License-Identifier: MIT
"""contrib/ansible/emmc-repair.yml over SSH against two systemd hosts on this
machine, each with a virtual module at risk as its /dev/mmcblk0 (see
nspawn_host.py). The installed mendora-tools package provides the programs
and the units on the hosts; the playbook keeps its defaults for them and
for the power cycle, which is therefore a real reboot of the host
(ansible.builtin.reboot), with the module power cycled as at an orderly
reboot. Needs root: tests/fleet/ssh-hosts/run builds the hosts' root and
runs this with HOST_ROOT set."""
import json
import os
import signal
import sys
import unittest

from fleet_support import SHIPPED_REPAIR, TempDirTest, run, run_playbook, tool
from nspawn_host import DEVICE, EMMCSIM_IN_HOST, FIRMWARE_DIR, NspawnHost

HOST_ROOT = os.environ.get("HOST_ROOT")
REPAIR_UNIT = "mendora-repair@mmcblk0.service"


def setUpModule():
    # Terminated, the test fails with its cleanups run: the hosts stop.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))


@unittest.skipUnless(HOST_ROOT, "HOST_ROOT is not set: run tests/fleet/ssh-hosts/run")
class SshPlaybookTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.key = os.path.join(self.dir, "id_ed25519")
        self.known_hosts = os.path.join(self.dir, "known_hosts")
        keygen = run([tool("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", self.key])
        self.assertEqual(keygen.returncode, 0, keygen.stderr)
        self.hosts = []
        for name in ("module-a", "module-b"):
            # Booted as a maintenance boot, every time: the installed repair
            # unit runs only there.
            host = NspawnHost(self.dir, name, HOST_ROOT, self.key + ".pub", "at-risk",
                              init_args=["mendora.maintenance"])
            # The images' manifest, which the playbook checks on the host.
            host.module.write_sha256sums()
            host.module.clear_trace()
            # Opted in to the repair unit as its file says, not enabled:
            # the playbook does the repair here.
            os.makedirs(host.path("/etc/mendora-tools"))
            open(host.path("/etc/mendora-tools/repair-mmcblk0"), "w", encoding="utf-8").close()
            self.addCleanup(host.stop)
            host.start()
            self.hosts.append(host)
        for host in self.hosts:
            host.wait_for_ssh(self.key, self.known_hosts)

    def ssh(self, host, command):
        return run(host.ssh_argv(self.key, self.known_hosts) + [command])

    def inventory_entry(self, host):
        return {
            "ansible_connection": "ssh",
            "ansible_host": "127.0.0.1",
            "ansible_port": host.port,
            "ansible_user": "root",
            "ansible_ssh_private_key_file": self.key,
            "ansible_ssh_common_args": f"-o UserKnownHostsFile={self.known_hosts}",
            "ansible_python_interpreter": "/usr/bin/python3",
            # The installed programs on the virtual module; the device, the
            # programs' paths and the reboot stay the playbook's defaults.
            "emmc_command_prefix": [EMMCSIM_IN_HOST, "run", "--fast-sleep", DEVICE, "--"],
            "emmc_firmware_dir": FIRMWARE_DIR,
            # The module's node is its state file, not an MMC disk.
            "emmc_preflight_waived": ["whole-disk"],
            # A host boots in seconds; one that does not come back fails the
            # run well before the default's 15 minutes.
            "emmc_reboot_timeout": 300,
        }

    def boot_id(self, host):
        result = self.ssh(host, "cat /proc/sys/kernel/random/boot_id")
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def test_each_module_is_repaired_with_one_real_reboot_of_its_host(self):
        boot_ids = {host.name: self.boot_id(host) for host in self.hosts}
        # No ssh connection outlives the run.
        env = dict(os.environ, ANSIBLE_SSH_ARGS="-o ControlMaster=no")

        result, summary = run_playbook(self.dir, {h.name: self.inventory_entry(h) for h in self.hosts},
                                       [1, "25%"], env=env)

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for host in self.hosts:
            with self.subTest(host.name):
                self.assertEqual((summary[host.name]["state"], summary[host.name]["history"]),
                                 ("repaired", SHIPPED_REPAIR), result.stdout)
                # One reboot: the container exited as rebooted once and
                # came back with a new boot ID.
                self.assertEqual((host.boots, host.exit_statuses), (2, [133]))
                boot_id = self.boot_id(host)
                self.assertNotEqual(boot_id, boot_ids[host.name])
                # The host's reboot was the module's one power cycle, an
                # orderly one: the kernel's shutdown write (POWER_OFF_NOTIFICATION
                # := 3) right before it.
                self.assertEqual(host.module.power_cycles(), ["power-cycle --reboot"])
                trace = host.module.trace()
                before_cycle = trace[trace.index("power-cycle --reboot") - 1]
                self.assertTrue(before_cycle.startswith("host CMD6 arg=0x03220301 "), trace)
                self.assertEqual(host.module.show()["revision"], "final")

                # The installed lockscan on the host confirms it ...
                lockscan = self.ssh(host, f"{EMMCSIM_IN_HOST} run {DEVICE} -- "
                                          f"/usr/sbin/lockscan --json {DEVICE}")
                self.assertEqual(json.loads(lockscan.stdout)["outcome"], "repaired")
                # ... and the installed repair unit, started as its file
                # says, finds nothing due and succeeds. A container has no
                # device units: the start leaves out the unit's Requires= on
                # its device.
                start = self.ssh(host, f"systemctl start --job-mode=ignore-requirements "
                                       f"{REPAIR_UNIT}")
                self.assertEqual(start.returncode, 0, start.stderr)
                show = self.ssh(host, f"systemctl show -p ConditionResult,Result,ActiveState,"
                                      f"ExecMainStatus {REPAIR_UNIT}")
                self.assertEqual(sorted(show.stdout.split()),
                                 ["ActiveState=active", "ConditionResult=yes",
                                  "ExecMainStatus=0", "Result=success"])
                journal = self.ssh(host, f"journalctl -b -o cat -u {REPAIR_UNIT}")
                self.assertIn("nothing is due on /dev/mmcblk0", journal.stdout)
                # What was seen, for the log of the run.
                print(f"{host.name}: {summary[host.name]['state']} "
                      f"({', '.join(summary[host.name]['history'])}); booted {host.boots} times, "
                      f"boot ID {boot_ids[host.name][:8]}... then {boot_id[:8]}...; "
                      f"module: {', '.join(host.module.power_cycles())}; "
                      f"{REPAIR_UNIT} afterwards: {' '.join(sorted(show.stdout.split()))}",
                      file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
