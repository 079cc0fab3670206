"""Runs the sasburn_update module on a server and keeps its result on the control node.

Before the module starts, RUN/started/HOST.json says that this server's update began; after
it, RUN/hosts/HOST.json holds the result. A play stopped in between (Ctrl-C, a signal, the
control node lost) leaves the first without the second, which the report reads as
"interrupted, result unknown", never as "never attempted"; the server's own record tells
the next run what happened. A server the staging could not reach, or whose connection
broke, is a failure here (not only "unreachable"), so a canary batch's failure
percentage counts it.
"""

import json
import os

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure
from ansible.plugins.action import ActionBase
from ansible_collections.sasburn.fleet.plugins.module_utils.update_job import ARGUMENT_SPEC
from ansible_collections.sasburn.fleet.plugins.plugin_utils import run_folder

# The module's work, sent to the server's python3 as one plain script (standard library
# only): Ansible's module wrapper unpacks and compiles Ansible's own module code on every
# start, which on a fleet costs more CPU than anything else the role does per server.
_PACKAGE = "ansible_collections.sasburn.fleet.plugins.module_utils"
_SOURCES = ("verdict", "flash_record", "firmware_cfg", "update_job")
_BOOT = """import sys, types
def _package(name):
    module = sys.modules.setdefault(name, types.ModuleType(name))
    module.__path__ = []
    return module
_parts = %(package)r.split(".")
for _n in range(1, len(_parts) + 1):
    _package(".".join(_parts[:_n]))
def _load(name, source):
    module = types.ModuleType(name)
    module.__file__ = name
    sys.modules[name] = module
    exec(compile(source, name, "exec"), module.__dict__)
"""


def script_payload(request):
    """The plain script that runs update_job with request, as bytes for python3's stdin."""
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "module_utils")
    body = [_BOOT % {"package": _PACKAGE}]
    for name in _SOURCES:
        with open(os.path.join(here, name + ".py"), encoding="utf-8") as f:
            body.append("_load(%r, %r)" % (_PACKAGE + "." + name, f.read()))
    return ("%s\nsys.modules[%r].script_main(%r)\n" % (
        "\n".join(body), _PACKAGE + ".update_job", request)).encode("utf-8")


# What the record of a server keeps of the module's result.
KEPT = ("outcome", "power_cycle", "updater_status", "controllers", "reasons", "warnings",
        "log", "updater_seconds", "updater_cpu_seconds", "module_seconds", "unverified",
        "job", "boot_id")


