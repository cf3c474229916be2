# SPDX-License-Identifier: MIT
"""Support for the fleet tests: virtual modules and the built programs.

ctest passes the paths of the built programs and of the source tree in the
environment (see tests/fleet/CMakeLists.txt):
EMMCSIM, LOCKSCAN, MENDORA, SOURCE_DIR.
"""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

EMMCSIM = os.environ["EMMCSIM"]
LOCKSCAN = os.environ["LOCKSCAN"]
MENDORA = os.environ["MENDORA"]
SOURCE_DIR = os.environ["SOURCE_DIR"]
PLAYBOOK = os.path.join(SOURCE_DIR, "contrib", "ansible", "emmc-repair.yml")
KEEP_DOCUMENT = os.path.join(SOURCE_DIR, "contrib", "systemd", "keep-document")
CHAOS_MODULE = os.path.join(SOURCE_DIR, "tests", "fleet", "chaos-module")


def run(argv, **kwargs):
    """Runs argv with stdin from /dev/null (or `input`); text output captured."""
    if "input" not in kwargs:
        kwargs["stdin"] = subprocess.DEVNULL
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def tool(name):
    """The path of a tool the fleet route installs (scripts/install-deps)."""
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} is not installed: run scripts/install-deps")
    return path


def has_cap_sys_rawio():
    """Whether this process has CAP_SYS_RAWIO (bit 17) in its effective set."""
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("CapEff:"):
                return bool(int(line.split()[1], 16) >> 17 & 1)
    return False


# The checks of `mendora --dry-run` that a virtual module fails although
# nothing is wrong: its node is a state file, not a block device, and the
# shim needs no capability (a test run by a normal user lacks CAP_SYS_RAWIO).
VIRTUAL_MODULE_CHECKS = {"whole-disk"} | (set() if has_cap_sys_rawio() else {"cap-sys-rawio"})


# The states a module can be found in, as `emmcsim create` and `emmcsim set`
# options (applied in order), with the outcome lockscan --json reports.
MODULE_STATES = {
    "at-risk": ([["--health", "at-risk"]], "at-risk"),
    "no-risk": ([["--health", "no-risk"]], "no-risk"),
    "interim": ([["--health", "at-risk"], ["--rev", "interim"]], "repair-in-progress"),
    "mid-repair": ([["--health", "at-risk"], ["--rev", "interim", "--status", "1"]],
                   "repair-in-progress"),
    "incomplete": ([["--health", "no-risk"], ["--rev", "interim", "--status", "3"]],
                   "repair-in-progress"),
    "repaired": ([["--health", "no-risk"], ["--rev", "final", "--status", "1"]], "repaired"),
    "repair-failed": ([["--health", "at-risk"], ["--status", "2"]], "repair-failed"),
    "unknown": ([["--health", "no-risk"], ["--status", "4"]], "risk-unknown"),
}


class VirtualModule:
    """A virtual eMMC: the state file `path` and, in `firmware_dir`, the test
    firmware images registered with it. It sits behind the Linux host model,
    as a module's eMMC sits behind its kernel: a reboot brings the kernel's
    own power-off notifications with it."""

    def __init__(self, path, firmware_dir, state="at-risk"):
        self.path = path
        self.firmware_dir = firmware_dir
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.makedirs(firmware_dir, exist_ok=True)
        create, *sets = MODULE_STATES[state][0]
        self.emmcsim("create", path, "--firmware-dir", firmware_dir, "--host", "linux-6.12-sdhci",
                     "--stop-after-closed-write", "answer",
                     "--force", *create)
        for options in sets:
            self.emmcsim("set", path, *options)

    @staticmethod
    def emmcsim(*args):
        result = run([EMMCSIM, *args])
        if result.returncode != 0:
            raise AssertionError(f"emmcsim {' '.join(args)}: {result.stderr}")
        return result.stdout

    def prefix(self):
        """The words that run a program against this module."""
        return [EMMCSIM, "run", "--fast-sleep", self.path, "--"]

    def show(self):
        """`emmcsim show` as a dict of its `key: value` lines."""
        lines = self.emmcsim("show", self.path).splitlines()
        return dict(line.split(": ", 1) for line in lines if ": " in line)

    def reboot_command(self):
        """The module's orderly reboot, as a command."""
        return [EMMCSIM, "power-cycle", self.path, "--reboot"]

    def trace(self):
        return self.emmcsim("trace", self.path).splitlines()

    def write_sha256sums(self):
        """SHA256SUMS of the images in firmware_dir, as the playbook needs."""
        names = sorted(n for n in os.listdir(self.firmware_dir) if n != "SHA256SUMS")
        sums = run(["sha256sum", "--", *names], cwd=self.firmware_dir).stdout
        with open(os.path.join(self.firmware_dir, "SHA256SUMS"), "w", encoding="utf-8") as f:
            f.write(sums)

    def power_cycles(self):
        """The power cycles in the trace, of any kind."""
        return [line for line in self.trace() if line.startswith("power-cycle")]

    def clear_trace(self):
        self.emmcsim("trace", self.path, "--clear")

    def writes(self):
        """The trace lines of commands that change the device: every command
        but the reads of EXT_CSD (CMD8), the health report (CMD56 reads) and
        the card status (CMD13)."""
        return [line for line in self.trace() if line.startswith("CMD")
                and not line.startswith(("CMD8 ", "CMD13 "))
                and not (line.startswith("CMD56 ") and " write=0 " in line)]


