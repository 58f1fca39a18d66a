#!/usr/bin/env python3
"""Runs the Python and PHP examples of the guide (integration.md) exactly as
they stand there, against the sample back office in C++ (nolq-backoffice) and
the one in PHP (backoffice.php, started by the command protocol.md gives),
and checks what they print, the archive they made and their log.

Usage: guide_examples.py --tool "COMMAND" [--source DIR | --docs DIR --sample-dir DIR]
                         [--backoffice EXE] [--examples python,php] [--backoffices sample,php]
--tool is the tool as words: a path, or "wine /x/nolq-coder.exe" for the
Windows build (the examples then start it through a small wrapper script).
--docs holds integration.md and protocol.md (default: the source's docs/),
--sample-dir backoffice.php and sample.json (default: the source's
tools/backoffice/); an installed package has both in its documents.
Ends with "guide: N runs passed"; any failure ends it with status 1.
"""
import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

parser = argparse.ArgumentParser()
parser.add_argument("--source")
parser.add_argument("--docs")
parser.add_argument("--sample-dir")
parser.add_argument("--tool", required=True)
parser.add_argument("--backoffice")
parser.add_argument("--examples", default="python,php")
parser.add_argument("--backoffices", default="sample,php")
args = parser.parse_args()

tool = shlex.split(args.tool)
under_wine = "wine" in os.path.basename(tool[0])
docs = args.docs or os.path.join(args.source, "docs")
sample_dir = args.sample_dir or os.path.join(args.source, "tools/backoffice")
guide = open(os.path.join(docs, "integration.md"), encoding="utf-8").read()
protocol = open(os.path.join(docs, "protocol.md"), encoding="utf-8").read()
sample = os.path.join(sample_dir, "sample.json")
expected = json.load(open(sample, encoding="utf-8"))["codes"]["100000000001"]
DEADLINE = 120  # seconds for any one step; a safety net, never a measurement


def example(language):
    """The first fenced block of `language` under the heading "### In <Language>"."""
    heading = {"python": "### In Python", "php": "### In PHP"}[language]
    after = guide.split("\n" + heading + "\n", 1)[1]
    match = re.match(r"\s*```" + language + r"\n(.*?)\n```\n", after, re.S)
    assert match, f"no {language} block under {heading!r}"
    return match.group(1) + "\n"


def local_to_tool(path):
    """A local path as the tool names it (Z:\\... under Wine)."""
    return "Z:" + path.replace("/", "\\") if under_wine else path


def start(command, env, ready, log_path, cwd=None):
    """Starts a back office, its output to a file; polls the file for the line
    that names its address (bounded), returns (process, host)."""
    log = open(log_path, "w")
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True, cwd=cwd)
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        match = re.search(ready, open(log_path, encoding="utf-8", errors="replace").read())
        if match:
            return process, match.group(1)
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise SystemExit(f"guide: {command[0]} did not start: {open(log_path).read()}")


def start_backoffice(kind, work):
    if kind == "sample":
        return start([args.backoffice, "--data", sample], os.environ,
                     r"listening on (http://127\.0\.0\.1:\d+)", os.path.join(work, "office.log"))
    # The command protocol.md gives, run in the sample's folder, on port 0: the
    # system picks a free port, which the server names when started.
    block = re.search(r"\n## The sample back office\n.*?```sh\ncd (\S+)\n(.*?)\n```", protocol, re.S)
    assert block, "no command under protocol.md's heading The sample back office"
    command = block.group(2)
    assert "127.0.0.1:8080" in command, command
    env = {k: v for k, v in os.environ.items() if k != "NOLQ_BACKOFFICE_DATA"}
    return start(["sh", "-c", command.replace("127.0.0.1:8080", "127.0.0.1:0")], env,
                 r"\((http://127\.0\.0\.1:\d+)\) started", os.path.join(work, "office.log"),
                 cwd=sample_dir)


def check_run(language, kind, host, work):
    source = os.path.join(work, "example." + ("py" if language == "python" else "php"))
    with open(source, "w", encoding="utf-8") as f:
        f.write(example(language))
    coder = tool[0]
    if len(tool) > 1:
        coder = os.path.join(work, "nolq-coder")
        with open(coder, "w") as f:
            f.write("#!/bin/sh\nexec " + shlex.join(tool) + ' "$@"\n')
        os.chmod(coder, 0o755)
    out_dir = os.path.join(work, "labels")
    os.mkdir(out_dir)
    log = os.path.join(work, "log", "nolq.log")  # its folder is the example's to make
    env = dict(os.environ, NOLQ_CODER=coder, NOLQ_HOST=host, NOLQ_AUTH="demo-token",
               NOLQ_TARGET=local_to_tool(out_dir + "/"), NOLQ_LOG=log)
    interpreter = [sys.executable] if language == "python" else ["php"]
    run = subprocess.run(interpreter + [source], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, encoding="utf-8", timeout=DEADLINE)
    where = f"{language} example against the {kind} back office"
    assert run.returncode == 0 and run.stderr == "", f"{where}: {run.returncode} {run.stderr}"
    lines = run.stdout.splitlines()
    assert len(lines) == 2, f"{where}: {run.stdout!r}"
    archive = os.path.join(out_dir, "B2026A.zip")
    assert lines[0] == local_to_tool(archive), f"{where}: {lines[0]!r}"
    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None
        assert z.namelist() == ["\\", "max.txt", "mid.txt", "min.txt"], z.namelist()
        assert len(z.read("min.txt").splitlines()) == 120
    assert os.listdir(out_dir) == ["B2026A.zip"], os.listdir(out_dir)
    record = json.loads(lines[1])
    verify = record.pop("verify")
    assert re.fullmatch(r"\d{4}", verify), verify
    assert record == expected, f"{where}: {record}"
    text = open(log, encoding="utf-8").read()
    assert "HttpRequestHead" in text and "demo-token" not in text, f"{where}: log {text[:500]}"
    print(f"guide: ok: {where}: {lines[0]}, verify {verify}")


runs = 0
for kind in args.backoffices.split(","):
    with tempfile.TemporaryDirectory() as office_dir:
        process, host = start_backoffice(kind, office_dir)
        try:
            for language in args.examples.split(","):
                with tempfile.TemporaryDirectory() as work:
                    check_run(language, kind, host, work)
                    runs += 1
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait()
print(f"guide: {runs} runs passed")
