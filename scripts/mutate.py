#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mutation testing: does each room's suite catch a fault put into its code?

Each mutant below changes one place of one source file (a comparison turned, a bound moved by
one, a condition negated, a call removed). For each, the room's tests run on a build with that
one change; the mutant is killed when a test fails, stillborn when the build fails, and
survived otherwise. Every mutant that is known to survive says why in its entry: `equivalent`
when no input to the programs can tell it from the code as it is (it is left out of the score
and not run unless --check-equivalent), `needs` when only the ordinary user's run (--user) or
the guest machine's (--guest) can show it (left out unless that run is asked for).

The mutants are found by a line pattern, a text that must occur exactly once in the file: when
code moves or changes, the script says which pattern it no longer finds, and the list is put in
step with the code.

It works on a clean clone of the repository (the committed tree of --rev), one clone and build
folder per worker under --work, so several mutants build and test side by side (--jobs). It
takes long (an hour for every room): it is no part of ./test.

    scripts/mutate.py                               every room, unit tests, 2 workers
    scripts/mutate.py --rooms comm,clock --jobs 3
    scripts/mutate.py --user glowtick-ci --guest    also the ordinary user's and the guest's runs
    scripts/mutate.py --only portlock               the mutants whose file or id contains it
    scripts/mutate.py --list                        the list and the tests of each room

