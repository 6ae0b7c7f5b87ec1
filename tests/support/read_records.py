#!/usr/bin/env python3
"""Reads a machine-readable index of quorvel-index back with Python's own json and csv modules
and checks it against the tree on disk.

usage: read_records.py csv|jsonl FILE ROOT [--times]

Prints one line per record, paths as the hexadecimal of their exact bytes (decoded from
path_bytes where present), so the caller can compare them with the names it made:
  D <hex path> <files> <bytes>      (csv: D <hex path> - <bytes>)
  F <hex path> <size> <attributes>
  T <hex path> <files> <bytes>      (jsonl only: a directory's subtree totals)
  K <extension> <files> <bytes>     (jsonl only)
  S <dirs> <files> <bytes> <kinds>  (jsonl only)
and "error: ..." for every fault found: a record that does not parse or lacks a field, a path
that is not what path_bytes says, a file whose size differs from its size on disk, totals that
do not add up. With --times, each file's modified and accessed times (and its birth time, from
stat(1)) must be the ISO 8601 text of the moment in the zone TZ names (in jsonl with its
milliseconds where they are not 0). Tree records must give each directory's totals with every
directory below it.
"""
import base64
import codecs
import csv
import datetime
import json
import os
import subprocess
import sys
import zoneinfo

fmt, path, root = sys.argv[1], sys.argv[2], os.fsencode(sys.argv[3])
check_times = "--times" in sys.argv[4:]
# The index shows one U+FFFD for each byte that is not part of well-formed UTF-8.
codecs.register_error("per_byte", lambda e: ("\ufffd" * (e.end - e.start), e.end))
zone = zoneinfo.ZoneInfo(os.environ.get("TZ", "UTC"))
out = []
errors = []


def iso(nanoseconds):
    seconds, rest = divmod(nanoseconds, 10**9)
    text = datetime.datetime.fromtimestamp(seconds, tz=zone).isoformat(timespec="seconds")
    millis = rest // 10**6
    if fmt == "jsonl" and millis:
        # The fraction goes between the seconds and the offset.
        at = len(text) - 6
        text = text[:at] + f".{millis:03d}" + text[at:]
    return text


def exact_path(rec, where):
    text = rec["path"]
    raw = rec.get("path_bytes") or ""
    if raw:
        data = base64.b64decode(raw, validate=True)
        if data.decode("utf-8", errors="per_byte") != text:
            errors.append(f"{where}: path {text!r} is not the text of its bytes {data!r}")
        try:
            data.decode("utf-8")
            errors.append(f"{where}: path_bytes for a valid UTF-8 path {data!r}")
        except UnicodeDecodeError:
            pass
        return data
    return text.encode("utf-8")


def check_file(rel, rec, where):
    full = os.path.join(root, rel) if rel else root
    try:
        st = os.stat(full)
    except OSError:
        try:
            st = os.lstat(full)  # a broken link is described by the link itself
        except OSError as e:
            errors.append(f"{where}: {full!r} is not on disk: {e}")
            return
    if int(rec["size"]) != st.st_size:
        errors.append(f"{where}: size {rec['size']} but {st.st_size} on disk")
    if check_times:
        for key, ns in (("modified", st.st_mtime_ns), ("accessed", st.st_atime_ns)):
            if rec[key] != iso(ns):
                errors.append(f"{where}: {key} {rec[key]!r}, stat says {iso(ns)!r}")
        birth = subprocess.run(["stat", "-L", "-c", "%.9W", full], capture_output=True,
                               check=True).stdout.strip()
        want = None
        if birth not in (b"0", b"-") and not birth.startswith(b"0.000000000"):
            whole, _, frac = birth.partition(b".")
            want = iso(int(whole) * 10**9 + int(frac or b"0"))
        if (rec["created"] or None) != want:
            errors.append(f"{where}: created {rec['created']!r}, stat says {want!r}")


