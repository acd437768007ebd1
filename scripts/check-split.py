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


def digest(name, folder_fd):
    h = hashlib.sha1()
    fd = os.open(name, os.O_RDONLY, dir_fd=folder_fd)
    with open(fd, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# Folders are opened one level at a time and named relative to the open folder above, so that a
# tree deeper than the system's path limit (PATH_MAX) is walked and read like any other.
def open_folder(name, folder_fd=None):
    return os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder_fd)


def readable_digests(folder_fd, ancestors):
    """Digests of the regular files under an open folder, links followed, a link back to an
    ancestor not walked."""
    try:
        names = os.listdir(folder_fd)
    except OSError:
        return
    for name in names:
        name = os.fsencode(name)
        try:
            st = os.stat(name, dir_fd=folder_fd)
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode):
            if os.access(name, os.R_OK, dir_fd=folder_fd):
                yield digest(name, folder_fd)
        elif stat.S_ISDIR(st.st_mode):
            key = (st.st_dev, st.st_ino)
            if key in ancestors:
                continue
            try:
                fd = open_folder(name, folder_fd)
            except OSError:
                continue
            try:
                yield from readable_digests(fd, ancestors | {key})
            finally:
                os.close(fd)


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
    source_fd = open_folder(source)
    wanted = collections.Counter(readable_digests(source_fd, {(st.st_dev, st.st_ino)}))
    os.close(source_fd)
    target_fd = open_folder(target)
    batches = sorted((n for n in os.listdir(target) if n.startswith(b"data") and n[4:].isdigit()),
                     key=lambda n: int(n[4:]))
    found = collections.Counter()
    listing = []
    for batch in batches:
        folder_fd = open_folder(batch, target_fd)
        names = [os.fsencode(n) for n in os.listdir(folder_fd)]
        listing.append((batch, names))
        for name in names:
            found[digest(name, folder_fd)] += 1
        os.close(folder_fd)
    missing = wanted - found
    extra = found - wanted
    with open(os.open(b"file.txt", os.O_RDONLY, dir_fd=target_fd), "rb") as f:
        records = parse_manifest(f.read())
    os.close(target_fd)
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
