#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Test fixture for wine_link.sh: a clock that sends numbered time replies of its own accord, each
# "b" and then its six digits (two writes, so the digits may come after the program has taken
# the "b"), the replies apart. The pseudo-terminal's slave is
# linked as LINK (Wine's COM1); it prints "ready DEVICE" then, a line on standard input starts
# the replies, "sent" follows the last, and a second line on standard input ends it.
#   replies.py LINK COUNT [GAP_MS [PACED]]
# GAP_MS between replies (default 400); with PACED "paced" every byte alone, 1.04 ms apart, as an
# onboard UART hands them over (bench/wine_receive.sh).
import os
import sys
import time
import tty

link, count = sys.argv[1], int(sys.argv[2])
gap = int(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.4
paced = len(sys.argv) > 4 and sys.argv[4] == "paced"
master, slave = os.openpty()
tty.setraw(slave)
if os.path.lexists(link):
    os.unlink(link)
os.symlink(os.ttyname(slave), link)
print("ready", os.ttyname(slave), flush=True)
sys.stdin.readline()
for i in range(count):
    reply = b"b%06d" % (i * 7919 % 1000000)
    if paced:
        for byte in reply:
            os.write(master, bytes([byte]))
            time.sleep(0.00104)
    else:
        os.write(master, reply[:1])
        os.write(master, reply[1:])
    time.sleep(gap)
print("sent", flush=True)
# The program reads what came after the last reply; the pseudo-terminal stays until it is told.
sys.stdin.readline()
