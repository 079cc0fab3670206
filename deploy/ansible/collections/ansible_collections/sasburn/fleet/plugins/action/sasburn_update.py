"""Runs the sasburn_update module on a server and keeps its result on the control node.

Before the module starts, RUN/started/HOST.json says that this server's update began; after
it, RUN/hosts/HOST.json holds the result. A play stopped in between (Ctrl-C, a signal, the
control node lost) leaves the first without the second, which the report reads as
"interrupted, result unknown", never as "never attempted"; the server's own record tells
the next run what happened. A server the staging could not reach, or whose connection
broke, is a failure here (not only "unreachable"), so a canary batch's failure
percentage counts it.
"""

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure
from ansible.plugins.action import ActionBase
from ansible_collections.sasburn.fleet.plugins.plugin_utils import run_folder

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
        args = dict(self._task.args)
        results_dir = args.pop("results_dir", None)
        staged = args.pop("staged", None) or {}
        if not results_dir:
            raise AnsibleActionFail("sasburn_update: results_dir is required")
        try:
            run = run_folder.run_id(args.get("run_id") or "")
        except ValueError as error:
            raise AnsibleActionFail(str(error))
        args["run_id"] = run
        folder = f"{results_dir}/{run}"
        host = task_vars["inventory_hostname"]
        check = bool(self._play_context.check_mode)
        base = {"host": host, "run_id": run, "check_mode": check}

        if staged.get("unreachable"):
            data = host_result(base, {"outcome": "unreachable", "reasons": [
                "unreachable: " + str(staged.get("msg", "")).strip()]})
        else:
            if not check:
                run_folder.write_json(run_folder.host_file(folder, "started", host),
                                      dict(base, started=run_folder.now_text()))
            try:
                got = self._execute_module(module_name="sasburn.fleet.sasburn_update",
                                           module_args=args, task_vars=task_vars)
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
            self._collect_earlier(results_dir, host, run, got.get("earlier") or [])
        run_folder.write_json(run_folder.host_file(folder, "hosts", host), data)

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

    @staticmethod
    def _collect_earlier(results_dir, host, run, entries):
        """What a run that was cut off did on this server, written into that run's folder.

        Only for a run whose folder says this server's update started and holds no result
        for it, or "interrupted": the server's record is then the only account of it.
        """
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
                                "collected_by": run},
                               dict(verdict, updater_status=entry.get("updater_status"),
                                    log=entry.get("log") or [], job=entry.get("id")))
            data["warnings"].append("collected from the server's record by run %s: this run "
                                    "was cut off before the result came back" % run)
            run_folder.write_json(done, data)
