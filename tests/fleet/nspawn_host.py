# SPDX-License-Identifier: MIT
"""A systemd host on this machine for the SSH tests: a copy of the root that
tests/fleet/ssh-hosts/build-root made, booted with systemd-nspawn (as root),
reached over ssh on a port of its own, with a virtual module as its
/dev/mmcblk0.

The container shares the machine's network; its sshd listens on 127.0.0.1
only. When the host reboots, systemd-nspawn exits with status 133 and the
host's supervisor thread boots it again from the same root, as a machine
comes back from a reboot; every boot is counted. The module's state file
lives in the root, so it survives the reboot, and is bound onto
/dev/mmcblk0 at every boot.
"""
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

from fleet_support import VirtualModule, run

# Where build-root puts the virtual eMMC in the root.
EMMCSIM_IN_HOST = "/usr/local/lib/emmcsim/emmcsim"
DEVICE = "/dev/mmcblk0"
FIRMWARE_DIR = "/var/lib/mendora-tools/firmware"
STATE_FILE = "/var/lib/emmc-test/mmcblk0.emmc"
# systemd-nspawn's exit status when the container's systemd rebooted.
REBOOTED = 133


_ports_given = set()


def free_port():
    """A port free on 127.0.0.1 now and not given to another host."""
    while True:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port not in _ports_given:
            _ports_given.add(port)
            return port


class NspawnHost:
    """One host: `name`, its root under `work_dir`, its `port` and its
    `module` (a VirtualModule whose paths are the machine's view of the
    root). `boots` counts the container's starts."""

    def __init__(self, work_dir, name, base_root, public_key, module_state, init_args=()):
        self.name = name
        # Words for the host's systemd, which in a container takes them as
        # its kernel command line (ConditionKernelCommandLine= reads them).
        self.init_args = list(init_args)
        self.root = os.path.join(work_dir, name)
        self.console = os.path.join(work_dir, name + ".console")
        # The supervisor writes the running container's process id here;
        # tests/fleet/ssh-hosts/run stops what a crashed test left behind.
        self.pid_file = os.path.join(work_dir, name + ".pid")
        self.port = free_port()
        self.boots = 0
        self.exit_statuses = []
        self._process = None
        self._stopping = False
        self._lock = threading.Lock()
        self._thread = None

        subprocess.run(["cp", "-a", base_root, self.root], check=True)
        with open(self.path("/etc/ssh/sshd_config.d/test-host.conf"), "w",
                  encoding="utf-8") as f:
            f.write(f"Port {self.port}\nListenAddress 127.0.0.1\n")
        os.makedirs(self.path("/root/.ssh"), mode=0o700, exist_ok=True)
        shutil.copy(public_key, self.path("/root/.ssh/authorized_keys"))
        with open(self.path("/etc/hostname"), "w", encoding="utf-8") as f:
            f.write(name + "\n")
        # sudo looks its host name up.
        with open(self.path("/etc/hosts"), "a", encoding="utf-8") as f:
            f.write(f"127.0.1.1 {name}\n")
        self.module = VirtualModule(self.path(STATE_FILE), self.path(FIRMWARE_DIR), module_state)

    def path(self, absolute):
        """The machine's path of the host's `absolute`."""
        return self.root + absolute

    def nspawn_argv(self):
        return ["systemd-nspawn", "--quiet", "--boot", f"--directory={self.root}",
                f"--machine={self.name}", "--register=no", "--keep-unit", "--console=pipe",
                # What a real module's repair runs with (the host's root has it).
                "--capability=CAP_SYS_RAWIO",
                f"--bind={self.path(STATE_FILE)}:{DEVICE}", *self.init_args]

    def start(self):
        self._thread = threading.Thread(target=self._supervise, daemon=True)
        self._thread.start()

    def _supervise(self):
        with open(self.console, "ab") as console:
            while True:
                with self._lock:
                    if self._stopping:
                        return
                    self._process = subprocess.Popen(self.nspawn_argv(), stdin=subprocess.DEVNULL,
                                                     stdout=console, stderr=console)
                    self.boots += 1
                    with open(self.pid_file, "w", encoding="ascii") as f:
                        f.write(f"{self._process.pid}\n")
                status = self._process.wait()
                self.exit_statuses.append(status)
                if status != REBOOTED:
                    return

    def ssh_argv(self, key, known_hosts):
        return ["ssh", "-p", str(self.port), "-i", key, "-o", "BatchMode=yes",
                "-o", f"UserKnownHostsFile={known_hosts}",
                "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=5",
                "root@127.0.0.1"]

    def wait_for_ssh(self, key, known_hosts, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            result = run(self.ssh_argv(key, known_hosts) + ["true"])
            if result.returncode == 0:
                return
            if time.monotonic() > deadline or not self._thread.is_alive():
                raise AssertionError(f"{self.name}: no ssh after {timeout} s: {result.stderr}"
                                     f"\nconsole:\n{self.console_text()}")
            time.sleep(1)

    def container_init(self):
        """The process id of the container's systemd (nspawn's child), or
        None."""
        pid = self._process.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
                children = f.read().split()
        except FileNotFoundError:
            return None
        return int(children[0]) if children else None

    def console_text(self):
        with open(self.console, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, timeout=60):
        """Powers the host off (SIGTERM makes nspawn shut the container down
        in order); kills it after `timeout` seconds."""
        with self._lock:
            self._stopping = True
            process = self._process
        if process is None:
            return
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                # The container's init ends its whole PID namespace.
                init = self.container_init()
                if init is not None:
                    os.kill(init, signal.SIGKILL)
                process.kill()
                process.wait()
        self._thread.join(timeout)
        os.remove(self.pid_file)
