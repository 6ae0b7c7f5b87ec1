#!/usr/bin/env python3
"""Creates the share benchmark's tree: make_share_tree.py DIR.

A tree shaped like a department's file share, the same for every run (names, sizes, modification
and access times; birth times are the file system's own): 250 directories (DIR and 249 below it)
up to six levels deep, grown by attaching each new directory to a random earlier one, so that some
have many subdirectories and most have none; 10,000 files, 2,000 of them in one camera folder and
the rest spread very unevenly (from a handful to several hundred per directory), and a few
symbolic links to files. Names mix ASCII, Chinese, spaces and upper case; some are hidden. Sizes
are sparse (no data blocks), a tenth of them empty. Prints the counts.
"""
import math
import os
import random
import sys

DIRECTORIES = 250
FILES = 10000
CAMERA_FILES = 2000
LINKS = 12
MAX_DEPTH = 6
TOP = ["Documents", "Photos", "Music", "Projects", "Backups", "Shared", "公共资料", "Video"]
DIR_NAMES = ["2019", "2020", "2021", "2022", "2023", "Archive", "old", "drafts", "Final",
             "客户", "合同", "报表", "src", "docs", "assets", "Meeting notes", "Q1", "Q2",
             "Q3", "Q4", "misc", "Scans", "Invoices", "照片", "Travel", "tmp", "build", "lib"]
STEMS = ["report", "Invoice", "IMG", "scan", "会议纪要", "合同", "notes", "draft v", "Track",
         "budget", "backup", "数据表", "photo", "README", "main", "index"]
EXTS = [".pdf", ".docx", ".xlsx", ".JPG", ".jpg", ".png", ".txt", ".md", ".mp3", ".mp4", ".zip",
        ".tar.gz", ".cpp", ".h", ".py", ".html", ".csv", ".log", ".bak", "", ".pptx", ".odt"]
FIRST_TIME = 1104537600  # 2005-01-01 UTC
TIME_SPAN = 1767225600 - FIRST_TIME  # up to 2026-01-01


def times_of(rng):
    mtime = FIRST_TIME + rng.randrange(TIME_SPAN)
    return mtime + rng.randrange(86400 * 300), mtime  # (atime, mtime)


def size_of(rng):
    r = rng.random()
    if r < 0.1:
        return 0
    if r < 0.97:
        return int(math.exp(rng.uniform(3, 16)))  # 20 bytes to 9 MB
    return rng.randrange(1 << 30, 6 << 30)


def main():
    root = sys.argv[1]
    rng = random.Random(19)
    dirs = [("", 0)]  # (path below root, depth)
    for i in range(DIRECTORIES - 2):
        if i < len(TOP):
            parent, depth = "", 0
            name = TOP[i]
        else:
            parent, depth = rng.choice([d for d in dirs if 0 < d[1] < MAX_DEPTH])
            name = f"{rng.choice(DIR_NAMES)} {i}" if rng.random() < 0.5 else f"{rng.choice(DIR_NAMES)}{i}"
        dirs.append((os.path.join(parent, name), depth + 1))
    camera = os.path.join("Photos", "Camera Roll")
    dirs.append((camera, 2))
    for path, _ in dirs:
        os.makedirs(os.path.join(root, path), exist_ok=True)

    others = [d for d, _ in dirs if d != camera]
    weights = [rng.lognormvariate(0, 1.5) for _ in others]
    total = sum(weights)
    counts = [int((FILES - CAMERA_FILES) * w / total) for w in weights]
    counts[0] += FILES - CAMERA_FILES - sum(counts)
    placed = list(zip(others, counts)) + [(camera, CAMERA_FILES)]
    n = 0
    files = []
    for path, count in placed:
        for _ in range(count):
            if path == camera:
                name = f"IMG_{n:05}.JPG"
            else:
                name = f"{rng.choice(STEMS)} {n}{rng.choice(EXTS)}"
                if rng.random() < 0.02:
                    name = "." + name
            full = os.path.join(root, path, name)
            fd = os.open(full, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                size = size_of(rng)
                if size:
                    os.ftruncate(fd, size)
                os.utime(fd, times_of(rng))
            finally:
                os.close(fd)
            files.append(os.path.join(path, name))
            n += 1
    for i in range(LINKS):
        target = files[rng.randrange(len(files))]
        where = rng.choice(others)
        os.symlink(os.path.relpath(os.path.join(root, target), os.path.join(root, where)),
                   os.path.join(root, where, f"link {i}"))
    # Directories last and deepest first, so that filling them does not move their times again.
    for path, _ in sorted(dirs, key=lambda d: -d[1]):
        os.utime(os.path.join(root, path), times_of(rng))
    print(f"{len(dirs)} directories, {n} files and {LINKS} links under {root}")


if __name__ == "__main__":
    main()
