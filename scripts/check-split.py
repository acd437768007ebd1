#!/usr/bin/env python3
"""Checks a finished split: every readable file under SOURCE has exactly one copy with the same
content in TARGET/data<N>, and TARGET/file.txt lists the batch folders exactly.

Usage: scripts/check-split.py SOURCE TARGET
"""
import collections
import hashlib
import os
import stat
import sys


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def readable_files(folder, ancestors):
    """Regular files under folder, links followed, a link back to an ancestor not walked."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        path = os.path.join(folder, name)
        try:
            st = os.stat(path)
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode):
            if os.access(path, os.R_OK):
                yield path
        elif stat.S_ISDIR(st.st_mode):
            key = (st.st_dev, st.st_ino)
            if key not in ancestors:
                yield from readable_files(path, ancestors | {key})


def parse_manifest(data):
    if data[:2] != b"\xff\xfe":
        raise SystemExit("file.txt does not start with FF FE")
    text = data[2:].decode("utf-16-le", errors="surrogatepass")
    records = []
    for block in text.split("\r\n\r\n\r\n")[:-1] if text else []:
        lines = block.split("\r\n")
        records.append((lines[0], lines[1:]))
    return records


def native(name):
    return name.encode("utf-8", errors="surrogateescape").decode("utf-8", errors="surrogateescape")


def main():
    source, target = (os.fsencode(a) for a in sys.argv[1:3])
    st = os.stat(source)
    wanted = collections.Counter(digest(p) for p in readable_files(source, {(st.st_dev, st.st_ino)}))
    batches = sorted((n for n in os.listdir(target) if n.startswith(b"data") and n[4:].isdigit()),
                     key=lambda n: int(n[4:]))
    found = collections.Counter()
    listing = []
    for batch in batches:
        folder = os.path.join(target, batch)
        names = os.listdir(folder)
        listing.append((batch, names))
        for name in names:
            found[digest(os.path.join(folder, name))] += 1
    missing = wanted - found
    extra = found - wanted
    records = parse_manifest(open(os.path.join(target, b"file.txt"), "rb").read())
    manifest = {os.fsencode(native(n)): sorted(os.fsencode(native(e)) for e in entries)
                for n, entries in records}
    on_disk = {batch: sorted(names) for batch, names in listing}
    print(f"source files: {sum(wanted.values())}, copies: {sum(found.values())}, "
          f"batch folders: {len(batches)}, manifest records: {len(records)}")
    ok = True
    if missing:
        ok = False
        print(f"{sum(missing.values())} source files have no copy")
    if extra:
        ok = False
        print(f"{sum(extra.values())} copies match no source file (or too many copies)")
    if manifest != on_disk:
        ok = False
        print("file.txt does not list the batch folders as they are")
    print("OK" if ok else "MISMATCH")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