class TempDirTest(unittest.TestCase):
    """A test with a fresh directory `self.dir`, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fleet-")
        self.addCleanup(shutil.rmtree, self.dir)


# A module at risk through the playbook, as its history in the fleet summary.
SHIPPED_REPAIR = ["check: at-risk", "first-stage: stage-done",
                  "power-off-notification: stage-done", "final-stage: stage-done",
                  "power cycle", "check: repaired"]


def reboot_script(module, module_dir, event="power-cycle"):
    """A shell command that reboots the virtual module: the orderly power
    cycle, a new boot ID, `event` in module_dir/events."""
    return (f"{shlex.join(module.reboot_command())} && "
            f"cat /proc/sys/kernel/random/uuid > {shlex.quote(module_dir)}/boot_id && "
            f"echo {shlex.quote(event)} >> {shlex.quote(module_dir)}/events")


def events(module_dir):
    """What tests/fleet/chaos-module and the reboots logged for a module."""
    try:
        with open(os.path.join(module_dir, "events"), encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def virtual_host(module, module_dir):
    """The inventory variables of a virtual module on localhost: its
    programs under `emmcsim run` behind tests/fleet/chaos-module, its
    documents kept in module_dir/history, a boot ID of its own
    (module_dir/boot_id, new at each power cycle), and sleep masking
    written to module_dir/sleep.log instead of systemctl."""
    boot_id = os.path.join(module_dir, "boot_id")
    sleep_log = os.path.join(module_dir, "sleep.log")
    run(["sh", "-c", f"cat /proc/sys/kernel/random/uuid > {shlex.quote(boot_id)}"])
    module.write_sha256sums()
    return {
        "ansible_connection": "local",
        "ansible_become": False,
        "ansible_python_interpreter": "/usr/bin/python3",
        "emmc_device": module.path,
        "emmc_lockscan": LOCKSCAN,
        "emmc_mendora": MENDORA,
        "emmc_keep_document": KEEP_DOCUMENT,
        "emmc_history_dir": os.path.join(module_dir, "history"),
        "emmc_firmware_dir": module.firmware_dir,
        "emmc_command_prefix": [CHAOS_MODULE, module_dir] + module.prefix(),
        "emmc_reboot_command": ["sh", "-c", reboot_script(module, module_dir)],
        "emmc_boot_id_file": boot_id,
        "emmc_sleep_mask_command": ["sh", "-c", f"echo mask >> {shlex.quote(sleep_log)}"],
        "emmc_sleep_unmask_command": ["sh", "-c", f"echo unmask >> {shlex.quote(sleep_log)}"],
        "emmc_preflight_waived": sorted(VIRTUAL_MODULE_CHECKS),
        "emmc_poll_interval": 1,
    }


def run_playbook(work_dir, hosts, waves, env=None, extra=None, options=()):
    """Runs contrib/ansible/emmc-repair.yml with its ansible.cfg on the
    inventory `hosts` (name: host variables, all in the group emmc_modules)
    in waves of `waves`, with Ansible's files and the fleet directory in
    work_dir. Returns the CompletedProcess and the fleet summary by module
    name."""
    inventory = os.path.join(work_dir, "inventory.json")
    with open(inventory, "w", encoding="utf-8") as f:
        json.dump({"all": {"children": {"emmc_modules": {"hosts": hosts}}}}, f)
    summary_file = os.path.join(work_dir, "summary.json")
    if os.path.exists(summary_file):
        os.remove(summary_file)
    extra = {"emmc_waves": waves, "emmc_summary_file": summary_file,
             "emmc_fleet_dir": os.path.join(work_dir, "fleet"), **(extra or {})}
    env = dict(os.environ if env is None else env,
               ANSIBLE_CONFIG=os.path.join(os.path.dirname(PLAYBOOK), "ansible.cfg"),
               ANSIBLE_HOME=os.path.join(work_dir, "ansible"),
               ANSIBLE_REMOTE_TMP=os.path.join(work_dir, "ansible", "remote"),
               ANSIBLE_ASYNC_DIR=os.path.join(work_dir, "ansible", "async"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_LOCALHOST_WARNING="0")
    result = run([tool("ansible-playbook"), "-i", inventory, "-e", json.dumps(extra),
                  *options, PLAYBOOK], cwd=work_dir, env=env)
    if not os.path.exists(summary_file):
        raise AssertionError(f"no summary:\n{result.stdout}\n{result.stderr}")
    with open(summary_file, encoding="utf-8") as f:
        summary = {entry["module"]: entry for entry in json.load(f)}
    return result, summary
