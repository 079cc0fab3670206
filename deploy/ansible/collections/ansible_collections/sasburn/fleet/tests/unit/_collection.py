"""Lets the unit tests import the collection's code (ansible_collections.sasburn.fleet...)
from this tree, as Ansible's collection loader does for a playbook."""

import importlib
import os

COLLECTIONS = os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * 5))


def install():
    # Ansible's plugin loader sets up a finder of its own when it is first imported; this
    # one, set up afterwards, replaces it.
    importlib.import_module("ansible.plugins.loader")
    finder = importlib.import_module("ansible.utils.collection_loader._collection_finder")
    finder._AnsibleCollectionFinder(paths=[COLLECTIONS])._install()

