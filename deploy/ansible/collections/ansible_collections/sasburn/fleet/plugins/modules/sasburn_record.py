#!/usr/bin/python
# -*- coding: utf-8 -*-
# The work of sasburn_record is done by its action plugin (plugins/action/sasburn_record.py)
# on the control node; this file carries its documentation.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: sasburn_record
short_description: Keep a batch, a server's result or the rollout's failure budget on the control node
version_added: 0.6.0
description:
  - Writes JSON into the run's own folder on the control node (RESULTS/RUN_ID), beside the
    final name and renamed, so that a report never reads half a file. Nothing runs on the
    server.
  - With I(kind=host) the file is named after the inventory host; any host name maps to
    one file inside the folder.
  - With I(kind=budget), counts the failures of the run so far (failed, unreachable,
    interrupted) and says whether they pass I(max_failures) or I(max_failure_percent) of
    I(play_hosts); the reason is kept in stop.json.
options:
  kind:
    description: What to keep; without it, I(data) is written to I(path).
    type: str
    choices: [batch, host, budget]
  results_dir:
    description: The results folder; each run writes into a folder of its own in it. Needed with I(kind).
    type: path
  run_id:
    description: "The run's id; empty: made from the ansible-playbook process."
    type: str
    default: ""
  data:
    description: What to write (I(kind=batch), I(kind=host) or I(path)).
    type: raw
  path:
    description: File on the control node (without I(kind)).
    type: path
  play_hosts:
    description: The play's servers (I(kind=budget)).
    type: list
    elements: str
  max_failures:
    description: Failures allowed in the whole run; negative for no limit.
    type: int
  max_failure_percent:
    description: Failures allowed as a percentage of the play; negative for no limit.
    type: float
attributes:
  check_mode:
    support: none
    description: Writes in check mode too; the role records check runs as such.
seealso:
  - module: sasburn.fleet.sasburn_update
author:
  - sasburn developers (@sasburn)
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
run_id:
  description: The run's id (I(kind=batch)); every later task of the run names the same folder with it.
  type: str
  returned: success
  sample: 20261213T120000Z-4242
run_dir:
  description: The run's folder (I(kind=batch)).
  type: str
  returned: success
batch:
  description: The batch's number in the run (I(kind=batch)).
  type: int
  returned: success
path:
  description: The file written (I(kind=host) or I(path)).
  type: str
  returned: success
stop:
  description: The failures pass the budget (I(kind=budget)).
  type: bool
  returned: success
reason:
  description: Why the rollout stops (I(kind=budget)); empty when it goes on.
  type: str
  returned: success
failed_hosts:
  description: The servers of the run that count as failed so far (I(kind=budget)).
  type: list
  elements: str
  returned: success
"""
