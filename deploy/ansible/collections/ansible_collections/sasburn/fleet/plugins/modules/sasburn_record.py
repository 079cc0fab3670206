#!/usr/bin/python3
# The work of sasburn_record is done by its action plugin (plugins/action/sasburn_record.py)
# on the control node; this file carries its documentation.

DOCUMENTATION = r"""
module: sasburn_record
short_description: Write a server's result or a batch as JSON on the control node
description:
  - Writes DATA as JSON to PATH on the control node, beside the final name and renamed, so
    that a report never reads half a file.
options:
  path: {description: File on the control node., type: str, required: true}
  data: {description: What to write., type: raw, required: true}
author: sasburn developers
"""