def host_result(base, module_result):
    data = dict(base)
    for key in KEPT:
        if key in module_result:
            data[key] = module_result[key]
    data.setdefault("outcome", "failed")
    data.setdefault("reasons", [])
    data["warnings"] = list(dict.fromkeys(data.get("warnings") or []))
    data["finished"] = run_folder.now_text()
    return data


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        # The module's own options, checked here: the plain script takes them as given.
        _, args = self.validate_argument_spec(
            argument_spec=dict(ARGUMENT_SPEC, results_dir=dict(type="path", required=True),
                               staged=dict(type="dict", default={})),
            required_by={"fmxsim": ("rehearsal_root", "state")})
        args = dict(args)
        results_dir = args.pop("results_dir")
        staged = args.pop("staged") or {}
        try:
            run = run_folder.run_id(args.get("run_id") or "")
        except ValueError as error:
            raise AnsibleActionFail(str(error))
        args["run_id"] = run
        folder = f"{results_dir}/{run}"
        host = task_vars["inventory_hostname"]
        check = bool(self._play_context.check_mode)
        base = {"host": host, "run_id": run, "check_mode": check}

        if args.get("collect"):
            # The report tool's collection for run: only what the server's record says
            # of it goes into that run's folder; this task keeps no result of its own.
            got = self._update(args, task_vars, False)
            if got.get("outcome") != "collected":
                raise AnsibleActionFail("collecting from the server's record failed: %s"
                                        % (got.get("msg") or got.get("reasons")))
            written = self._collect_earlier(results_dir, host, None, got.get("earlier") or [],
                                            "the report tool")
            if not got.get("earlier") and not any(
                    w.endswith("still runs") for w in got.get("warnings") or []):
                written += self._nothing_started(folder, host)
            result.update(changed=False, collected=written, warnings=got.get("warnings"))
            return result

        earlier = []
        if staged.get("unreachable"):
            data = host_result(base, {"outcome": "unreachable", "reasons": [
                "unreachable: " + str(staged.get("msg", "")).strip()]})
        else:
            if not check:
                run_folder.write_json(run_folder.host_file(folder, "started", host),
                                      dict(base, started=run_folder.now_text()))
            try:
                got = self._update(args, task_vars, check)
            except AnsibleConnectionFailure as error:
                got = {"unreachable": True, "msg": str(error)}
            if got.get("unreachable"):
                outcome = "unreachable" if check else "interrupted"
                got = {"outcome": outcome, "reasons": [
                    "the connection to the server broke: %s%s" % (
                        str(got.get("msg", "")).strip(),
                        "" if check else "; the update may go on there, and a later run "
                        "reads its result from the server's record")]}
            elif "outcome" not in got:  # the module did not run to its end
                got = {"outcome": "failed", "reasons": [
                    str(got.get("msg") or got.get("module_stderr") or "the module failed")]}
            data = host_result(base, got)
            earlier = got.get("earlier") or []
        # This run's own result first: collecting what earlier runs left must never
        # cost it.
        run_folder.write_json(run_folder.host_file(folder, "hosts", host), data)
        self._collect_earlier(results_dir, host, run, earlier, "run " + run)

        result.update({k: v for k, v in data.items() if k != "warnings"})
        # What was written, for a report made from ansible-runner's job events.
        result["sasburn_record"] = {"kind": "host", "data": data}
        if data["warnings"]:
            result["warnings"] = data["warnings"]
        failed = data["outcome"] in run_folder.FAILING_OUTCOMES
        result["changed"] = data["outcome"] in ("updated", "would_update")
        result["failed"] = failed
        result["msg"] = "; ".join(data["reasons"]) if failed else data["outcome"]
        return result

    def _update(self, args, task_vars, check):
        """The module's work as a plain script on the server's python3; where the
        connection cannot feed a command's standard input, as the module."""
        if not getattr(self._connection, "has_pipelining", False):
            return self._execute_module(module_name="sasburn.fleet.sasburn_update",
                                        module_args=args, task_vars=task_vars)
        params = {k: v for k, v in args.items() if v is not None}
        python = self._templar.template(task_vars.get("ansible_python_interpreter") or
                                        "/usr/bin/python3")
        res = self._low_level_execute_command(
            "%s -" % python, sudoable=True,
            in_data=script_payload({"params": params, "check_mode": check}))
        try:
            return json.loads(res.get("stdout") or "")
        except ValueError:
            return {"msg": "the update on the server ended with status %s: %s" % (
                res.get("rc"), ((res.get("stderr") or "") + (res.get("stdout") or "")).strip()[-600:])}

    @staticmethod
    def _nothing_started(folder, host):
        """The server's record holds nothing of the run: its update never began there."""
        started = run_folder.host_file(folder, "started", host)
        done = run_folder.host_file(folder, "hosts", host)
        known = run_folder.read_json(done)
        if not run_folder.os.path.exists(started) or (known and known.get("outcome") !=
                                                      "interrupted"):
            return []
        data = host_result({"host": host, "run_id": run_folder.os.path.basename(folder),
                            "check_mode": False, "collected_by": "the report tool"},
                           {"outcome": "interrupted", "reasons": [
                               "interrupted before its update began on the server: nothing "
                               "was flashed (the server's record holds nothing of this run)"]})
        run_folder.write_json(done, data)
        return [data["run_id"]]

    @staticmethod
    def _collect_earlier(results_dir, host, run, entries, collector):
        """What a run that was cut off did on this server, written into that run's folder.

        Only for a run whose folder says this server's update started and holds no result
        for it, or "interrupted": the server's record is then the only account of it.
        """
        written = []
        for entry in entries:
            earlier = entry.get("run_id")
            if not earlier or earlier == run or "/" in earlier or \
                    entry.get("state") not in ("finished", "lost"):
                continue
            folder = f"{results_dir}/{earlier}"
            started = run_folder.host_file(folder, "started", host)
            done = run_folder.host_file(folder, "hosts", host)
            known = run_folder.read_json(done)
            if not run_folder.os.path.exists(started) or (
                    known and known.get("outcome") != "interrupted"):
                continue
            verdict = entry.get("result") or {}
            if entry.get("state") == "lost":
                verdict = {"outcome": "failed", "reasons": [entry.get("unverified_why") or
                                                            "the update job never finished"]}
            data = host_result({"host": host, "run_id": earlier, "check_mode": False,
                                "collected_by": collector},
                               dict(verdict, updater_status=entry.get("updater_status"),
                                    log=entry.get("log") or [], job=entry.get("id")))
            data["warnings"].append("collected from the server's record by %s: this run "
                                    "was cut off before the result came back" % collector)
            run_folder.write_json(done, data)
            written.append(earlier)
        return written
