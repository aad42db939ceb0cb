#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Test fixture for wine_link.sh: a clock that sends numbered time replies of its own accord, each
# "b" and then its six digits (two writes, so the digits may come after the program has taken
# the "b"), the replies 400 ms apart. The pseudo-terminal's slave is
# linked as LINK (Wine's COM1); it prints "ready DEVICE" then, a line on standard input starts
# the replies, "sent" follows the last, and a second line on standard input ends it.
#   replies.py LINK COUNT
import os
import sys
import time
import tty

link, count = sys.argv[1], int(sys.argv[2])
master, slave = os.openpty()
tty.setraw(slave)
if os.path.lexists(link):
    os.unlink(link)
os.symlink(os.ttyname(slave), link)
print("ready", os.ttyname(slave), flush=True)
sys.stdin.readline()
for i in range(count):
    os.write(master, b"b")
    os.write(master, b"%06d" % (i * 7919 % 1000000))
    time.sleep(0.4)
print("sent", flush=True)
# The program reads what came after the last reply; the pseudo-terminal stays until it is told.
sys.stdin.readline()
