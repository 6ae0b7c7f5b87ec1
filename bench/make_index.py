#!/usr/bin/env python3
"""Writes a saved index (JSON Lines, format 2) of a made-up tree, for the comparison benchmark.

make_index.py OUT dirs N          the root and N empty directories d0000000 ... below it
make_index.py OUT lookalikes N S  the root and directories p0000000 ... and q0000000 ... (N each);
                                  side S=old puts one file "x" (1 byte, one time) in each p
                                  directory, S=new in each q directory: N files alike that moved
make_index.py OUT hashed N        format 3 (xxh128): N files f0000000.bin ... in directories of
                                  1000, every third a copy of the file before it (its size and
                                  hash), each its own inode: N / 3 groups of two, for the
                                  duplicate search of saved indexes
"""
import sys

TIME = '"created":"2024-01-01T00:00:00+00:00","modified":"2024-01-01T00:00:00+00:00",' \
       '"accessed":"2024-01-01T00:00:00+00:00","attributes":""'


def write(out, dirs):
    """dirs: (path, number of files "x" in it), in the index's order (the root first)."""
    files = sum(n for _, n in dirs)
    with open(out, "w") as f:
        f.write('{"type":"index","format":2,"root":"/r","version":"0.1.0.0",'
                '"started":"2024-01-01T00:00:00+00:00"}\n')
        for path, n in dirs:
            f.write('{"type":"dir","path":"%s","files":%d,"bytes":%d,%s}\n' % (path, n, n, TIME))
            for _ in range(n):
                prefix = path + "/" if path else ""
                f.write('{"type":"file","path":"%sx","size":1,%s}\n' % (prefix, TIME))
        for path, n in dirs:
            total = files if path == "" else n
            f.write('{"type":"tree","path":"%s","files":%d,"bytes":%d}\n' % (path, total, total))
        if files:
            f.write('{"type":"kind","extension":"","files":%d,"bytes":%d}\n' % (files, files))
        f.write('{"type":"summary","dirs":%d,"files":%d,"bytes":%d,"kinds":%d}\n' %
                (len(dirs), files, files, 1 if files else 0))


def write_hashed(out, n):
    per_dir = 1000
    dirs = (n + per_dir - 1) // per_dir
    sizes = {}
    total = 0
    with open(out, "w") as f:
        f.write('{"type":"index","format":3,"root":"/r","version":"0.1.0.0",'
                '"started":"2024-01-01T00:00:00+00:00","hash":"xxh128"}\n')
        f.write('{"type":"dir","path":"","files":0,"bytes":0,%s}\n' % TIME)
        for d in range(dirs):
            first, last = d * per_dir, min(n, (d + 1) * per_dir)
            content = [k - 1 if k % 3 == 2 else k for k in range(first, last)]
            dir_bytes = sum(1000 + c % 100000 for c in content)
            sizes[d] = (last - first, dir_bytes)
            total += dir_bytes
            f.write('{"type":"dir","path":"d%07d","files":%d,"bytes":%d,%s}\n' %
                    (d, last - first, dir_bytes, TIME))
            for k, c in zip(range(first, last), content):
                f.write('{"type":"file","path":"d%07d/f%07d.bin","size":%d,%s,'
                        '"changed":"2024-01-01T00:00:00+00:00","inode":%d,"hash":"xxh128:%032x"}\n'
                        % (d, k, 1000 + c % 100000, TIME, k + 1, c))
        f.write('{"type":"tree","path":"","files":%d,"bytes":%d}\n' % (n, total))
        for d in range(dirs):
            f.write('{"type":"tree","path":"d%07d","files":%d,"bytes":%d}\n' % ((d,) + sizes[d]))
        if n:
            f.write('{"type":"kind","extension":".bin","files":%d,"bytes":%d}\n' % (n, total))
        f.write('{"type":"summary","dirs":%d,"files":%d,"bytes":%d,"kinds":%d,"unhashed":0}\n' %
                (dirs + 1, n, total, 1 if n else 0))


def main():
    out, mode, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "dirs":
        write(out, [("", 0)] + [("d%07d" % i, 0) for i in range(n)])
    elif mode == "lookalikes":
        old = sys.argv[4] == "old"
        write(out, [("", 0)] + [("p%07d" % i, 1 if old else 0) for i in range(n)] +
              [("q%07d" % i, 0 if old else 1) for i in range(n)])
    elif mode == "hashed":
        write_hashed(out, n)
    else:
        sys.exit("make_index.py: unknown mode " + mode)


main()
