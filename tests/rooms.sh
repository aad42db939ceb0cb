#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/rooms.py on a copy of the tree: the tree as it stands keeps to the plan; then a copy
# with an include that breaks each kind of rule, a system #if in a portable file, a file in a
# folder that is no room, and a README row that names other rooms than the data: each is listed
# by its place, and the check fails.
#   rooms.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$source_dir/scripts/copy-source.sh" "$work/tree" >/dev/null
tree=$work/tree
out=$(python3 "$tree/scripts/rooms.py") || fail "the tree as it stands: $out"
grep -qx 'rooms: pass ([0-9]* includes in [0-9]* files)' <<<"$out" || fail "no pass line: $out"

# put FILE AFTER TEXT: TEXT as lines of their own after the first line that is AFTER.
put() {
    python3 - "$tree/$1" "$2" "$3" <<'PY'
import sys
path, after, text = sys.argv[1:]
lines = open(path).read().split("\n")
at = lines.index(after)
lines[at + 1:at + 1] = text.split("\n")
open(path, "w").write("\n".join(lines))
PY
}
put clock/protocol.h '#include <QDate>' $'#include <QWidget>\n#include "comm/vacomm.h"'
put comm/burst.cpp '#include "comm/burst.h"' '#include <unistd.h>'
put app/controls.cpp '#include "app/controls.h"' $'#ifdef Q_OS_WIN\n#include <windows.h>\n#endif'
put sim/adapter.cpp '#include "sim/adapter.h"' '#include "process/syserror.h"'
put sync/offset.cpp '#include "sync/offset.h"' '#include <QFooBar>'
mkdir -p "$tree/gadgets"
printf '// SPDX-License-Identifier: MIT\n#include "clock/protocol.h"\n' >"$tree/gadgets/dial.cpp"
sed -i 's/| clock (the protocol.s bytes and the time reply), comm/| comm/' "$tree/README.md"

if out=$(python3 "$tree/scripts/rooms.py"); then
    fail "the breaks passed: $out"
fi
line() { grep -qxF -- "$1" <<<"$out" || fail "not listed: $1
in:
$out"; }
line 'clock/protocol.h:13: <QWidget>: Qt module QtWidgets is not in clock/'"'"'s plan (may include: QtCore)'
line 'clock/protocol.h:14: "comm/vacomm.h": room comm/ is not in clock/'"'"'s plan (may include: QtCore)'
line "comm/burst.cpp:3: <unistd.h>: a posix header in a portable file of comm/, outside an #if for one system"
line "app/controls.cpp:4: #ifdef Q_OS_WIN: a portable file of app/ holds no #if for one system (a _posix or _windows file does)"
line 'sim/adapter.cpp:3: "process/syserror.h": room process/ is not in sim/'"'"'s plan (may include: clock, comm/linetime.h, QtCore)'
line "sync/offset.cpp:3: <QFooBar>: no installed Qt module has it"
line "gadgets/dial.cpp: in no room of the plan (scripts/rooms.py, README.md)"
line "README.md: the row of sim/ names the rooms comm, process; scripts/rooms.py has clock, comm, process"
grep -q '^rooms: fail (8 against the plan; ' <<<"$out" || fail "not 8 breaks: $out"
echo "rooms.py: the tree passes; each of 8 breaks is listed and fails the check"
