#!/usr/bin/python3
"""Kept for the commands written before the collection: runs the fleet report tool of
the sasburn.fleet collection (collections/ansible_collections/sasburn/fleet/tools/) with
the same arguments."""

import os
import runpy

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "collections",
                            "ansible_collections", "sasburn", "fleet", "tools",
                            "fleet_report.py"), run_name="__main__")
