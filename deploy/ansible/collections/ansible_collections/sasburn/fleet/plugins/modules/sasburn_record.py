#!/usr/bin/python
# -*- coding: utf-8 -*-
# The work of sasburn_record is done by its action plugin (plugins/action/sasburn_record.py)
# on the control node; this file carries its documentation.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: sasburn_record
short_description: Write a server's result or a batch as JSON on the control node
version_added: 0.6.0
description:
  - Writes I(data) as JSON on the control node, beside the final name and renamed, so
    that a report never reads half a file. Nothing runs on the server.
  - With I(dir) and I(name) the file is NAME.json in DIR. A name that would leave the
    folder or hide from the report (C(/), C(%), a NUL, a leading dot) is written with
    those characters escaped as C(%XX); the report takes the server's name from the data.
options:
  path:
    description: The file. Give either I(path) or I(dir) and I(name).
    type: path
  dir:
    description: The folder of the file.
    type: path
  name:
    description: The file's name without C(.json), typically an inventory host name.
    type: str
  data:
    description: What to write.
    type: raw
    required: true
attributes:
  check_mode:
    support: none
    description: Writes in check mode too; the role records check runs as such.
author:
  - sasburn developers (@sasburn)
"""

EXAMPLES = r"""
- name: Keep this server's result on the control node
  sasburn.fleet.sasburn_record:
    dir: "{{ sasburn_results_dir }}/hosts"
    name: "{{ inventory_hostname }}"
    data: {host: "{{ inventory_hostname }}", outcome: "{{ result.outcome }}"}
  check_mode: false
"""

RETURN = r"""
path:
  description: The file written.
  type: str
  returned: success
  sample: /srv/rollout/run1/hosts/db01.example.net.json
"""
