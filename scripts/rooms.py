#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The room plan of README.md ("For developers") checked against the code: every #include of every
# C and C++ file in a room against what the room may include, written below as data (ROOMS), and
# the README's table of rooms against the same data, so that the plan, the data and the code
# agree. Lists each include that breaks the plan (file:line) and each row of the table that says
# otherwise than the data; ends with "rooms: pass" or "rooms: fail" (exit status 0 or 1).
#   scripts/rooms.py            the tree this script is in
#   scripts/rooms.py --list     also each room's files and what they include
#
# A room is added by a Room(...) entry in ROOMS and a row in the README's table. What an include
# is, is told by its spelling:
#   "room/file.h"    a project header, of the room that its first folder names
#   <QFoo>, <QtFoo>  a Qt header, of the Qt module whose installed headers hold it (Qt Core, ...)
#   <vector>, <cstdio> ...   the C++ standard library: every room may include it
#   <windows.h> ... (WINDOWS_HEADERS)   "windows"; <xcb/...> "xcb" (a library the build uses
#                    where its headers are, not a system); any other <name.h> "posix"
# and a room's data says which of these it may include: other rooms by name, Qt modules by their
# folder name (QtCore), the system kinds ("posix", "windows", "xcb"), or single headers by their
# spelling ("comm/linetime.h", "ui_main.h").
import argparse
import fnmatch
import glob
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The system headers of Windows that the tree includes (or may); any other <name.h> is Unix's.
WINDOWS_HEADERS = {"windows.h", "setupapi.h", "mmsystem.h", "winioctl.h", "devguid.h",
                   "initguid.h", "shlobj.h", "objbase.h", "winbase.h", "timeapi.h",
                   "oleauto.h", "taskschd.h", "security.h", "wrl", "pdh.h", "pdhmsg.h"}

# Qt headers of modules that a build may go without, and so may not be installed here (the
# artwork generator's Qt Svg): their module when Qt's own folder does not say.
QT_OPTIONAL_HEADERS = {"QSvgGenerator": "QtSvg", "QSvgRenderer": "QtSvg", "QSvgWidget": "QtSvgWidgets"}

# The C++ standard library's headers (and the C library's in their C++ spelling).
STANDARD_HEADERS = set("""
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
    chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
    coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
    cwctype deque exception execution filesystem format forward_list fstream functional future
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
    memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
    regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
    stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version
""".split())

# The rooms whose portable files are built for both systems: there a file built for one system
# only ends in _posix or _windows, and a file without a suffix includes a system header only
# inside an #if for one system (and holds no such #if at all unless the room allows it).
BOTH_SYSTEMS = "both"
ONE_SYSTEM = "one"


@dataclass
class Room:
    name: str  # its folder
    # What every file of the room may include (besides its own room and the standard library).
    may: list = field(default_factory=list)
    # (file pattern, more): files whose name matches may include `more` as well. Patterns are
    # fnmatch patterns on the path inside the room ("*_windows.*", "wmframe.cpp").
    also: list = field(default_factory=list)
    # (file pattern, only): files whose name matches may include `only` and nothing else from
    # `may` (the first pattern that matches counts; `also` adds to it).
    only: list = field(default_factory=list)
    # BOTH_SYSTEMS or ONE_SYSTEM (see above); ONE_SYSTEM rooms are Unix's or tests' own.
    systems: str = ONE_SYSTEM
    # In a BOTH_SYSTEMS room: whether a portable file may hold an #if for one system (the
    # system headers inside it are then those the room's suffixed files may include).
    guarded: bool = False
    # Whatever the room's files include is its own affair (tests, benchmarks, fuzz targets).
    everything: bool = False
    # A room without code of its own (the README lists it, nothing here checks it).
    code: bool = True


ROOMS = [
    Room("process", may=["QtCore"], systems=BOTH_SYSTEMS,
         also=[("*_posix.*", ["posix"]), ("*_windows.*", ["windows"])]),
    Room("clock", may=["QtCore"], systems=BOTH_SYSTEMS,
         also=[("regional_windows.cpp", ["windows"]), ("logtext_windows.cpp", ["windows"])]),
    Room("comm", may=["process", "QtCore"], systems=BOTH_SYSTEMS,
         also=[("*_posix.*", ["posix"]), ("devices_posix.cpp", ["QtSerialPort"]),
               ("*_windows.*", ["windows"])]),
    Room("app", may=["clock", "comm", "process", "QtCore", "QtGui", "QtWidgets", "ui_main.h"],
         systems=BOTH_SYSTEMS,
         also=[("wmframe.cpp", ["xcb"]), ("*_windows.*", ["windows"])]),
    Room("sync", may=["clock", "comm", "process", "QtCore"], systems=BOTH_SYSTEMS, guarded=True,
         also=[("*_posix.*", ["posix", "QtDBus"]), ("*_windows.*", ["windows"])]),
    Room("gps", may=["clock", "comm", "process", "sync", "QtCore"], systems=BOTH_SYSTEMS),
    # The library (simclock.*, gpsclock.*, adapter.*), which the fuzz build takes alone, has of
    # comm/ only the line's timing.
    Room("sim", may=["clock", "comm", "process", "QtCore", "posix"],
         only=[("simclock.*", ["clock", "comm/linetime.h", "QtCore"]),
               ("gpsclock.*", ["clock", "comm/linetime.h", "QtCore"]),
               ("adapter.*", ["clock", "comm/linetime.h", "QtCore"])]),
    Room("resources", may=["QtCore", "QtGui", "QtSvg"]),
    Room("tests", everything=True),
    Room("bench", everything=True),
    Room("fuzz", everything=True),
    Room("debian", code=False),
    Room("docs", code=False),
    Room("scripts", code=False),
]

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITION = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)")
# The macros that name a system; an #if on any of them is an #if for one system.
SYSTEM_MACROS = re.compile(r"\b(Q_OS_\w+|_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|"
                           r"_MSC_VER|__MINGW32__)\b")


