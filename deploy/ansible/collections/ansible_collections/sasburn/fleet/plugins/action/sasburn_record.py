"""Writes one server's result, one batch, or a budget check of the run on the control node.

Runs in Ansible's controller process only (no module is sent to the server), so keeping
results costs next to nothing. Files go into the run's own folder (RESULTS/RUN_ID, see
plugin_utils/run_folder.py), written beside their final name and renamed, so the report
never reads half a result, even when the play is stopped.

  kind: batch    data is the batch; returns run_id (register it: every later task of the
                 run names the same folder)
  kind: host     data is the result of the server the task runs for
  kind: budget   counts the run's failures so far; returns stop and reason, and writes
                 stop.json when the failures pass max_failures or max_failure_percent
  path: FILE     (without kind) data written to FILE as it is
"""

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.sasburn.fleet.plugins.plugin_utils import run_folder

ARGUMENT_SPEC = dict(
    kind=dict(type="str", choices=["batch", "host", "budget"]),
    results_dir=dict(type="path"),
    run_id=dict(type="str", default=""),
    data=dict(type="raw"),
    path=dict(type="path"),
    play_hosts=dict(type="list", elements="str"),
    max_failures=dict(type="int"),
    max_failure_percent=dict(type="float"),
)
ARGUMENT_RULES = dict(
    mutually_exclusive=[("kind", "path")],
    required_one_of=[("kind", "path")],
    required_if=[("kind", "batch", ("results_dir", "data")),
                 ("kind", "host", ("results_dir", "data")),
                 ("kind", "budget", ("results_dir", "play_hosts"))],
    required_by={"path": ("data",)},
)


def _number(value, kind):
    """Ansible hands templated numbers over as text; the record keeps them as numbers."""
    if value is None or value == "" or str(value) == "None":
        return None
    try:
        return kind(value)
    except (TypeError, ValueError):
        return value


def normalise(data):
    if not isinstance(data, dict):
        return data
    data = dict(data)
    for key in list(data):
        if key == "updater_status":
            data[key] = _number(data[key], int)
        elif key.endswith("_seconds"):
            data[key] = _number(data[key], float)
    return data


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        try:
            _, args = self.validate_argument_spec(ARGUMENT_SPEC, **ARGUMENT_RULES)
        except AnsibleActionFail as error:
            result.update(failed=True, msg=str(error))
            return result
        kind = args.get("kind")
        data = normalise(args.get("data") or {})
        if not kind:
            run_folder.write_json(args["path"], data)
            result.update(changed=False, path=args["path"])
            return result
        try:
            run = run_folder.run_id(args.get("run_id") or "")
        except ValueError as error:
            raise AnsibleActionFail(str(error))
        folder = f"{args['results_dir']}/{run}"
        # Each result also carries what it wrote (sasburn_record): ansible-runner keeps task
        # results in its job events, so a report can be made from a job's artifacts alone.
        if kind == "batch":
            run_info = run_folder.read_json(f"{folder}/run.json")
            if not run_info:
                run_info = {"run_id": run, "started": run_folder.now_text(),
                            "check_mode": data.get("check_mode"),
                            "play_hosts": data.get("play_hosts")}
                run_folder.write_json(f"{folder}/run.json", run_info)
            batches = f"{folder}/batches"
            number = len([n for n in run_folder.os.listdir(batches) if n.endswith(".json")]) + 1 \
                if run_folder.os.path.isdir(batches) else 1
            batch = dict(data, batch=number, started=run_folder.now_text())
            run_folder.write_json(f"{batches}/{number:04d}.json", batch)
            result.update(changed=False, run_id=run, run_dir=folder, batch=number,
                          sasburn_record={"kind": "batch", "run": run_info, "data": batch})
        elif kind == "host":
            host = task_vars["inventory_hostname"]
            path = run_folder.host_file(folder, "hosts", host)
            record = dict(data, host=host, run_id=run)
            run_folder.write_json(path, record)
            result.update(changed=False, path=path,
                          sasburn_record={"kind": "host", "data": record})
        elif kind == "budget":
            failed = run_folder.failures(folder)
            reason = run_folder.over_budget(len(failed), len(args.get("play_hosts") or []),
                                            _number(args.get("max_failures"), int),
                                            _number(args.get("max_failure_percent"), float))
            if reason:
                stop = {"reason": reason, "failed": failed, "time": run_folder.now_text()}
                run_folder.write_json(f"{folder}/stop.json", stop)
                result["sasburn_record"] = {"kind": "stop", "data": stop}
            result.update(changed=False, stop=bool(reason), reason=reason or "", failed_hosts=failed)
        else:
            raise AnsibleActionFail("sasburn_record: kind must be batch, host or budget, not %r"
                                    % kind)
        return result
