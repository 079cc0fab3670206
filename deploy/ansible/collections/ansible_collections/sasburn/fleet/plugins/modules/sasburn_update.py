#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Looks at, updates and checks the controllers of one server with updater.

The work is module_utils/update_job.py's (also sent as a plain script by this module's
action plugin); this file gives it Ansible's argument handling and documentation.
"""

from __future__ import absolute_import, division, print_function

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sasburn.fleet.plugins.module_utils.update_job import (
    ARGUMENT_SPEC, run)

__metaclass__ = type

DOCUMENTATION = r"""
module: sasburn_update
short_description: Look at, update and check the controllers of one server with updater
version_added: 0.6.0
description:
  - Lists the controllers with C(./sasburn -listall) in I(work_dir), runs
    C(./updater /c /s) (with C(/f) when I(force)) with standard input from /dev/null,
    lists them again and checks that every configured controller runs the version that
    C(firmware.cfg) names.
  - The update runs as a job of its own on the server, which records the flash in
    I(record_dir) before updater starts and completes the record afterwards; a stopped
    play or a killed module does not end it.
  - Its action plugin keeps the server's result in the run's folder on the control node
    (I(results_dir)), and before the update starts, that it started.
  - In check mode only the first look runs, and controllers that would be updated are
    reported as changed.
  - With I(fmxsim) set, every run of updater happens under that emulator with the
    server's own root folder and saved controller state (a rehearsal).
options:
  results_dir:
    description: The results folder on the control node (the action plugin's; the run writes into RESULTS/RUN_ID).
    type: path
    required: true
  staged:
    description: What the staging task said about an unreachable server (C(unreachable), C(msg)); the result is then recorded without running anything.
    type: dict
    default: {}
  work_dir:
    description: Folder on the server holding C(sasburn), C(updater), C(firmware.cfg) and the images.
    type: path
    required: true
  log_file:
    description:
      - updater's log as this module sees it. updater always writes
        C(/var/qxc/Component.log); in a rehearsal that is C(var/qxc/Component.log) in
        I(rehearsal_root).
    type: path
    default: /var/qxc/Component.log
  expect_controllers:
    description: A server without a controller to update fails instead of warning.
    type: bool
    default: false
  force:
    description: Run updater with C(/f), flashing also controllers that run the configured version.
    type: bool
    default: false
  run_id:
    description: The run this update belongs to (kept in the record).
    type: str
    default: ""
  record_dir:
    description: Root-only folder of the server's flash record (under I(rehearsal_root) in a rehearsal).
    type: path
    default: /var/lib/sasburn
  wait_limit:
    description: Seconds to wait for the update job; it goes on after that.
    type: int
    default: 7200
  poll_interval:
    description: Seconds between looks at an update job of an earlier run that still runs.
    type: int
    default: 15
  fmxsim:
    description: The emulator to rehearse under; not set for a real server.
    type: path
  rehearsal_root:
    description: C(fmxsim --root) folder; its C(var/) and C(run/) stand over C(/var) and C(/run), its C(boot_id) is the server's boot. Needed with I(fmxsim).
    type: path
  scenario:
    description: Scenario of the first rehearsal on this server.
    type: path
  state:
    description: Saved controller state; later rehearsals start from it. Needed with I(fmxsim).
    type: path
  collect:
    description:
      - Only read the server's flash record (waiting for an update job still running) and
        write what it says of run I(run_id) into that run's folder, for a server whose
        result the run never got. Nothing is looked at or flashed.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Only looks; reports controllers that would be updated as changed.
notes:
  - Runs as root on the server (C(become)) in a work folder that is root's alone, which
    M(sasburn.fleet.sasburn_stage) makes and checks first.
seealso:
  - module: sasburn.fleet.sasburn_stage
  - module: sasburn.fleet.sasburn_record
author:
  - sasburn developers (@sasburn)
"""

EXAMPLES = r"""
- name: Look, update and check the controllers, keeping the result in the run's folder
  sasburn.fleet.sasburn_update:
    results_dir: /srv/rollout/results
    run_id: "{{ batch.run_id }}"
    work_dir: /var/tmp/sasburn
    expect_controllers: true
  register: result

- name: Rehearse on the emulator, with the server's own folder and saved state
  sasburn.fleet.sasburn_update:
    results_dir: /srv/rehearsal/results
    work_dir: /srv/rehearsal/rack1-a/work
    log_file: /srv/rehearsal/rack1-a/var/qxc/Component.log
    fmxsim: /opt/sasburn/tools/fmxsim
    rehearsal_root: /srv/rehearsal/rack1-a
    state: /srv/rehearsal/rack1-a/state.json
"""

RETURN = r"""
msg:
  description: What happened, in one line (the reasons of a failure).
  type: str
  returned: always
  sample: updated; power cycle the server to run the new firmware
outcome:
  description: The verdict on the server.
  type: str
  returned: always
  choices: [updated, unchanged, warning, failed, interrupted, unreachable, would_update]
power_cycle:
  description: The server runs new firmware only after a power cycle (this run's flash or an earlier one since the last boot).
  type: bool
  returned: always
updater_status:
  description: Exit status of C(updater /c /s); null when it did not run.
  type: int
  returned: always
  sample: 1
controllers:
  description: One entry per configured controller, in listing order.
  type: list
  elements: dict
  returned: always
  contains:
    controller:
      description: The controller's number as the listing gives it.
      type: str
      sample: "00"
    model:
      description: Board name as the listing shows it.
      type: str
      sample: Q520
    configured:
      description: The version C(firmware.cfg) names for the model.
      type: str
      sample: 14.00.00.00
    before:
      description: The version the controller ran before the update.
      type: str
      sample: 13.00.01.00
    after:
      description: The version it runs after the update; null in check mode.
      type: str
      sample: 14.00.00.00
    outcome:
      description: updated, unchanged, failed or would_update.
      type: str
      sample: updated
log:
  description: The lines this run appended to updater's log.
  type: list
  elements: str
  returned: always
  sample: ["Update from 13.00.01.00 to 14.00.00.00", "Successfully updated."]
reasons:
  description: Why the server failed; empty otherwise.
  type: list
  elements: str
  returned: always
warnings:
  description: What needs a look although nothing failed (each once); Ansible shows them as the task's warnings.
  type: list
  elements: str
  returned: always
earlier:
  description: Entries of the server's record from other runs (what a run that was cut off did).
  type: list
  elements: dict
  returned: always
unverified:
  description: Flashes of earlier runs on this boot whose result could not be checked.
  type: list
  returned: when the update ran
job:
  description: The id of the update job in the server's record.
  type: str
  returned: when the update ran
boot_id:
  description: The server's boot the record keeps flashes against.
  type: str
  returned: always
updater_seconds:
  description: Wall time of C(updater /c /s), in seconds.
  type: float
  returned: when the update ran
  sample: 1.52
updater_cpu_seconds:
  description: CPU time of C(updater /c /s) and of everything it started, in seconds.
  type: float
  returned: when the update ran
  sample: 0.31
module_seconds:
  description: Wall time of the whole module run, in seconds.
  type: float
  returned: always
  sample: 1.61
"""



def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC,
                           required_by={"fmxsim": ("rehearsal_root", "state")},
                           supports_check_mode=True)
    result = run(module.params, module.check_mode)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
