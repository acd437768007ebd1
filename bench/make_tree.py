#!/usr/bin/env python3
"""Seeded trees for the benchmark (Python 3 standard library only).

  A  100,000 files of 4 KiB in 1,000 nested folders
  B  2,000 files from 1 KiB to 4 MiB (sizes spread evenly on a log scale)
  C  10 files of 200 MiB
  M  1,000,000 empty files in 1,000 folders (the memory run)
  X  one file of 1 GiB (the stop-latency run)

--scale S multiplies every count (A, B, M) or every size (C, X; X not below 256 MiB) by S. The same kind, scale and seed
always give the same tree. File contents are slices of a seeded random pool, never runs of zeros,
so no copy program can skip them as holes.

Usage: bench/make_tree.py KIND FOLDER [--scale S] [--seed N]
The folder must not exist yet; FOLDER.stamp beside it records how it was made.
"""
import argparse
import os
import random
import sys

KiB = 1024
MiB = 1024 * KiB
POOL_SIZE = 16 * MiB


def stamp_text(kind, scale, seed):
    return f"kind={kind} scale={scale!r} seed={seed}\n"


class Content:
    """Writes non-zero pseudo-random bytes: slices of one seeded pool at random offsets."""

    def __init__(self, rng):
        self.rng = rng
        self.pool = rng.randbytes(POOL_SIZE)
        self.view = memoryview(self.pool)

    def write(self, path, size):
        with open(path, "wb", buffering=0) as f:
            left = size
            while left > 0:
                n = min(left, 4 * MiB)
                start = self.rng.randrange(0, POOL_SIZE - n + 1)
                f.write(self.view[start:start + n])
                left -= n


def nested_folders(rng, root, count):
    """`count` folders below `root`, each under a randomly chosen earlier one (root included), so
    the tree nests to a depth of several levels. Returns every folder, root first."""
    folders = [root]
    for i in range(count):
        parent = rng.choice(folders)
        path = os.path.join(parent, f"dir{i:04d}")
        os.mkdir(path)
        folders.append(path)
    return folders


def make_a(folder, scale, rng):
    content = Content(rng)
    folders = nested_folders(rng, folder, max(1, round(1000 * scale)))
    for i in range(max(1, round(100_000 * scale))):
        content.write(os.path.join(rng.choice(folders), f"page{i:06d}.dat"), 4 * KiB)


def make_b(folder, scale, rng):
    content = Content(rng)
    folders = nested_folders(rng, folder, max(1, round(50 * scale)))
    for i in range(max(1, round(2000 * scale))):
        # Log-uniform between 1 KiB and 4 MiB: as many files of a few KiB as of a few MiB.
        size = round(KiB * 4096 ** rng.random())
        content.write(os.path.join(rng.choice(folders), f"doc{i:05d}.bin"), size)


def make_c(folder, scale, rng):
    content = Content(rng)
    for i in range(10):
        content.write(os.path.join(folder, f"video{i:02d}.mkv"), max(1, round(200 * MiB * scale)))


def make_m(folder, scale, rng):
    count = max(1, round(1_000_000 * scale))
    folders = max(1, round(1000 * scale))
    per_folder = -(-count // folders)
    made = 0
    for d in range(folders):
        sub = os.path.join(folder, f"d{d:04d}")
        os.mkdir(sub)
        for _ in range(min(per_folder, count - made)):
            os.close(os.open(os.path.join(sub, f"e{made:07d}"), os.O_WRONLY | os.O_CREAT, 0o644))
            made += 1


def make_x(folder, scale, rng):
    # Never below 256 MiB: a stop has to land in the middle of the copy, several chunks in.
    Content(rng).write(os.path.join(folder, "big.bin"), round(1024 * MiB * max(scale, 0.25)))


def clash_tree(folder, scale, name_of):
    """40,000 files of 100 bytes, one in each of 400 x 100 folders, so that all of them fall into
    one batch folder (4 MB) under the names `name_of(i)` gives."""
    count = max(1, round(40_000 * scale))
    for i in range(count):
        sub = os.path.join(folder, f"g{i // 100:03d}", f"f{i % 100:02d}")
        os.makedirs(sub)
        with open(os.path.join(sub, name_of(i)), "wb") as f:
            f.write(b"%099d\n" % i)


def make_s(folder, scale, rng):
    # Every file has the same name: each copy after the first takes a clash name.
    clash_tree(folder, scale, lambda i: "photo.jpg")


def make_d(folder, scale, rng):
    # The same tree with a different name for every file, to compare with S.
    clash_tree(folder, scale, lambda i: f"photo{i:05d}.jpg")


MAKERS = {"A": make_a, "B": make_b, "C": make_c, "M": make_m, "X": make_x, "S": make_s,
          "D": make_d}


def make_tree(kind, folder, scale=1.0, seed=1):
    os.makedirs(folder)
    MAKERS[kind](folder, scale, random.Random(f"{kind}-{seed}"))
    with open(folder.rstrip("/") + ".stamp", "w") as f:
        f.write(stamp_text(kind, scale, seed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=sorted(MAKERS))
    parser.add_argument("folder")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if os.path.exists(args.folder):
        sys.exit(f"{args.folder} exists already")
    make_tree(args.kind, args.folder, args.scale, args.seed)


if __name__ == "__main__":
    main()
