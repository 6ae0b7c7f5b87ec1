#!/usr/bin/env python3
"""Creates a tree of empty-ish files for benchmarks: make_tree.py DIR FILES [FILES_PER_DIR].

Directories nest three levels deep; names mix extensions, upper case and non-ASCII text so that
the run meets the texts real disks have. Sizes are sparse, so the tree costs little disk.
"""
import os
import sys

EXTS = [".txt", ".doc", ".JPG", ".mp3", ".tar.gz", ".rs", ".h", "", ".log", ".pdf", ".png", ".zip"]


def main():
    root = sys.argv[1]
    files = int(sys.argv[2])
    per_dir = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    made = 0
    d = 0
    while made < files:
        path = os.path.join(root, f"d{d // 100:03}", f"sub{d % 100:02}", f"目录{d}")
        os.makedirs(path, exist_ok=True)
        for i in range(min(per_dir, files - made)):
            name = os.path.join(path, f"file_{made}_文件{EXTS[made % len(EXTS)]}")
            with open(name, "wb") as f:
                f.truncate((made * 7919) % 100000)
            made += 1
        d += 1
    print(f"{made} files in {d} directories under {root}")


if __name__ == "__main__":
    main()
