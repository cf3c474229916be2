# SPDX-License-Identifier: MIT
"""A root shell on a module, made of a virtual eMMC, for the docs'
examples.

The docs speak of a module: its eMMC at /dev/mmcblk0, the firmware images
in /run/mendora-tools/firmware, root's home /root. The shell gives each
example block a directory of its own that stands for the module's "/":

    <root>/dev/mmcblk0                 the virtual eMMC's state file
    <root>/run/mendora-tools/firmware/ the four firmware images (the
                                       module's two registered with it, the
                                       other capacity's two from a second
                                       module)
    <root>/root/                       root's home, empty

Command lines run with /bin/sh. Absolute paths under /dev/mmcblk, /run, /tmp
and /root in a command are taken inside <root>, and <root> is taken out of
what the command prints, so messages show the docs' paths. `mendora` and
`lockscan` run the built programs under `emmcsim run --fast-sleep` on the
module (plainly when already inside `emmcsim run`), under their own names;
`emmcsim` is the built one; `ls` prints columns as on an 80-column
terminal. A command `reboot` or `poweroff` power cycles the module
(`emmcsim power-cycle`, with --reboot where emmcsim models the kernel's
orderly reboot) and, as a new login would, starts the next command in
/root; any other use of a power command (`sync && reboot`, `systemctl
reboot`) fails, so the machine's own never runs. A block starts in the
image directory, as after the operator guide's
`cd /run/mendora-tools/firmware`; without a module, in the empty /root.

The paths of the built programs come from the environment, as ctest
passes them (tests/docs/CMakeLists.txt): EMMCSIM, LOCKSCAN, MENDORA.
"""
import os
import re
import shutil
import subprocess
import tempfile

DEVICE = "/dev/mmcblk0"
IMAGE_DIR = "/run/mendora-tools/firmware"
HOME = "/root"

# Absolute paths that lie inside the module's directory.
MODULE_PATH = re.compile(r"(?<![\w.~/-])(?=/(?:dev/mmcblk|run\b|tmp\b|root\b))")
POWER_CYCLE = re.compile(r"\s*(?:reboot|poweroff)(?:\s[^|;&]*)?")

WRAPPER = """#!/bin/sh
# {name} on the example's virtual module, under its own name
if [ -z "$EMMCSIM_STATE" ] && [ -n "$DOC_MODULE" ]; then
    exec emmcsim run --fast-sleep "$DOC_MODULE" -- {name} "$@"
fi
PATH='{programs}' exec {name} "$@"
"""


class ShellError(Exception):
    """A command the shell cannot carry out as the docs mean it."""


def emmcsim_models_reboot(emmcsim):
    usage = subprocess.run([emmcsim, "power-cycle", "--help"], capture_output=True,
                           text=True, check=False)
    return "--reboot" in usage.stdout + usage.stderr


class ExampleShell:
    def __init__(self, module_options=None, no_module=False):
        self.emmcsim = os.environ["EMMCSIM"]
        self.base = tempfile.mkdtemp(prefix="doc-example-")
        self.root = os.path.join(self.base, "fs")
        self.module = None
        try:
            self._install_programs()
            os.makedirs(self.inside(HOME))
            self.cwd = self.inside(HOME)
            if not no_module:
                self._make_module(module_options or [])
                self.cwd = self.inside(IMAGE_DIR)
        except BaseException:
            self.close()
            raise

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def inside(self, path):
        return self.root + path

    def _install_programs(self):
        self.bin = os.path.join(self.base, "bin")
        programs = os.path.join(self.base, "programs")
        os.makedirs(self.bin)
        os.makedirs(programs)
        os.symlink(self.emmcsim, os.path.join(self.bin, "emmcsim"))
        for name in ("mendora", "lockscan"):
            os.symlink(os.environ[name.upper()], os.path.join(programs, name))
            self._script(name, WRAPPER.format(name=name, programs=programs))
        self._script("ls", '#!/bin/sh\nexec /bin/ls -C "$@"\n')
        # Never the machine's own: a power command the shell does not take
        # as the module's power cycle stops here.
        for name in ("reboot", "poweroff", "halt", "shutdown", "systemctl"):
            self._script(name, f"#!/bin/sh\necho '{name}: only a bare reboot or poweroff "
                               "power cycles the example module' >&2\nexit 1\n")

    def _script(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w", encoding="utf-8") as script:
            script.write(text)
        os.chmod(path, 0o755)

    def _emmcsim(self, *args):
        result = subprocess.run([self.emmcsim, *args], capture_output=True, text=True,
                                check=False)
        if result.returncode != 0:
            raise ShellError(f"emmcsim {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def _make_module(self, options):
        images = self.inside(IMAGE_DIR)
        os.makedirs(images, mode=0o700)
        os.makedirs(os.path.dirname(self.inside(DEVICE)))
        self.module = self.inside(DEVICE)
        self._emmcsim("create", self.module, "--firmware-dir", images, *options)
        capacity = "4G"
        for index, option in enumerate(options):
            if option == "--capacity" and index + 1 < len(options):
                capacity = options[index + 1]
            elif option.startswith("--capacity="):
                capacity = option.split("=", 1)[1]
        other = "8G" if capacity == "4G" else "4G"
        self._emmcsim("create", os.path.join(self.base, "other-capacity.emmc"), "--capacity",
                      other, "--firmware-dir", images)

    def _environment(self):
        env = {
            "PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME": self.inside(HOME),
            "LC_ALL": "C",
            "COLUMNS": "80",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if self.module:
            env["DOC_MODULE"] = self.module
        return env

    def power_cycle(self):
        if self.module is None:
            raise ShellError("a power cycle needs the block's module ('no module' marker)")
        reboot = ["--reboot"] if emmcsim_models_reboot(self.emmcsim) else []
        self._emmcsim("power-cycle", self.module, *reboot)
        self.cwd = self.inside(HOME)

    def run(self, command):
        """Runs one command line as the docs show it; returns what it
        printed (standard output and error together, as on a terminal)
        with the docs' paths, and its exit status."""
        if POWER_CYCLE.fullmatch(command):
            self.power_cycle()
            return "", 0
        cwd_file = os.path.join(self.base, "cwd")
        script = 'cd "$1" || exit 125\n' + MODULE_PATH.sub(self.root, command) + \
            '\nstatus=$?\npwd >"$2"\nexit $status\n'
        try:
            result = subprocess.run(["/bin/sh", "-c", script, "sh", self.cwd, cwd_file],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, env=self._environment(),
                                    timeout=300, check=False)
        except subprocess.TimeoutExpired as timeout:
            raise ShellError(f"'{command}' did not end within {timeout.timeout} s") from None
        if os.path.exists(cwd_file):
            with open(cwd_file, encoding="utf-8") as saved:
                self.cwd = saved.read().rstrip("\n")
            os.unlink(cwd_file)
        output = result.stdout.decode("utf-8", errors="backslashreplace")
        return output.replace(self.root, ""), result.returncode
