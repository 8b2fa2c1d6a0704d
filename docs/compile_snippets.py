#!/usr/bin/env python3
"""Checks the host guide's snippets, so that the guide cannot drift from the
code.

  compile_snippets.py <guide.md> <include dir> <C compiler>
  compile_snippets.py --python <guide.md> <zarvsim> <library> <python package dir>

C: compiles the C snippets against the public header. A block that starts with
#include is a sketch and is skipped; a block that defines a static function is
placed at file scope; a block that starts with "case" is the body of a switch
on msgType; every other block is a statement sequence, and these run one after
the other in one function (later snippets may use what earlier ones declared,
as the text says).

Python: runs every python block as a script against zarvsim, started here on
a free loopback port with ZARVSIM_ARGS; the guide's address 127.0.0.1:17709 is
replaced by zarvsim's. A block fails when it does not end within
SNIPPET_SECONDS or exits with an error. A text block after a python block
(before the next code block) is its output: those lines must appear in that
order in what the script prints. A block that names an optional package
(pandas, matplotlib) that is not installed is reported and skipped."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

GUIDE_ADDRESS = "127.0.0.1:17709"
ZARVSIM_ARGS = ["--market", "--market-interval", "100", "--market-date", "20240110", "--keepalive", "1000"]
SNIPPET_SECONDS = 30
OPTIONAL = ("pandas", "matplotlib")


def check_c(guide, include, cc):
    blocks = re.findall(r"```c\n(.*?)```", open(guide, encoding="utf-8").read(), re.S)
    if not blocks:
        sys.exit("no C snippets found in " + guide)

    top, cases, body = [], [], []
    for b in blocks:
        first = b.lstrip()
        if first.startswith("#include"):
            continue
        is_function = re.match(r"static\b[^=;{]*\)\s*\{", first) is not None
        (top if is_function else cases if first.startswith("case") else body).append(b)

    source = ["#include <stdio.h>", "#include <string.h>", '#include "zarvcomm.h"']
    source += top
    source += ["int SnippetSwitch(int msgType, void* packet);",
               "int SnippetSwitch(int msgType, void* packet) {", "  switch (msgType) {"] + cases
    source += ["  default: break;", "  }", "  (void)packet;", "  return 0;", "}"]
    source += ["void SnippetBody(void);", "void SnippetBody(void) {"] + body + ["}"]

    with tempfile.NamedTemporaryFile("w", suffix=".c", delete=False) as f:
        f.write("\n".join(source) + "\n")
        path = f.name
    cmd = [cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-Wno-unused-function", "-Wno-unused-parameter",
           "-I", include, "-c", path, "-o", path + ".o"]
    r = subprocess.run(cmd)
    if r.returncode != 0:
        print("snippets assembled in " + path, file=sys.stderr)
        sys.exit(1)
    print("%d snippets compile" % (len(top) + len(cases) + len(body)))


def python_blocks(text):
    """[(line number, code, expected output lines or None)] of the python blocks."""
    out = []
    last_code_line = None
    for m in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M):
        lang, code = m.group(1), m.group(2)
        line = text.count("\n", 0, m.start()) + 1
        if lang == "python":
            out.append([line, code, None])
        elif lang == "text" and out and out[-1][2] is None and out[-1][0] == last_code_line:
            out[-1][2] = [ln for ln in code.splitlines() if ln.strip()]
        last_code_line = line if lang == "python" else None
    return [tuple(b) for b in out]


class Server:
    def __init__(self, zarvsim):
        self.proc = subprocess.Popen([zarvsim, "--port", "0", "--duration", "300", *ZARVSIM_ARGS],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found = threading.Event()
        self.address = None

        def read():
            for line in self.proc.stdout:
                m = re.search(r"listening on (127\.0\.0\.1:\d+)", line)
                if m and not found.is_set():
                    self.address = m.group(1)
                    found.set()
            found.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not found.wait(10) or self.address is None:
            self.stop()
            sys.exit("zarvsim did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.reader.join(5)


def missing_optional(code):
    """The optional package a block names (in an import or a comment) that is not installed."""
    for name in OPTIONAL:
        if re.search(rf"\b{name}\b", code):
            try:
                __import__(name)
            except ImportError:
                return name
    return None


def in_order(expected, lines):
    """The first expected line not found after the ones before it, or None."""
    at = 0
    for want in expected:
        while at < len(lines) and lines[at].rstrip() != want.rstrip():
            at += 1
        if at == len(lines):
            return want
        at += 1
    return None


def check_python(guide, zarvsim, library, package):
    blocks = python_blocks(open(guide, encoding="utf-8").read())
    if not blocks:
        sys.exit("no python snippets found in " + guide)
    env = dict(os.environ, ZARVCOMM_LIBRARY=library, PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
    server = Server(zarvsim)
    failed = ran = 0
    try:
        for line, code, expected in blocks:
            where = f"{guide}:{line}"
            need = missing_optional(code)
            if need:
                print(f"{where}: skipped, {need} is not installed")
                continue
            source = code.replace(GUIDE_ADDRESS, server.address)
            started = time.monotonic()
            try:
                r = subprocess.run([sys.executable, "-c", source], env=env, capture_output=True, text=True,
                                   timeout=SNIPPET_SECONDS)
            except subprocess.TimeoutExpired:
                print(f"{where}: did not end within {SNIPPET_SECONDS} s", file=sys.stderr)
                failed += 1
                continue
            ran += 1
            took = time.monotonic() - started
            if r.returncode != 0:
                print(f"{where}: exit {r.returncode}\n{r.stdout}{r.stderr}", file=sys.stderr)
                failed += 1
                continue
            if expected is not None:
                lost = in_order(expected, r.stdout.splitlines())
                if lost is not None:
                    print(f"{where}: the output lacks {lost!r} (in the guide's order); it printed:\n{r.stdout}",
                          file=sys.stderr)
                    failed += 1
                    continue
            print(f"{where}: ran in {took:.1f} s" + (", output as shown" if expected else ""))
    finally:
        server.stop()
    if failed:
        sys.exit(f"{failed} python snippets failed")
    if not ran:
        sys.exit("no python snippet ran")
    print(f"{ran} python snippets run")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--python"]:
        check_python(*sys.argv[2:6])
    else:
        check_c(*sys.argv[1:4])