dirs = files = total = 0
dir_order = []  # (path, files, bytes) of each dir record, in order
trees = []
current_dir = None
left_in_dir = 0
dir_bytes = 0
if fmt == "jsonl":
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.endswith(b"\n"):
        errors.append("the file does not end with a line feed")
    lines = raw.split(b"\n")[:-1]
    records = []
    for n, line in enumerate(lines, 1):
        try:
            records.append(json.loads(line.decode("utf-8")))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            errors.append(f"line {n}: {e}")
    if not records or records[0].get("type") != "index" or records[0].get("format") != 2:
        errors.append("the first record is not the index record")
    if not records or records[-1].get("type") != "summary":
        errors.append("the last record is not the summary")
    for n, rec in enumerate(records, 1):
        where = f"line {n}"
        kind = rec.get("type")
        if kind == "dir":
            if left_in_dir:
                errors.append(f"{where}: {left_in_dir} files of the previous directory missing")
            current_dir = exact_path(rec, where)
            left_in_dir = rec["files"]
            dir_order.append((current_dir, rec["files"], rec["bytes"]))
            if rec.get("listed", True):
                dirs += 1
            out.append(f"D {current_dir.hex()} {rec['files']} {rec['bytes']}")
            dir_bytes = 0
            expected_bytes = rec["bytes"]
        elif kind == "file":
            rel = exact_path(rec, where)
            parent, _, _ = rel.rpartition(b"/")
            if current_dir is None or parent != current_dir or left_in_dir <= 0:
                errors.append(f"{where}: file {rel!r} outside its directory {current_dir!r}")
            left_in_dir -= 1
            files += 1
            total += rec["size"]
            dir_bytes += rec["size"]
            if left_in_dir == 0 and dir_bytes != expected_bytes:
                errors.append(f"{where}: directory bytes {expected_bytes} but files {dir_bytes}")
            if set(rec) - {"path_bytes", "link", "link_bytes"} != {
                    "type", "path", "size", "created", "modified", "accessed", "attributes"}:
                errors.append(f"{where}: keys {sorted(rec)}")
            check_file(rel, rec, where)
            out.append(f"F {rel.hex()} {rec['size']} {rec['attributes']}")
        elif kind == "tree":
            rel = exact_path(rec, where)
            trees.append((rel, rec["files"], rec["bytes"]))
            out.append(f"T {rel.hex()} {rec['files']} {rec['bytes']}")
        elif kind == "kind":
            out.append(f"K {rec['extension']} {rec['files']} {rec['bytes']}")
        elif kind == "summary":
            out.append(f"S {rec['dirs']} {rec['files']} {rec['bytes']} {rec['kinds']}")
            if (rec["dirs"], rec["files"], rec["bytes"]) != (dirs, files, total):
                errors.append(f"summary {rec} but records give {dirs} {files} {total}")
        elif kind != "index":
            errors.append(f"{where}: type {kind!r}")
    # Each directory's subtree: itself and every directory whose path lies below it.
    want_trees = []
    for path_, _, _ in dir_order:
        below = [(f, b) for p, f, b in dir_order
                 if p == path_ or not path_ or p.startswith(path_ + b"/")]
        want_trees.append((path_, sum(f for f, _ in below), sum(b for _, b in below)))
    if trees != want_trees:
        errors.append(f"tree records {trees} but the directories give {want_trees}")
else:
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        errors.append("no byte-order mark")
    if not raw.endswith(b"\r\n"):
        errors.append("the file does not end with CR LF")
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f, strict=True))
    header = ["type", "path", "size", "created", "modified", "accessed", "attributes",
              "path_bytes"]
    if not rows or rows[0] != header:
        errors.append(f"header {rows[:1]}")
    for n, row in enumerate(rows[1:], 2):
        where = f"row {n}"
        if len(row) != len(header):
            errors.append(f"{where}: {len(row)} fields")
            continue
        rec = dict(zip(header, row))
        if rec["type"] == "dir":
            current_dir = exact_path(rec, where)
            dirs += 1
            if any(rec[k] for k in ("created", "modified", "accessed", "attributes")):
                errors.append(f"{where}: a directory row with file fields")
            out.append(f"D {current_dir.hex()} - {rec['size']}")
        elif rec["type"] == "file":
            rel = exact_path(rec, where)
            if current_dir is None or rel.rpartition(b"/")[0] != current_dir:
                errors.append(f"{where}: file {rel!r} outside its directory {current_dir!r}")
            files += 1
            total += int(rec["size"])
            check_file(rel, rec, where)
            out.append(f"F {rel.hex()} {rec['size']} {rec['attributes']}")
        else:
            errors.append(f"{where}: type {rec['type']!r}")

sys.stdout.write("".join(line + "\n" for line in out))
sys.stdout.write("".join("error: " + e + "\n" for e in errors))