Score: killed / (all - stillborn - equivalent - left out), per room.
"""

import argparse
import concurrent.futures
import dataclasses
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import time


@dataclasses.dataclass
class Mutant:
    room: str
    file: str
    find: str  # occurs exactly once in `file`
    replace: str
    what: str  # the fault it stands for
    equivalent: str = ""  # why no input tells it apart
    needs: str = ""  # "user" or "guest": the run that shows it

    @property
    def id(self):
        return f"{self.file}: {self.what}"


def M(room, file, find, replace, what, **kw):
    return Mutant(room, file, find, replace, what, **kw)


# Each room's unit tests (CTest names), the tests the ordinary user runs (.ci/run), and whether
# the guest machine's test (drivers) can show its faults.
ROOMS = {
    # The time reply's parser is clock/'s, used by the companion, whose tests read replies.
    "clock": {"unit": ["tst_clock", "tst_protocol_doc", "tst_sync_session"], "user": [],
              "guest": False},
    "comm": {"unit": ["tst_burst", "tst_devices", "tst_comm"],
             "user": ["tst_devices", "tst_comm", "tst_faults"], "guest": True},
    "sync": {"unit": ["tst_sync_session", "tst_sync"], "user": [], "guest": True},
}

MUTANTS = [
    # clock/: the log's text, the replies, the commands, the regional texts.
    M("clock", "clock/logtext_posix.cpp", "if (lead >= 0xC2 && lead <= 0xDF) {",
      "if (lead >= 0xC2 && lead < 0xDF) {", "the two-byte lead 0xDF refused"),
    M("clock", "clock/logtext_posix.cpp", "if (lead >= 0xC2 && lead <= 0xDF) {",
      "if (lead >= 0xC1 && lead <= 0xDF) {", "the lead 0xC1 taken",
      equivalent="a 0xC1 lead can only start an overlong form, which the least code point "
                 "of two bytes (0x80) refuses as well"),
    M("clock", "clock/logtext_posix.cpp", "} else if (lead >= 0xE0 && lead <= 0xEF) {",
      "} else if (lead >= 0xE0 && lead < 0xEF) {", "the three-byte lead 0xEF refused"),
    M("clock", "clock/logtext_posix.cpp", "} else if (lead >= 0xF0 && lead <= 0xF4) {",
      "} else if (lead >= 0xF0 && lead < 0xF4) {", "the four-byte lead 0xF4 refused"),
    M("clock", "clock/logtext_posix.cpp", "} else if (lead >= 0xF0 && lead <= 0xF4) {",
      "} else if (lead >= 0xF0 && lead <= 0xF5) {", "the lead 0xF5 taken",
      equivalent="a 0xF5 lead gives at least U+140000, which the bound U+10FFFF refuses"),
    M("clock", "clock/logtext_posix.cpp", "if (point < least ||", "if (point <= least ||",
      "the smallest code point of each length refused"),
    M("clock", "clock/logtext_posix.cpp", "point > 0x10FFFF ||", "point >= 0x10FFFF ||",
      "U+10FFFF refused"),
    M("clock", "clock/logtext_posix.cpp", "(point >= 0xD800 && point <= 0xDFFF)",
      "(point >= 0xD7FF && point <= 0xDFFF)", "U+D7FF taken for a surrogate"),
    M("clock", "clock/logtext_posix.cpp", "(point >= 0xD800 && point <= 0xDFFF)",
      "(point > 0xD800 && point <= 0xDFFF)", "the first surrogate taken"),
    M("clock", "clock/logtext_posix.cpp", "if (bytes.size() - at < size)",
      "if (bytes.size() - at <= size)", "a sequence that ends the line refused"),
    M("clock", "clock/logtext_posix.cpp", "        if (!Continuation(byte(i)))\n            return 0;\n",
      "", "continuation bytes not checked"),
    M("clock", "clock/logtext_posix.cpp", "return (byte & 0xC0) == 0x80;", "return (byte & 0x80) == 0x80;",
      "a lead byte taken as a continuation"),
    M("clock", "clock/logtext_posix.cpp", "if (point > 0xFFFF) {", "if (point >= 0xFFFF) {",
      "U+FFFF written as a surrogate pair"),
    M("clock", "clock/logtext.cpp", "    if (shown.endsWith(u'\\r'))\n        shown.chop(1);\n", "",
      "a time line's closing CR shown"),
    M("clock", "clock/messages.cpp", "return position < received.size() ?",
      "return position + 1 < received.size() ?", "a reply's last character lost"),
    M("clock", "clock/messages.cpp", "if (position == 3)\n", "if (position == 4)\n",
      "the first separator a place late"),
    M("clock", "clock/messages.cpp", "field.append(separator).append(century);",
      "field.append(separator);", "the century left out of the date"),
    M("clock", "clock/messages.cpp", "    case AcknowledgementTag:\n        return SyncAcknowledgedLine;",
      "    case AcknowledgementTag:\n        return InvalidDataLine;", "the acknowledgement not recognised"),
    M("clock", "clock/protocol.cpp", "        .append(SyncCommandSeparator)\n", "",
      "the sync command's comma left out"),
    M("clock", "clock/regional.cpp", "if (settings.twelveHour && hour % 12 == 0)\n        hour = 12;",
      "if (settings.twelveHour && hour % 12 == 0)\n        hour = 0;", "12 o'clock shown as 0"),
    M("clock", "clock/regional.cpp", "time.hour() < 12 ?", "time.hour() <= 12 ?",
      "noon given the morning marker"),
    M("clock", "clock/regional.cpp", "pieces.at(hour).m_text.size() >= 2;",
      "pieces.at(hour).m_text.size() >= 3;", "the hour's leading zero never taken"),
    M("clock", "clock/regional.cpp", "marker >= 0 && hour >= 0 && marker < hour;",
      "marker >= 0 && hour >= 0 && marker > hour;", "the marker's place turned"),
    M("clock", "clock/regional.cpp", "return text.size() == 1 ? text : QByteArray(fallback);",
      "return text.size() >= 1 ? text : QByteArray(fallback);", "a separator of two bytes used"),
    M("clock", "clock/regional.cpp", "text.append(Digits(date.day(), run >= 2 ? 2 : 1));",
      "text.append(Digits(date.day(), run >= 3 ? 2 : 1));", "dd shown without its zero"),
    M("clock", "clock/regional.cpp", "else if (run == 3)\n", "else if (run == 4)\n",
      "MMM shown as the long month name"),
    M("clock", "clock/regional.cpp", "settings.twelveHour = values.iTime.trimmed() == QLatin1String(\"0\");",
      "settings.twelveHour = values.iTime.trimmed() == QLatin1String(\"1\");",
      "Windows' iTime read the wrong way round"),
    M("clock", "clock/regional.cpp", "LiteralAfter(pieces, first).trimmed().toLocal8Bit();",
      "LiteralAfter(pieces, first).toLocal8Bit();", "the date separator's spaces kept"),

    # comm/: the lock.
    M("comm", "comm/portlock_posix.cpp", "return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;",
      "return ::kill(pid_t(pid), 0) == 0;", "another user's live process taken for dead",
      needs="user"),
    M("comm", "comm/portlock_posix.cpp", "return errno == ENOENT || errno == ENOTDIR ? 0 : -1;",
      "return 0;", "a lock that can't be opened taken as none"),
    M("comm", "comm/portlock_posix.cpp", "    if (got < 0)\n        return -1;",
      "    if (got < 0)\n        return 0;", "a lock that can't be read taken as none",
      equivalent="only a folder in the lock's place opens and then fails to read (EISDIR); "
                 "unlink can't remove it, so linking ours fails twice and the port is busy "
                 "either way"),
    M("comm", "comm/portlock_posix.cpp", "    if (pid <= 0)\n        return pid;",
      "    if (pid <= 0)\n        return 0;", "an unreadable lock taken over"),
    M("comm", "comm/portlock_posix.cpp", "    if (holder() != 0)\n        return Outcome::Busy;",
      "    if (holder() > 0)\n        return Outcome::Busy;", "an unreadable lock passed at first",
      equivalent="an unreadable lock is there, so linking ours meets EEXIST and the check "
                 "after it finds the lock held; only a lock made unreadable in between tells"),
    M("comm", "comm/portlock_posix.cpp", "if (i < content.size() && content[i] != '\\n' && content[i] != ' ')",
      "if (false)", "digits followed by other text taken for a pid"),
    M("comm", "comm/portlock_posix.cpp", "if (content.size() == qsizetype(sizeof(int)) &&",
      "if (content.size() == qsizetype(sizeof(int)) + 1 &&", "the binary form not read"),
    M("comm", "comm/portlock_posix.cpp", "if (ReadLock(m_path) == ::getpid())", "if (true)",
      "a lock another program took over removed"),
    M("comm", "comm/portlock_posix.cpp", "attempt < 2;", "attempt < 1;", "a stale lock never replaced"),
    M("comm", "comm/portlock_posix.cpp", "::fchmod(fd.get(), 0644) == 0 &&", "",
      "our lock readable by us alone"),
    # comm/: COM numbers.
    M("comm", "comm/devices_posix.cpp", "if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)",
      "if ((info.st_mode & S_IWOTH) != 0)", "a device folder its group may write trusted"),
    M("comm", "comm/devices_posix.cpp", "if (info.st_uid != ::geteuid())", "if (false)",
      "another user's device folder trusted"),
    M("comm", "comm/devices_posix.cpp", "    if (S_ISLNK(info.st_mode))\n        return QStringLiteral(\"is a link, not a folder\");\n",
      "", "a device folder that is a link told as no folder"),
    M("comm", "comm/devices_posix.cpp", "} else if ((error == ENOENT || error == ENOTDIR) && isLink) {",
      "} else if (isLink) {", "a link that can't be followed (EACCES) reported as not found",
      needs="user"),
    M("comm", "comm/devices_posix.cpp", "} else if ((error == ENOENT || error == ENOTDIR) && isLink) {",
      "} else if ((error == ENOENT || error == ENOTDIR) && !isLink) {",
      "a dangling link reported as an error, not as not found"),
    M("comm", "comm/devices_posix.cpp", "if (error == ELOOP) {", "if (error == ELOOP && false) {",
      "a loop of links not named"),
    M("comm", "comm/devices_posix.cpp", "    if (!S_ISCHR(info.st_mode)) {\n        // Refused",
      "    if (false) {\n        // Refused", "a link to a regular file followed"),
    M("comm", "comm/devices_posix.cpp", "    if (S_ISDIR(mode))\n        return EISDIR;", "",
      "a link to a folder given the wrong error"),
    M("comm", "comm/portorder.cpp", "while (startA + 1 < endA && a[startA] == u'0')",
      "while (startA < endA && a[startA] == u'0')", "\"0\" in a port name stripped to nothing",
      equivalent="a run of zeros is the least value whether one 0 is kept or none: every "
                 "comparison comes out the same"),
    M("comm", "comm/portorder.cpp", "return digitsA.size() < digitsB.size();",
      "return digitsA.size() > digitsB.size();", "longer numbers first"),
    M("comm", "comm/portorder.cpp", "            return a.usbAdapter;", "            return b.usbAdapter;",
      "adapters last"),
    M("comm", "comm/portorder.cpp", "return consoleNames.contains(port.name) || consoleNames.contains(node);",
      "return consoleNames.contains(port.name);", "the console matched by its kernel name only"),
    M("comm", "comm/devices_posix.cpp", "    if (portNum <= 0)\n        return target;",
      "    if (portNum < 0)\n        return target;", "COM0 linked and opened"),
    M("comm", "comm/devices_posix.cpp", "if (portNum > ports.size())", "if (portNum >= ports.size())",
      "the last system port not found"),
    M("comm", "comm/devices_posix.cpp", "if (!runtime.isEmpty() && runtime.startsWith(u'/'))",
      "if (!runtime.isEmpty())", "a relative XDG_RUNTIME_DIR used"),
    M("comm", "comm/devices_posix.cpp", "if (const int error = errno; error != ENOENT && error != ENOTDIR) {",
      "if (const int error = errno; false) {",
      "a device folder that can't be searched passed over for the system's ports",
      needs="user"),
    M("comm", "comm/devices_posix.cpp",
      "if (::lstat(Native(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))",
      "if (false)", "a device path that is not there given an error, not not-found"),
    # comm/: opening and setting up.
    M("comm", "comm/open_posix.cpp", "    TakeLockFile(device.lock, name, devicePath);\n", "",
      "other programs' lock files ignored"),
    M("comm", "comm/open_posix.cpp", "    const int fd = device.fd.get();\n    DropModemLines(fd);\n",
      "    const int fd = device.fd.get();\n", "DTR/RTS not cleared right after open()",
      needs="guest"),
    M("comm", "comm/open_posix.cpp", "    ApplyLineSettings(fd, device.found);\n    DropModemLines(fd);\n",
      "    ApplyLineSettings(fd, device.found);\n", "DTR/RTS not cleared again after the line settings",
      needs="guest"),
    M("comm", "comm/open_posix.cpp", "    ClaimAlone(fd, name);\n", "",
      "no flock: another program's claim ignored"),
    M("comm", "comm/open_posix.cpp", "    settings.keep();\n", "",
      "the settings found put back at the end of a successful open"),
    M("comm", "comm/line_posix.cpp", "        posix::RestoreSettings(m_fd.get(), m_found);\n", "",
      "closing not putting back the settings found"),
    M("comm", "comm/open_posix.cpp", "    claim.keep();\n", "",
      "the exclusive claim undone at the end of a successful open", needs="user"),
    M("comm", "comm/open_posix.cpp", "if (::isatty(fd) == 0)", "if (false)",
      "a device that is no terminal opened",
      equivalent="the exclusive claim right after it (TIOCEXCL) is a terminal's request too, and "
                 "fails on anything else with the same ENOTTY, so the message is the same"),
    M("comm", "comm/open_posix.cpp", "error == EWOULDBLOCK ? EBUSY : error", "error",
      "a held port told with EWOULDBLOCK"),
    M("comm", "comm/open_posix.cpp", "tio.c_cflag |= kFraming | CREAD | CLOCAL;",
      "tio.c_cflag |= kFraming | CREAD;", "the modem's carrier obeyed"),
    M("comm", "comm/open_posix.cpp", "ICRNL | IXON | IXOFF", "IXON | IXOFF",
      "CR turned into LF on input"),
    M("comm", "comm/open_posix.cpp", "tio.c_cc[VMIN] = 1;", "tio.c_cc[VMIN] = 0;",
      "reads set to return nothing"),
    M("comm", "comm/open_posix.cpp", "    if (::cfgetospeed(&applied) != LineSpeed ||",
      "    if (false ||", "a device that ignored the settings taken as set up",
      equivalent="every device the tests reach (pseudo-terminals, the guest's 8250 and FTDI) "
                 "takes 9600 8N1; the check is for one that does not"),
    M("comm", "comm/open_posix.cpp", "if (error == ENOENT || error == ENODEV || error == ENXIO)",
      "if (error == ENOENT)", "a node with no device behind it given an error, not not-found",
      equivalent="the entry is checked just before the open: a node gone or without its "
                 "device in between is a race no test can set up without root's mknod"),
    # comm/: the line.
    M("comm", "comm/line_posix.cpp", "return error == EIO || error == ENXIO || error == ENODEV;",
      "return error == EIO;", "only EIO taken as a hang-up"),
    M("comm", "comm/line_posix.cpp", "return error == EIO || error == ENXIO || error == ENODEV;",
      "return error == EIO || error == ENXIO;", "ENODEV not taken as a hang-up"),
    M("comm", "comm/line_posix.cpp",
      "if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)",
      "if (false)", "POLLHUP not taken as a hang-up",
      equivalent="a tty whose far end is gone answers FIONREAD with EIO before poll is asked "
                 "(the kernel's hung-up file operations), so the poll never decides"),
    M("comm", "comm/line_posix.cpp", "if (waiting > 0)", "if (waiting > 1)",
      "a single waiting byte not read"),
    M("comm", "comm/line_posix.cpp", "            if (got == 0)\n                return LineResult::HungUp();",
      "            if (got == 0)\n                return LineResult::Empty();",
      "a read of 0 bytes taken as empty"),
    M("comm", "comm/line_posix.cpp", "            if (sent < 0 && errno == EAGAIN)\n                return LineResult::Empty();",
      "            if (sent < 0 && errno == EAGAIN)\n                return LineResult::HungUp();",
      "a full device taken as hung up"),
    M("comm", "comm/line_posix.cpp", "        ::tcflush(m_fd.get(), TCOFLUSH);\n", "",
      "close not flushing unsent bytes", needs="guest"),
    M("comm", "comm/line_posix.cpp", "        ::ioctl(m_fd.get(), TIOCNXCL);\n", "",
      "close not undoing the exclusive claim", needs="user"),
    M("comm", "comm/line_posix.cpp", "return ::poll(&room, 1, ms) >= 0 || errno == EINTR;",
      "return false;", "a full queue not waited for"),
    # comm/: the component.
    M("comm", "comm/vacomm.cpp", "    QThread::msleep(ClosePauseMs);\n", "", "no pause after close"),
    M("comm", "comm/vacomm.cpp", "    m_outQueue.clear();\n    m_line.reset();",
      "    m_line.reset();", "close keeping the component's unsent bytes",
      equivalent="the queue is cleared again at each opening and not sent while closed"),
    M("comm", "comm/vacomm.cpp", "    if (m_burst.Unread() && Active() && !m_hungUp)\n        PauseReading();",
      "    if (false)\n        PauseReading();", "an unread notification not pausing reads"),
    M("comm", "comm/vacomm.cpp", "        if (m_lineFailing)\n            return {};\n", "",
      "a repeated read failure thrown again and again"),
    M("comm", "comm/vacomm.cpp", "        if (!m_lineFailing) {\n            m_lineFailing = true;\n            emit",
      "        if (true) {\n            m_lineFailing = true;\n            emit",
      "a failing count of waiting bytes reported again and again"),
    M("comm", "comm/vacomm.cpp", "if (!fits() && text.size() <= OutQueueSize) {",
      "if (!fits() && text.size() < OutQueueSize) {",
      "a text of exactly OutQueueSize bytes failing without its wait"),
    M("comm", "comm/vacomm.cpp", "return m_outQueue.size() + text.size() <= OutQueueSize;",
      "return m_outQueue.size() + text.size() < OutQueueSize;", "the queue one byte short"),
    M("comm", "comm/vacomm.cpp", "if (!m_inBuffer.isEmpty() && !m_burst.Unread()) {",
      "if (false) {", "bytes before a hang-up not notified"),
    M("comm", "comm/vacomm.cpp", "    if (m_hungUp)\n        return false;", "    if (false)\n        return false;",
      "a hang-up reported twice",
      equivalent="every caller returns first when the line is marked hung up already: the "
                 "guard is never what stops a second report"),
    M("comm", "comm/vacomm.cpp", "void TVaComm::SetPortNum(int portNum)\n{\n    if (Active())",
      "void TVaComm::SetPortNum(int portNum)\n{\n    if (false)", "the port number changed while open"),
    M("comm", "comm/burst.cpp", "if (held >= capacity || now >= m_cap)",
      "if (held > capacity || now >= m_cap)", "a full buffer not notified at once"),
    M("comm", "comm/burst.cpp", "++m_pieces > StreamPieces", "++m_pieces >= StreamPieces",
      "a stream taken a piece early"),
    M("comm", "comm/burst.cpp", "return now >= m_quietAt || now >= m_cap;",
      "return now > m_quietAt || now >= m_cap;", "the quiet gap a moment long",
      equivalent="a moment exactly at the quiet gap's end is no moment a wake-up meets: the "
                 "timer is armed in whole milliseconds after it"),

    # sync/: what the companion tells and records (the clock's seam lets most of them run
    # without real time).
    M("sync", "sync/offset.cpp", "return {search.Middle(), search.Width() / 2,",
      "return {search.Middle(), search.Width(),", "the uncertainty made the whole bracket"),
    M("sync", "sync/offset.cpp", "    if (newLow > m_low.count())\n        m_lowAt = ask.sentTo;\n", "",
      "the bracket's low end not dated when it narrows"),
    M("sync", "sync/offset.cpp", "qint64 high = low + (wallTo - wallFrom) + kSecond;",
      "qint64 high = low + kSecond;", "the ask's own line time left out of its window"),
    M("sync", "sync/offset.cpp", "    if (wall < wallEarliest)\n        wall += kSecond;",
      "    if (wall <= wallEarliest)\n        wall += kSecond;",
      "a splitting moment exactly at the earliest pushed a second on"),
    M("sync", "sync/synccore.cpp", "if (plan.sendAt >= earliest)", "if (plan.sendAt > earliest)",
      "a send moment exactly at the earliest refused"),
    M("sync", "sync/history.cpp", "((drift.rate > 0 ? 1.0 : -1.0) - drift.offsetNow) / drift.rate;",
      "(1.0 - drift.offsetNow) / drift.rate;", "a slow clock's \"a second off\" aimed at +1 s"),
    M("sync", "sync/session.cpp", "Record(sent.at, -lateness, sent.upTo - sent.at,",
      "Record(sent.at, lateness, sent.upTo - sent.at,", "a sync record's offset with its sign flipped"),
    M("sync", "sync/session.cpp", "const Nanoseconds line = comm::LineTime(m_link.Queued() + command.size());",
      "const Nanoseconds line = comm::LineTime(command.size());",
      "bytes queued ahead of the command left out of its send moment"),
    M("sync", "sync/session.cpp", "if (++contradictions > m_policy.contradictionsAllowed) {",
      "if (++contradictions > 0) {",
      "the read giving up at its first contradiction"),
    M("sync", "sync/moments.h", "if (wrapped >= day / 2)", "if (wrapped > day / 2)",
      "exactly 12 h ahead not wrapped"),
    M("clock", "clock/timereply.cpp", "if (fields[0] > 23 ||", "if (fields[0] > 24 ||", "hour 24 accepted in a reply"),
    M("sync", "sync/offset.cpp", "    if (offsetMs < 0)\n        verdict = amount + \" s slow\";",
      "    if (offsetMs <= 0)\n        verdict = amount + \" s slow\";", "0 ms printed as slow"),
    M("sync", "sync/session.cpp", "return answer.reply.size() >= TimeReplySize;",
      "return answer.reply.size() >= TimeReplySize - 1;",
      "a six-byte reply taken as complete"),
    M("sync", "sync/session.h", "inline constexpr int StillOff = 4;", "inline constexpr int StillOff = 5;",
      "the status of \"still off after --verify\" 5"),
    M("sync", "sync/synccore.cpp", "if (options.read && options.noWait)", "if (false)",
      "--read --no-wait accepted"),
    M("sync", "sync/synccore.cpp", "std::max(now + lead, now + comm::LineTime(queued))", "now + lead",
      "a sync planned before the queued bytes have left"),
    M("clock", "clock/timereply.cpp", "if (reply.size() < TimeReplySize || reply[0] != TimeReplyTag)",
      "if (reply.size() < TimeReplySize)", "a time reply read without its tag"),
    M("clock", "clock/timereply.cpp", "        if (c < '0' || c > '9')\n            return std::nullopt;",
      "        if (c < '0')\n            return std::nullopt;", "letters taken for digits in a reply"),
    M("sync", "sync/offset.cpp", "search.LowAt() + (search.HighAt() - search.LowAt()) / 2};",
      "search.LowAt()};", "the reading dated at its bracket's first end"),
    M("sync", "sync/synccore.cpp", "else if (u >= 0x20 && u < 0x7f)", "else if (u >= 0x20 && u <= 0x7f)",
      "DEL passed to the terminal"),
    M("sync", "sync/synccore.cpp", "if (options.drift && (options.read || options.verify || options.noWait || options.strict))",
      "if (options.drift && (options.read || options.verify || options.strict))", "--drift --no-wait accepted"),
]


def log(*parts):
    print(*parts, flush=True)


def run(command, cwd=None, timeout=None, user=None, env=None, output=None):
    """The exit status of `command`; its output goes to `output` (a file) or is dropped."""
    if user is not None:
        entry = pwd.getpwnam(user)
        command = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
                   "--init-groups", "--", "env", "-i", f"HOME={tempfile.gettempdir()}",
                   f"USER={user}", "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"] + command
    try:
        done = subprocess.run(command, cwd=cwd, timeout=timeout, env=env,
                              stdout=output or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        return done.returncode
    except subprocess.TimeoutExpired:
        return 124


class Worker:
    """One clean clone of the repository with a build folder of its own."""

    def __init__(self, index, args):
        self.args = args
        self.root = os.path.join(args.work, f"w{index}")
        self.build = os.path.join(self.root, "build")
        self.logfile = os.path.join(args.work, f"w{index}.log")

    def log(self):
        return open(self.logfile, "a")

    def prepare(self, targets):
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        with self.log() as out:
            if run(["git", "clone", "--quiet", "--shared", "--no-checkout", self.args.source,
                    self.root], output=out) != 0 or \
                    run(["git", "-C", self.root, "checkout", "--quiet", "--detach", self.args.rev],
                        output=out) != 0:
                sys.exit(f"can't clone {self.args.source} ({self.args.rev}) into {self.root}")
            # A mutant often leaves a variable unused: a warning, no fault, so not an error here.
            if run(["cmake", "--preset", "dev", "-DGLOWTICK_WERROR=OFF"], cwd=self.root,
                   output=out) != 0 or \
                    self.make(targets) != 0:
                sys.exit(f"the clone in {self.root} does not build: see {self.logfile}")
        if self.args.user:
            # The ordinary user reads the tree and builds nothing; CTest writes its log here.
            os.chmod(self.args.work, 0o755)
            testing = os.path.join(self.build, "Testing", "Temporary")
            os.makedirs(testing, exist_ok=True)
            for folder in (os.path.dirname(testing), testing):
                os.chmod(folder, 0o1777)

    def make(self, targets):
        with self.log() as out:
            return run(["cmake", "--build", self.build, f"-j{self.args.build_jobs}", "--target"]
                       + targets, output=out)

    def ctest(self, tests, user=None):
        regex = "^(" + "|".join(tests) + ")$"
        with self.log() as out:
            out.write(f"== ctest {regex}{' as ' + user if user else ''}\n")
            out.flush()
            return run(["ctest", "--test-dir", self.build, "--no-tests=error",
                        "--timeout", str(self.args.timeout), "-R", regex, "--output-on-failure"],
                       timeout=self.args.timeout * len(tests) + 60, user=user, output=out)

    def try_mutant(self, mutant, runs):
        """("killed", by), ("survived", ""), ("stillborn", "")."""
        path = os.path.join(self.root, mutant.file)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        changed = original.replace(mutant.find, mutant.replace, 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write(changed)
        try:
            with self.log() as out:
                out.write(f"\n==== {mutant.id}\n")
            if self.make(targets_for(mutant.room, runs)) != 0:
                return "stillborn", ""
            room = ROOMS[mutant.room]
            if self.ctest(room["unit"]) != 0:
                return "killed", "unit"
            if "user" in runs and room["user"] and self.ctest(room["user"], self.args.user) != 0:
                return "killed", "user"
            if "guest" in runs and room["guest"] and self.ctest(["drivers"]) != 0:
                return "killed", "guest"
            return "survived", ""
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def targets_for(room, runs):
    tests = set(ROOMS[room]["unit"])
    if "user" in runs:
        tests |= set(ROOMS[room]["user"])
    if "guest" in runs and ROOMS[room]["guest"]:
        tests |= {"tst_drivers", "glowtick-guest-bridge", "glowtick-sync"}
    return sorted(tests) + ["glowtick-sim"]


def check_patterns(source, mutants):
    """The mutants whose pattern is not found exactly once, with what is wrong."""
    wrong = []
    for mutant in mutants:
        try:
            with open(os.path.join(source, mutant.file), encoding="utf-8") as f:
                count = f.read().count(mutant.find)
        except OSError:
            count = -1
        if count != 1:
            wrong.append((mutant, "no such file" if count < 0 else
                          "pattern not found" if count == 0 else f"pattern found {count} times"))
    return wrong


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=here, help="the repository to clone (this one)")
    parser.add_argument("--rev", default="HEAD", help="the commit to mutate (HEAD)")
    parser.add_argument("--rooms", default=",".join(ROOMS), help="comma-separated rooms")
    parser.add_argument("--only", default="", help="the mutants whose id contains this text")
    parser.add_argument("--jobs", type=int, default=2, help="workers, each with its own clone")
    parser.add_argument("--build-jobs", type=int, default=3, help="compile jobs per worker")
    parser.add_argument("--timeout", type=int, default=600, help="seconds per test")
    parser.add_argument("--user", default="", help="also run the ordinary user's tests as USER")
    parser.add_argument("--guest", action="store_true", help="also run the guest machine's test")
    parser.add_argument("--check-equivalent", action="store_true",
                        help="run the equivalent mutants too, to see that they survive")
    parser.add_argument("--work", default="", help="where the clones go (a new temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the clones and logs")
    parser.add_argument("--list", action="store_true", help="print the list and stop")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.rev = subprocess.run(["git", "-C", args.source, "rev-parse", args.rev], check=True,
                              capture_output=True, text=True).stdout.strip()
    if args.user and os.geteuid() != 0:
        sys.exit("--user runs the tests as another user: run this as root")

    rooms = [room for room in args.rooms.split(",") if room]
    if unknown := [room for room in rooms if room not in ROOMS]:
        sys.exit(f"no such room: {', '.join(unknown)}")
    runs = {"unit"} | ({"user"} if args.user else set()) | ({"guest"} if args.guest else set())
    chosen = [m for m in MUTANTS if m.room in rooms and args.only in m.id]

    if args.list:
        for mutant, why in check_patterns(args.source, chosen):
            log(f"out of step with the code: {mutant.id}: {why}: {mutant.find!r}")
        for room in rooms:
            log(f"{room}: unit {' '.join(ROOMS[room]['unit'])}; user "
                f"{' '.join(ROOMS[room]['user']) or '-'}; guest {'drivers' if ROOMS[room]['guest'] else '-'}")
        for m in chosen:
            note = f"  [equivalent: {m.equivalent}]" if m.equivalent else \
                f"  [needs the {m.needs} run]" if m.needs else ""
            log(f"  {m.room:5} {m.id}{note}")
        return 0

    # The list is checked against the committed tree before anything is built.
    with tempfile.TemporaryDirectory() as tree:
        subprocess.run(f"git -C '{args.source}' archive {args.rev} | tar -x -C '{tree}'",
                       shell=True, check=True)
        wrong = check_patterns(tree, chosen)
    for mutant, why in wrong:
        log(f"out of step with the code: {mutant.id}: {why}: {mutant.find!r}")
    chosen = [m for m in chosen if all(m is not w for w, _ in wrong)]

    results = {}  # mutant index -> (outcome, by)
    todo = []
    for index, m in enumerate(chosen):
        if m.equivalent and not args.check_equivalent:
            results[index] = ("equivalent", "")
        elif m.needs and m.needs not in runs:
            results[index] = ("left out", "")
        else:
            todo.append(index)

    args.work = args.work or tempfile.mkdtemp(prefix="glowtick-mutate-")
    os.makedirs(args.work, exist_ok=True)
    log(f"{len(todo)} mutants to run over {', '.join(rooms)} ({', '.join(sorted(runs))} runs), "
        f"{args.jobs} workers in {args.work}")
    all_targets = sorted({t for room in rooms for t in targets_for(room, runs)})
    workers = [Worker(i, args) for i in range(max(1, min(args.jobs, len(todo))))]
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(all_targets), workers))
    log(f"clones built in {time.monotonic() - start:.0f} s")

    # The tests must pass on the code as it is, or every mutant would look killed.
    for room in rooms:
        for who in [None] + ([args.user] if args.user and ROOMS[room]["user"] else []):
            tests = ROOMS[room]["unit"] if who is None else ROOMS[room]["user"]
            if workers[0].ctest(tests, who) != 0:
                sys.exit(f"{room}: the tests fail without any mutant{' as ' + who if who else ''}: "
                         f"see {workers[0].logfile}")
        if "guest" in runs and ROOMS[room]["guest"] and workers[0].ctest(["drivers"]) != 0:
            sys.exit(f"the guest's test fails without any mutant: see {workers[0].logfile}")

    free = list(workers)
    lock = threading.Lock()

    def one(index):
        with lock:
            worker = free.pop()
        try:
            outcome = worker.try_mutant(chosen[index], runs)
        finally:
            with lock:
                free.append(worker)
        with lock:
            results[index] = outcome
            log(f"[{len(results)}/{len(chosen)}] {outcome[0]}{' by ' + outcome[1] if outcome[1] else ''}: "
                f"{chosen[index].id}")

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(one, todo))

    log(f"\nafter {(time.monotonic() - start) / 60:.1f} min, commit {args.rev[:12]}, "
        f"runs: {', '.join(sorted(runs))}")
    log("| room | mutants | killed | survived | stillborn | equivalent | left out | score |")
    log("|---|---|---|---|---|---|---|---|")
    failed = bool(wrong)
    for room in rooms:
        mine = [results[i] for i, m in enumerate(chosen) if m.room == room]
        count = {k: sum(1 for o, _ in mine if o == k)
                 for k in ("killed", "survived", "stillborn", "equivalent", "left out")}
        scored = len(mine) - count["stillborn"] - count["equivalent"] - count["left out"]
        score = f"{100 * count['killed'] / scored:.0f}%" if scored else "-"
        log(f"| {room} | {len(mine)} | {count['killed']} | {count['survived']} | "
            f"{count['stillborn']} | {count['equivalent']} | {count['left out']} | {score} |")
    for i, m in enumerate(chosen):
        outcome, by = results[i]
        if outcome == "survived":
            failed = True
            log(f"survived: {m.id}" + (f" (marked equivalent: {m.equivalent})" if m.equivalent else ""))
        elif outcome == "killed" and m.equivalent:
            log(f"killed, though marked equivalent: {m.id}")
        elif outcome == "killed" and by != "unit":
            log(f"killed by the {by} run: {m.id}")
        elif outcome == "stillborn":
            log(f"stillborn (fix the mutant): {m.id}")
    if not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)
    else:
        log(f"clones and logs kept in {args.work}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
