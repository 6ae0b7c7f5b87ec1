#!/usr/bin/env python3
"""Writes a saved index (JSON Lines, format 2) of a made-up tree, for the comparison benchmark.

make_index.py OUT dirs N          the root and N empty directories d0000000 ... below it
make_index.py OUT lookalikes N S  the root and directories p0000000 ... and q0000000 ... (N each);
                                  side S=old puts one file "x" (1 byte, one time) in each p
                                  directory, S=new in each q directory: N files alike that moved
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


def main():
    out, mode, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "dirs":
        write(out, [("", 0)] + [("d%07d" % i, 0) for i in range(n)])
    elif mode == "lookalikes":
        old = sys.argv[4] == "old"
        write(out, [("", 0)] + [("p%07d" % i, 1 if old else 0) for i in range(n)] +
              [("q%07d" % i, 0 if old else 1) for i in range(n)])
    else:
        sys.exit("make_index.py: unknown mode " + mode)


main()
