#!/usr/bin/env python3
"""scripts/check-split.py on a split deeper than the system's path limit (PATH_MAX): a correct
split says OK, and the same split with one copy changed says MISMATCH.

Usage: check_split_test.py KESTROVA_SPLIT CHECK_SPLIT
"""
import os
import subprocess
import sys
import tempfile

LEVELS = 25  # folders of 200 characters each: about 5,000 bytes of path, past PATH_MAX (4,096)


def make_deep_tree(src):
    """A chain of LEVELS long folder names with one file in each, made relative to the folder
    above, since no path to the deepest ones fits the system's limit."""
    folder = os.open(src, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(LEVELS):
        name = "d%02d" % level + "x" * 197
        os.mkdir(name, dir_fd=folder)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder = inner
        file = os.open("f%02d.txt" % level, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
        os.write(file, b"level %d\n" % level)
        os.close(file)
    os.close(folder)


def check(script, src, target):
    result = subprocess.run([sys.executable, script, src, target], capture_output=True, text=True)
    lines = result.stdout.strip().splitlines()
    return result.returncode, (lines[-1] if lines else ""), result.stdout + result.stderr


def main():
    split, script = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        src = os.path.join(scratch, "src")
        target = os.path.join(scratch, "target")
        os.mkdir(src)
        os.mkdir(target)
        make_deep_tree(src)
        result = subprocess.run([split, src, target], capture_output=True, text=True)
        if result.returncode != 0:
            print("kestrova-split failed:", result.returncode, result.stderr)
            return 1
        status, verdict, output = check(script, src, target)
        if status != 0 or verdict != "OK":
            print("a correct split deeper than PATH_MAX was not OK:\n" + output)
            return 1
        with open(os.path.join(target, "data1", "f%02d.txt" % (LEVELS - 1)), "ab") as copy:
            copy.write(b"changed")
        status, verdict, output = check(script, src, target)
        if status == 0 or verdict != "MISMATCH":
            print("a changed copy was not a MISMATCH:\n" + output)
            return 1
    print("passed: OK for the deep split, MISMATCH once a copy changed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