def qt_header_modules():
    """Each installed Qt header's module (QWidget: QtWidgets), from Qt's own include folder."""
    folders = []
    try:
        out = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_HEADERS"],
                             capture_output=True, text=True, check=False).stdout.strip()
        if out:
            folders.append(out)
    except OSError:
        pass
    folders += glob.glob("/usr/include/*/qt6") + glob.glob("/usr/include/qt6")
    modules = {}
    for folder in folders:
        for module in sorted(glob.glob(os.path.join(folder, "Qt*"))):
            name = os.path.basename(module)
            for header in os.listdir(module):
                modules.setdefault(header, name)
            modules.setdefault(name, name)  # <QtCore> itself
        if modules:
            break
    return modules


def tracked_sources():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True,
                             check=True).stdout.decode()
        files = [f for f in out.split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, _, names in os.walk(ROOT):
            relative = os.path.relpath(folder, ROOT)
            if relative.startswith((".git", "build")):
                continue
            files += [os.path.normpath(os.path.join(relative, n)) for n in names]
    return sorted(f for f in files if f.endswith(SOURCE_SUFFIXES) and os.path.exists(
        os.path.join(ROOT, f)))


def kind_of(spelling, quoted, qt_modules, rooms):
    """What an include is: ("room", name), ("qt", module), ("std",), ("system", kind) or
    ("unknown", why)."""
    if quoted:
        first = spelling.split("/")[0]
        if "/" in spelling and first in rooms:
            return ("room", first)
        return ("header", spelling)
    if spelling in STANDARD_HEADERS:
        return ("std",)
    if spelling.startswith("Q"):
        # <QtCore/QString> names its module; <QString> is looked up.
        module = spelling.split("/")[0] if "/" in spelling else qt_modules.get(
            spelling, QT_OPTIONAL_HEADERS.get(spelling))
        if module:
            return ("qt", module)
        return ("unknown", "no installed Qt module has it")
    if spelling.split("/")[0].lower() in WINDOWS_HEADERS:
        return ("system", "windows")
    if spelling.startswith("xcb/"):
        return ("system", "xcb")
    if spelling.endswith(".h"):
        return ("system", "posix")
    return ("unknown", "neither the standard library nor a system header")


def allowed_set(room, inside):
    """What the file `inside` (its path in the room) may include: the room's own list, or the
    first `only` that matches, and every `also` that matches."""
    allowed = list(room.may)
    for pattern, only in room.only:
        if fnmatch.fnmatch(inside, pattern):
            allowed = list(only)
            break
    for pattern, more in room.also:
        if fnmatch.fnmatch(inside, pattern):
            allowed += more
    return allowed


def suffixed(inside):
    base = os.path.basename(inside)
    return re.search(r"_(posix|windows)\.[a-z]+$", base) is not None


def check_file(path, room, qt_modules, rooms, breaks, listing):
    inside = os.path.relpath(path, room.name)
    allowed = allowed_set(room, inside)
    portable = room.systems == BOTH_SYSTEMS and not suffixed(inside)
    # What the room's one-system files may include, for a portable file's guarded includes.
    guarded_kinds = set()
    for pattern, more in room.also:
        if pattern in ("*_posix.*", "*_windows.*"):
            guarded_kinds.update(more)
    conditions = []  # one entry per open #if: whether it names a system
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            where = f"{path}:{number}"
            condition = CONDITION.match(line)
            if condition:
                word, rest = condition.groups()
                if word in ("if", "ifdef", "ifndef"):
                    names_system = SYSTEM_MACROS.search(rest) is not None
                    conditions.append(names_system)
                    if names_system and portable and not room.guarded:
                        breaks.append(f"{where}: #{word}{rest.rstrip()}: a portable file of "
                                      f"{room.name}/ holds no #if for one system (a _posix or "
                                      f"_windows file does)")
                elif word == "elif" and conditions:
                    conditions[-1] = conditions[-1] or SYSTEM_MACROS.search(rest) is not None
                elif word == "endif" and conditions:
                    conditions.pop()
                continue
            include = INCLUDE.match(line)
            if not include:
                continue
            quoted = include.group(1) == '"'
            spelling = include.group(2)
            shown = f'"{spelling}"' if quoted else f"<{spelling}>"
            kind = kind_of(spelling, quoted, qt_modules, rooms)
            listing.append((path, shown, kind))
            if room.everything:
                continue
            if kind[0] == "std":
                continue
            if kind[0] == "room" and kind[1] == room.name:
                continue
            if kind[0] == "unknown":
                breaks.append(f"{where}: {shown}: {kind[1]}")
                continue
            if kind[0] == "header":
                if spelling in allowed:
                    continue
                breaks.append(f"{where}: {shown}: not a room's header (\"room/file.h\") and not "
                              f"one that {room.name}/ may include")
                continue
            name = kind[1]
            ok = name in allowed or spelling in allowed
            if kind[0] == "system" and name in ("posix", "windows") and portable:
                if not any(conditions):
                    breaks.append(f"{where}: {shown}: a {name} header in a portable file of "
                                  f"{room.name}/, outside an #if for one system")
                    continue
                ok = ok or name in guarded_kinds
            if not ok:
                what = {"room": f"room {name}/", "qt": f"Qt module {name}",
                        "system": f"a {name} header"}[kind[0]]
                breaks.append(f"{where}: {shown}: {what} is not in {room.name}/'s plan "
                              f"(may include: {', '.join(allowed) or 'nothing else'})")


def readme_rows():
    """The README's table of rooms: {room folder: its "May include" cell}."""
    rows = {}
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    start = text.find("| Room | What it holds | May include |")
    if start < 0:
        return None
    for line in text[start:].splitlines()[2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        for folder in re.findall(r"`([a-z]+)/`", cells[0]):
            rows[folder] = cells[-1] if len(cells) >= 3 else ""
    return rows


def check_readme(breaks):
    rows = readme_rows()
    if rows is None:
        breaks.append("README.md: no table of rooms (| Room | What it holds | May include |)")
        return
    names = {room.name for room in ROOMS}
    for folder in sorted(set(rows) - names):
        breaks.append(f"README.md: the room {folder}/ has a row but no entry in scripts/rooms.py")
    for folder in sorted(names - set(rows)):
        breaks.append(f"README.md: the room {folder}/ of scripts/rooms.py has no row")
    code_rooms = [room.name for room in ROOMS if room.code and not room.everything]
    for room in ROOMS:
        cell = rows.get(room.name)
        if cell is None or not room.code:
            continue
        if room.everything:
            if not cell.startswith("everything"):
                breaks.append(f"README.md: the row of {room.name}/ says what it may include, "
                              f"but scripts/rooms.py lets it include everything")
            continue
        said = {name for name in code_rooms if re.search(rf"\b{name}\b", cell.split(";")[0])}
        planned = set()
        for entry in room.may + [e for _, more in room.only + room.also for e in more]:
            if entry in code_rooms:
                planned.add(entry)
            elif "/" in entry and entry.split("/")[0] in code_rooms:
                planned.add(entry.split("/")[0])
        planned.discard(room.name)
        if said != planned:
            breaks.append(f"README.md: the row of {room.name}/ names the rooms "
                          f"{', '.join(sorted(said)) or 'none'}; scripts/rooms.py has "
                          f"{', '.join(sorted(planned)) or 'none'}")


def check_one_way(breaks):
    """Includes between rooms point one way: no room reaches itself through others."""
    uses = {room.name: {e for e in room.may + [x for _, m in room.only + room.also for x in m]
                        if e in {r.name for r in ROOMS}} - {room.name}
            for room in ROOMS if room.code and not room.everything}

    def reach(start, now, seen):
        for nxt in uses.get(now, ()):
            if nxt == start:
                return True
            if nxt not in seen:
                seen.add(nxt)
                if reach(start, nxt, seen):
                    return True
        return False

    for name in sorted(uses):
        if reach(name, name, set()):
            breaks.append(f"scripts/rooms.py: {name}/ reaches itself through the rooms it uses")


def main():
    options = argparse.ArgumentParser(description=__doc__)
    options.add_argument("--list", action="store_true",
                         help="also list every file's includes and what each is")
    args = options.parse_args()

    qt_modules = qt_header_modules()
    rooms = {room.name: room for room in ROOMS}
    breaks = []
    listing = []
    if not qt_modules:
        breaks.append("no installed Qt headers found (qtpaths6, /usr/include/*/qt6): "
                      "Qt's includes cannot be told apart")
    files = tracked_sources()
    for path in files:
        first = path.split("/")[0]
        room = rooms.get(first)
        if room is None:
            breaks.append(f"{path}: in no room of the plan (scripts/rooms.py, README.md)")
            continue
        check_file(path, room, qt_modules, rooms, breaks, listing)
    check_readme(breaks)
    check_one_way(breaks)

    if args.list:
        for path, shown, kind in listing:
            print(f"{path}: {shown} {'/'.join(kind)}")
    for line in breaks:
        print(line)
    if breaks:
        print(f"rooms: fail ({len(breaks)} against the plan; {len(listing)} includes in "
              f"{len(files)} files)")
        return 1
    print(f"rooms: pass ({len(listing)} includes in {len(files)} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
