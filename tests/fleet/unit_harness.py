# SPDX-License-Identifier: MIT
"""Runs a systemd unit's command lines against a virtual module.

There is no service manager in the tests, so this does the few things of
systemd.service(5) and systemd.exec(5) that the project's units use, on a
test root directory that stands in for `/`:

- ConditionPathExists= (with '!' negated) and ConditionKernelCommandLine=
  (against the harness's `kernel_command_line`) are tested; a unit whose
  condition fails runs nothing.
- RuntimeDirectory= (under /run) and StateDirectory= (under /var/lib,
  with StateDirectoryMode=) are created; WorkingDirectory= is where the
  commands run.
- ExecStartPre=, ExecStart= and ExecStartPost= run in that order, one after
  another; a command whose status is neither 0 nor in SuccessExitStatus=
  (the latter for ExecStart= only) ends the unit as failed unless the line
  starts with '-'. Then ExecStopPost= runs, with SERVICE_RESULT,
  EXIT_CODE and EXIT_STATUS set, and a failed unit starts its OnFailure=
  units (`on_failure` maps their names to harnesses).
- In each line the specifiers %i and %I become the instance (the project's
  instances are plain device names, so both are the same), %% becomes %,
  and every absolute path is taken inside the root (as if chrooted). The
  line is split at blanks (the units quote nothing), and the words of the
  virtual module's `emmcsim run` are put in front.

Nothing else of the unit file is read: the rest (hardening, ordering) is
systemd-analyze verify's to check.
"""
import os
import re

from fleet_support import run


def parse_unit(path):
    """The unit file's settings as (section, key, value) in file order."""
    settings, section = [], None
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, value = line.split("=", 1)
            settings.append((section, key.strip(), value.strip()))
    return settings


class UnitRun:
    """The result of one start: `status` is 'skipped', 'success' or
    'failed'; `commands` holds (argv, CompletedProcess) for every command
    that ran."""

    def __init__(self):
        self.status = "success"
        self.commands = []
        self.stop_commands = []


class UnitHarness:
    def __init__(self, unit_path, instance, root, prefix, environment=None,
                 kernel_command_line="", on_failure=None):
        self.settings = parse_unit(unit_path)
        self.instance = instance
        self.root = root
        self.prefix = prefix
        self.environment = environment or {}
        self.kernel_command_line = kernel_command_line
        self.on_failure = on_failure or {}

    def values(self, key):
        return [value for _, k, value in self.settings if k == key]

    def expand(self, text):
        text = re.sub(r"%[iI%]", lambda m: "%" if m.group() == "%%" else self.instance, text)
        return self.in_root(text)

    def in_root(self, path):
        return self.root + path if path.startswith("/") else path

    def command_lines(self, keys=("ExecStartPre", "ExecStart", "ExecStartPost")):
        """(argv, may_fail, success_statuses) in the order systemd runs them."""
        success = {int(s) for v in self.values("SuccessExitStatus") for s in v.split()}
        lines = []
        for key in keys:
            for value in self.values(key):
                may_fail = value.startswith("-")
                words = [self.expand(word) for word in value.lstrip("-").split()]
                lines.append((words, may_fail, success if key == "ExecStart" else set()))
        return lines

    def start(self, passes=None):
        """Starts the unit once. `passes(argv, completed)` may declare a
        failed command a success (a check a virtual module cannot pass)."""
        result = UnitRun()
        for path in self.values("ConditionPathExists"):
            if os.path.exists(self.expand(path.lstrip("!"))) == path.startswith("!"):
                result.status = "skipped"
                return result
        for flag in self.values("ConditionKernelCommandLine"):
            if flag not in self.kernel_command_line.split():
                result.status = "skipped"
                return result
        for name in self.values("RuntimeDirectory"):
            os.makedirs(self.in_root("/run/" + name), exist_ok=True)
        for name in self.values("StateDirectory"):
            os.makedirs(self.in_root("/var/lib/" + name), exist_ok=True)
            for mode in self.values("StateDirectoryMode"):
                os.chmod(self.in_root("/var/lib/" + name), int(mode, 8))
        cwd = [self.expand(d) for d in self.values("WorkingDirectory")] or [self.root]
        env = dict(os.environ, **self.environment)
        status = 0
        for argv, may_fail, success in self.command_lines():
            completed = run(self.prefix + argv, cwd=cwd[-1], env=env)
            result.commands.append((argv, completed))
            status = completed.returncode
            failed = status != 0 and status not in success
            if failed and not may_fail and not (passes and passes(argv, completed)):
                result.status = "failed"
                break
        env.update(SERVICE_RESULT="success" if result.status == "success" else "exit-code",
                   EXIT_CODE="exited", EXIT_STATUS=str(status))
        for argv, _, _ in self.command_lines(("ExecStopPost",)):
            result.stop_commands.append((argv, run(argv, cwd=cwd[-1], env=env)))
        if result.status == "failed":
            for name in " ".join(self.values("OnFailure")).split():
                self.on_failure[self.expand(name)].start()
        return result
