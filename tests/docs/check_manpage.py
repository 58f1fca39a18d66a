#!/usr/bin/env python3
"""Renders the manual page as `man` shows it and checks that it documents what
`--help` lists: every action, every launch token member, every option. Also
fails on any warning of man or groff while rendering.

Usage: check_manpage.py <nolq-coder> <nolq-coder.1>
"""
import os
import re
import subprocess
import sys

tool, page = sys.argv[1:3]
usage = subprocess.run([tool, "--help"], stdout=subprocess.PIPE, check=True,
                       encoding="utf-8").stdout


def section(title):
    """The first words of the indented lines under `title` in --help."""
    block = usage.split("\n" + title, 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines()[1:] if line.startswith("  ")]


actions = section("Actions:")
members = section("Launch token:")
options = sorted(set(re.findall(r"(?<![\w-])(--?[a-z]+)", usage.split("\n\n", 1)[0])))
assert len(actions) >= 3, actions  # the parsing of --help still works
assert len(members) >= 4, members
assert len(options) >= 3, options

env = dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8")
render = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8")
assert render.returncode == 0 and render.stderr == "", render.stderr
# Without a terminal man prints plain text; drop any overstrike and hyphenation.
text = re.sub(r".\x08", "", render.stdout).replace("\u2010\n", "").replace("\u2010", "-")
missing = [word for word in actions + members + options
           if not re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text)]
assert not missing, f"not in the manual page: {missing}"
for heading in ["SYNOPSIS", "ACTIONS", "LAUNCH TOKEN", "STANDARD OUTPUT", "STANDARD ERROR",
                "EXIT STATUS", "FILES", "EXAMPLES", "SECURITY"]:
    assert "\n" + heading + "\n" in text, heading
print(f"manual page: {len(actions)} actions, {len(members)} members, {len(options)} options")
