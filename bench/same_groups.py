#!/usr/bin/env python3
"""Compares the duplicate groups four tools found: same_groups.py ROOT QUORVEL.jsonl RMLINT.json
JDUPES.txt RDFIND.txt. Prints each tool's group count and whether its groups (sets of paths
relative to ROOT) equal quorvel-index's; exits 1 when one differs."""
import json
import os
import sys

def rel(root, p):
    return os.path.relpath(p, root)

def quorvel(path):
    groups = set()
    for line in open(path, encoding="utf-8"):
        r = json.loads(line)
        if r["type"] == "group":
            names = list(r["paths"])
            for linked in r.get("hard_links", []):
                names += linked[1:]
            groups.add(frozenset(names))
    return groups

def rmlint(root, path):
    by = {}
    for r in json.load(open(path, encoding="utf-8")):
        if r.get("type") in ("duplicate_file",):
            by.setdefault(r["checksum"], set()).add(rel(root, r["path"]))
    return {frozenset(g) for g in by.values() if len(g) > 1}

def jdupes(root, path):
    groups, current = set(), set()
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        line = line.rstrip("\n")
        if not line:
            if len(current) > 1:
                groups.add(frozenset(current))
            current = set()
        else:
            current.add(rel(root, line))
    if len(current) > 1:
        groups.add(frozenset(current))
    return groups

def rdfind(root, path):
    by = {}
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        if line.startswith("#"):
            continue
        parts = line.rstrip("\n").split(" ", 7)
        if len(parts) < 8:
            continue
        by.setdefault(parts[1].lstrip("-"), set()).add(rel(root, parts[7]))
    return {frozenset(g) for g in by.values() if len(g) > 1}

root = sys.argv[1]
ours = quorvel(sys.argv[2])
status = 0
print("quorvel-index --duplicates: %d groups" % len(ours))
for name, groups in (("rmlint", rmlint(root, sys.argv[3])), ("jdupes -r", jdupes(root, sys.argv[4])),
                     ("rdfind", rdfind(root, sys.argv[5]))):
    same = groups == ours
    print("%s: %d groups, %s" % (name, len(groups), "the same groups" if same else "DIFFERENT groups"))
    if not same:
        status = 1
sys.exit(status)
