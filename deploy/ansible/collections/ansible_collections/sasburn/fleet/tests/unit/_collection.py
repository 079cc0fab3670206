"""Lets the unit tests import the collection's code (ansible_collections.sasburn.fleet...)
from this tree, as Ansible's collection loader does for a playbook."""

import os

# Ansible's plugin loader sets up a finder of its own when it is first imported; this one,
# set up afterwards, replaces it.
import ansible.plugins.loader  # noqa: F401
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

COLLECTIONS = os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * 5))
_AnsibleCollectionFinder(paths=[COLLECTIONS])._install()
