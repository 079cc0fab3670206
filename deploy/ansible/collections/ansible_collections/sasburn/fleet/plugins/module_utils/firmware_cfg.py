# -*- coding: utf-8 -*-
"""firmware.cfg as updater reads it, and what in one would make a run go wrong.

The one reading of the file for the whole collection: the update module judges a
server by it, the stage plugin checks a file with it before the file leaves the control
node. It follows updater's reader line for line: every line (the empty last one after a
final line feed included) that does not begin with "#" after trimming is an entry; the
fields are split at every comma and trimmed of spaces, then tabs (a carriage return
stays); fields after the third are ignored; the first line of a model wins.
Python standard library only: the module side runs on the server.
"""

from __future__ import absolute_import, division, print_function

import re

__metaclass__ = type

# updater starts sasburn through the shell with the image name as it is written, and the
# flash utility prints versions as %02d.%02d.%02d.%02d.
IMAGE_NAME = re.compile(r"^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$")
VERSION = re.compile(r"^[0-9]{2,}\.[0-9]{2,}\.[0-9]{2,}\.[0-9]{2,}$")
# Names in the work folder that are not images: the programs, the configuration, and the
# files the role and the module make there (all of those begin with a dot).
RESERVED_NAMES = ("sasburn", "updater", "firmware.cfg")


def trim(text):
    """updater's trim: spaces at both ends, then tabs (a carriage return stays)."""
    return text.strip(" ").strip("\t")


def read_entries(text):
    """Every entry in file order: (line number, model, version, image)."""
    entries = []
    for number, raw in enumerate(text.split("\n"), 1):
        line = trim(raw)
        if line.startswith("#"):
            continue
        fields = [trim(field) for field in line.split(",")[:3]] + ["", ""]
        entries.append((number, fields[0], fields[1], fields[2]))
    return entries


def parse_firmware_cfg(text):
    """{model: (version, image)} as updater's lookup sees it: the first line wins."""
    configured = {}
    for _, model, version, image in read_entries(text):
        if model and model not in configured:
            configured[model] = (version, image)
    return configured


def image_name_problem(name):
    """Why updater cannot be given this image file name; None when it can."""
    if name in RESERVED_NAMES:
        return "it would replace %s in the work folder" % name
    if not IMAGE_NAME.match(name):
        return ("updater passes it to the shell as it is: use letters, digits and . _ + - "
                "only, not beginning with a dot")
    return None


def problems(text, staged_images):
    """What would make updater's run with this firmware.cfg go wrong.

    staged_images: the file names of the images staged beside it. An empty list means
    the file is sound.
    """
    found = []
    first = {}
    carriage_returns = []
    for number, model, version, image in read_entries(text):
        where = "firmware.cfg line %d" % number
        if "\r" in model + version + image:
            carriage_returns.append(str(number))
            continue
        if not (model or version or image):
            continue
        if not model:
            found.append("%s names no model" % where)
            continue
        if not VERSION.match(version):
            found.append("%s (%s): version %r is not written as the listing writes it "
                         "(14.00.00.00), so it never matches and every run flashes again"
                         % (where, model, version))
        why = image_name_problem(image) if image else "it names no image"
        if why:
            found.append("%s (%s): image %r: %s" % (where, model, image, why))
        elif image not in staged_images:
            found.append("%s (%s): image %s is not among the images staged with it (%s)"
                         % (where, model, image, ", ".join(sorted(staged_images)) or "none"))
        if model in first and first[model][1:] != (version, image):
            found.append("%s: model %s is configured again, differently, on line %d; "
                         "updater takes only the first" % (where, model, first[model][0]))
        first.setdefault(model, (number, version, image))
    if carriage_returns:
        found.insert(0, "firmware.cfg has carriage returns (CRLF line ends) on line %s: updater "
                     "keeps them in the last field, so the version never matches and the "
                     "image is not found" % ", ".join(carriage_returns))
    return found
