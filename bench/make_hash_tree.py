#!/usr/bin/env python3
"""Makes the hashing benchmark's tree: make_hash_tree.py DIR [FILES] [TOTAL_BYTES]

FILES files (default 100,000) of mixed sizes adding up to about TOTAL_BYTES (default 4 GB) in
100 directories of 10 subdirectories each, a third of them copies of another file (real copies
of real random data: sparse files would hash as zeros), a few hundred empty. Content comes from a
64 MiB random pool read at random offsets, each original marked with its own number (at its start
for half of them, at its end for the others, so that some files of one size share their first
bytes). Writes DIR/.complete when done; an existing complete tree is kept.
"""
import os
import random
import sys

def main():
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    total = int(sys.argv[3]) if len(sys.argv) > 3 else 4_000_000_000
    if os.path.exists(os.path.join(root, ".complete")):
        return
    rng = random.Random(39)
    pool = os.urandom(64 << 20)
    originals = files - files // 3
    # Sizes: mostly small, some medium, a few large; scaled to the total.
    sizes = []
    for i in range(originals):
        r = rng.random()
        if i % 300 == 0:
            sizes.append(0)
        elif r < 0.80:
            sizes.append(rng.randint(1, 16 << 10))
        elif r < 0.98:
            sizes.append(rng.randint(16 << 10, 256 << 10))
        elif r < 0.999:
            sizes.append(rng.randint(256 << 10, 4 << 20))
        else:
            sizes.append(rng.randint(4 << 20, 48 << 20))
    copies = [rng.randrange(originals) for _ in range(files - originals)]
    expected = sum(sizes) + sum(sizes[c] for c in copies)
    scale = total / expected
    sizes = [max(1, int(s * scale)) if s else 0 for s in sizes]
    paths = []
    for i in range(files):
        d = os.path.join(root, "d%03d" % (i % 100), "s%d" % ((i // 100) % 10))
        paths.append(os.path.join(d, "f%06d.bin" % i))
    for d in {os.path.dirname(p) for p in paths}:
        os.makedirs(d, exist_ok=True)
    for i, size in enumerate(sizes):
        mark = b"#%d#" % i
        parts = []
        left = max(0, size - len(mark)) if size else 0
        while left > 0:
            at = rng.randrange(len(pool) - 1)
            take = min(left, len(pool) - at)
            parts.append(pool[at:at + take])
            left -= take
        body = b"".join(parts)
        data = (mark + body if i % 2 == 0 else body + mark)[:size] if size else b""
        with open(paths[i], "wb") as f:
            f.write(data)
    for n, c in enumerate(copies):
        with open(paths[c], "rb") as src, open(paths[originals + n], "wb") as dst:
            dst.write(src.read())
    open(os.path.join(root, ".complete"), "w").close()

main()
