#!/usr/bin/python3
"""Listens to text events on the accessibility bus as a screen reader does, and counts them.

Runs until killed (SIGTERM), then prints the counts per event type to stderr. Used by the window
benchmark so that the window's accessibility bridge has a listener to send its events to.
"""
import collections
import signal
import sys

import pyatspi

counts = collections.Counter()


def on_event(event):
    counts[event.type] += 1


def stop(*_):
    print("a11y events: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())),
          file=sys.stderr, flush=True)
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
# Every object event, as a screen reader listens to nearly all of them.
pyatspi.Registry.registerEventListener(on_event, "object:", "focus:", "window:")
pyatspi.Registry.start()
