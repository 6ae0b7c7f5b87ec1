#!/usr/bin/env python3
"""Creates the benchmark tree: make_tree.py DIR FILES [SIDE_EXTENSIONS].

The tree is the same for the same arguments, byte for byte in names, sizes and the modification
and access times (birth times are the file system's own):

- DIR/main: FILES files, 1,000 per leaf directory, leaves nested three levels deep below
  DIR/main (d0/s0/t0 ...), so a million files make 1,000 leaves under 111 inner directories.
  Names mix ASCII, Chinese and upper case, about 40 extensions (none, double ones, upper case),
  and every 50th file is hidden (its name begins with "."). Sizes are sparse (no data blocks),
  from 0 bytes to beyond 4 GiB. Times spread over 1985 to 2026, across daylight saving changes.
- DIR/side: SIDE_EXTENSIONS files (default 5,000), each with an extension of its own, in
  directories of 500, for the per-extension statistics.

Writes DIR/.complete last, so a tree cut short by an interrupted run is never taken for whole.
"""
import os
import sys

EXTS = [".txt", ".doc", ".docx", ".JPG", ".jpg", ".png", ".gif", ".mp3", ".flac", ".mp4", ".mkv",
        ".avi", ".tar.gz", ".zip", ".7z", ".rar", ".rs", ".h", ".cpp", ".py", ".js", ".html",
        ".css", ".json", ".xml", ".log", ".pdf", ".xls", ".ppt", ".iso", ".bak", ".o", ".so",
        ".TXT", ".md", ".csv", ".svg", ".wav", "", ".conf"]
STEMS = ["file_{}", "报告_{}", "IMG_{:06}", "photo-{}-旅行", "Track {} (remix)", "backup.{}",
         "数据{}表", "x{}"]
PER_LEAF = 1000
FIRST_TIME = 473385600  # 1985-01-01 UTC
TIME_SPAN = 1767225600 - FIRST_TIME  # up to 2026-01-01


def size_of(i):
    r = (i * 2654435761) % 1000
    if r < 100:
        return 0
    if r < 990:
        return (i * 7919) % 200000
    if r < 999:
        return (i * 104729) % (3 << 30)
    return (5 << 30) + i  # a few beyond 4 GiB


def times_of(i):
    mtime = FIRST_TIME + (i * 2654435761) % TIME_SPAN
    atime = mtime + (i * 40503) % (86400 * 400)
    return atime, mtime


def make_file(path, i):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        size = size_of(i)
        if size:
            os.ftruncate(fd, size)
        os.utime(fd, times_of(i))
    finally:
        os.close(fd)


def leaf_path(root, leaf):
    return os.path.join(root, f"d{leaf // 100}", f"s{leaf // 10 % 10}", f"t{leaf % 10}")


def main():
    top = sys.argv[1]
    files = int(sys.argv[2])
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    done = os.path.join(top, ".complete")
    if os.path.exists(done):
        os.remove(done)
    main_root = os.path.join(top, "main")
    leaves = (files + PER_LEAF - 1) // PER_LEAF
    for leaf in range(leaves):
        path = leaf_path(main_root, leaf)
        os.makedirs(path, exist_ok=True)
        for i in range(leaf * PER_LEAF, min(files, (leaf + 1) * PER_LEAF)):
            name = STEMS[i % len(STEMS)].format(i) + EXTS[(i // 7) % len(EXTS)]
            if i % 50 == 0:
                name = "." + name
            make_file(os.path.join(path, name), i)
    side_root = os.path.join(top, "side")
    for i in range(side):
        path = os.path.join(side_root, f"g{i // 500}")
        os.makedirs(path, exist_ok=True)
        make_file(os.path.join(path, f"kind{i}.e{i:04}"), i)
    with open(done, "w") as f:
        f.write(f"{files} {side}\n")
    print(f"{files} files in {leaves} leaf directories under {main_root}; "
          f"{side} extensions under {side_root}")


if __name__ == "__main__":
    main()
