#!/usr/bin/python
# The work of sasburn_record is done by its action plugin (plugins/action/sasburn_record.py)
# on the control node; this file carries its documentation.

DOCUMENTATION = r"""
module: sasburn_record
short_description: Keep a batch, a server's result or the rollout's failure budget on the control node
description:
  - Writes JSON into the run's own folder on the control node (RESULTS/RUN_ID), beside the
    final name and renamed, so that a report never reads half a file.
  - With I(kind=budget), counts the failures of the run so far (failed, unreachable,
    interrupted) and says whether they pass I(max_failures) or I(max_failure_percent) of
    I(play_hosts); the reason is kept in stop.json.
options:
  kind: {description: "batch, host or budget; without it, I(data) is written to I(path).", type: str, choices: [batch, host, budget]}
  results_dir: {description: The results folder; each run writes into a folder of its own in it., type: str}
  run_id: {description: "The run's id; empty: made from the ansible-playbook process.", type: str, default: ""}
  data: {description: What to write., type: raw}
  path: {description: File on the control node (without I(kind))., type: str}
  play_hosts: {description: The play's servers (kind=budget)., type: list, elements: str}
  max_failures: {description: Failures allowed in the whole run; negative for no limit., type: int}
  max_failure_percent: {description: Failures allowed as a percentage of the play; negative for no limit., type: float}
author: sasburn developers
"""

EXAMPLES = r"""
- name: Record the batch
  sasburn.fleet.sasburn_record:
    kind: batch
    results_dir: /srv/fleet-results
    data: {hosts: "{{ ansible_play_batch }}"}
  run_once: true
  register: batch
"""

RETURN = r"""
run_id: {description: The run's id (kind=batch)., type: str, returned: success}
stop: {description: The failures pass the budget (kind=budget)., type: bool, returned: success}
reason: {description: Why the rollout stops (kind=budget)., type: str, returned: success}
"""
