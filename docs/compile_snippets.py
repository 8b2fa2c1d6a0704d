#!/usr/bin/env python3
"""Compiles the C snippets of the host guide against the public header, so
that the guide cannot drift from it.

  compile_snippets.py <guide.md> <include dir> <C compiler>

A block that starts with #include is a sketch and is skipped; a block that
defines a static function is placed at file scope; a block that starts with
"case" is the body of a switch on msgType; every other block is a statement
sequence, and these run one after the other in one function (later snippets
may use what earlier ones declared, as the text says)."""
import re
import subprocess
import sys
import tempfile

guide, include, cc = sys.argv[1:4]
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
