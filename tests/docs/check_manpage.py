#!/usr/bin/env python3
"""Renders the manual page as `man` shows it on a terminal 80 columns wide and
checks that it documents what `--help` lists: every action, every launch
token member, every option, and `progress` in --help's own words. Fails on
any warning of man or groff while rendering, and on a literal (a word set in
bold or italic) split across two lines.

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

env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
render = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8")
assert render.returncode == 0 and render.stderr == "", render.stderr
# Without a terminal man prints plain text; drop any overstrike.
text = re.sub(r".\x08", "", render.stdout).replace("\u2010", "-")
lines = text.splitlines()
# A word broken at a line's end (hyphenation or a break after a hyphen).
split = [line for line in lines if re.search(r"\w-$", line)]
assert not split, f"words split at the line's end: {split}"
# Every literal of the source stands whole on one rendered line.
source = open(page, encoding="utf-8").read()


def unescape(roff):
    roff = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), roff)
    for escape, char in [("\\-", "-"), ("\\e", "\\"), ("\\(dq", '"'), ("\\(aq", "'")]:
        roff = roff.replace(escape, char)
    return roff


literals = []
for macro, arguments in re.findall(r"^\.(B|I|BR|RB|IR|RI|BI|IB) (.*)$", source, re.M):
    # roff's arguments: a quoted one where a quote opens it, else up to a blank.
    words = [w[1:-1] if w.startswith('"') else w
             for w in re.findall(r'(?<!\S)"[^"]*"|\S+', arguments)]
    # The alternating macros set every second argument in the other font.
    fonts = [macro[i % len(macro)] for i in range(len(words))]
    literals += [unescape(w) for w, font in zip(words, fonts) if font in "BI"]
literals = {word for literal in literals for word in literal.split()}
rendered = set(" ".join(lines).split())
broken = sorted(w for w in literals if not any(w in token for token in rendered))
assert not broken, f"literals not whole on one line: {broken}"
text = "\n".join(lines)
missing = [word for word in actions + members + options
           if not re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text)]
assert not missing, f"not in the manual page: {missing}"
# progress as --help words it.
help_progress = re.search(r"\n  progress +optional: (.*)\n", usage).group(1)
flat = " ".join(text.split()).lower()
assert " ".join(help_progress.split()).lower() in flat, f"progress is not {help_progress!r}"
for heading in ["SYNOPSIS", "ACTIONS", "LAUNCH TOKEN", "STANDARD OUTPUT", "STANDARD ERROR",
                "EXIT STATUS", "FILES", "EXAMPLES", "SECURITY"]:
    assert "\n" + heading + "\n" in text, heading
print(f"manual page: {len(actions)} actions, {len(members)} members, {len(options)} options")
