#!/usr/bin/env python3
"""Runs a command and prints its CPU seconds (user + system of the process
and its children) to microsecond resolution; the command's own output is
discarded. Exit code: the command's."""
import os
import subprocess
import sys

proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
print("%.6f" % (usage.ru_utime + usage.ru_stime))
sys.exit(os.waitstatus_to_exitcode(status))
