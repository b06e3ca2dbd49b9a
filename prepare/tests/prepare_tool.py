# SPDX-License-Identifier: MIT
"""fb_showpicture-prepare for its tests: loaded once as a module and run
through its main(argv) in this process, with its standard streams and exit
status captured as a command's would be. Starting Python with numpy and
Pillow costs a few tenths of a second a run, far more than most cases
themselves; the few cases that run the real command (command=True) keep its
shebang, exit status and streams tested."""

import io
import os
import subprocess
import sys
import types

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fb_showpicture-prepare")


def load():
    """The tool as a module; its name is not __main__, so it does not run."""
    module = types.ModuleType("fb_showpicture_prepare")
    module.__file__ = TOOL
    with open(TOOL) as source:
        exec(compile(source.read(), TOOL, "exec"), module.__dict__)
    return module


tool = load()


def run(*args, stdin=None, text=False, command=False):
    """The tool run with `args`, as a subprocess.CompletedProcess: its exit
    status, and its standard output and error as bytes (str with `text`)."""
    if command:
        return subprocess.run([TOOL, *args], input=stdin, capture_output=True, text=text)
    if isinstance(stdin, str):
        stdin = stdin.encode()
    # The streams Python gives a command whose standard streams are pipes.
    given = io.TextIOWrapper(io.BytesIO(stdin or b""), encoding="utf-8")
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", write_through=True)
    err = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="backslashreplace",
                           write_through=True)
    saved = sys.stdin, sys.stdout, sys.stderr
    sys.stdin, sys.stdout, sys.stderr = given, out, err
    try:
        try:
            status = tool.main(list(args))
        except SystemExit as e:  # argparse's usage errors and --help
            status = 0 if e.code is None else e.code
        out.flush()
        err.flush()
    finally:
        sys.stdin, sys.stdout, sys.stderr = saved
    assert isinstance(status, int), status
    stdout, stderr = out.buffer.getvalue(), err.buffer.getvalue()
    if text:
        stdout, stderr = stdout.decode(), stderr.decode()
    return subprocess.CompletedProcess([TOOL, *args], status, stdout, stderr)
