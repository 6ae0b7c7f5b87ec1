#!/usr/bin/env python3
"""read_bytes.py COMMAND [ARG ...]: runs COMMAND and prints what it read, as the system counted it
for the process (/proc/PID/io, taken when it has ended and before it is reaped): "rchar N
read_bytes N" (rchar: bytes of every read call, cached or not; read_bytes: those that came from the
disk). Exits with the command's status."""
import os
import sys

pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ)
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
with open("/proc/%d/io" % pid) as f:
    io = dict(line.split(": ", 1) for line in f.read().splitlines() if line)
_, status = os.waitpid(pid, 0)
print("rchar %s read_bytes %s" % (io["rchar"].strip(), io["read_bytes"].strip()))
sys.exit(os.waitstatus_to_exitcode(status))
