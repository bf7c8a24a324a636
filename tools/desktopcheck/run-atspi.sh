#!/usr/bin/env bash
# The program under a private session bus with the accessibility bus, and
# the AT-SPI dump of its start page (and of the window SHOW opens, if given).
#   tools/desktopcheck/run-atspi.sh BUILD_DIR DISPLAY OUT_FILE [BUTTON]
set -uo pipefail
B=$(realpath "$1"); D=$2; OUT=$3
HOME_DIR=$(mktemp -d)
eval "$(dbus-launch --sh-syntax)"
trap 'kill $app 2>/dev/null; kill $DBUS_SESSION_BUS_PID 2>/dev/null; rm -rf "$HOME_DIR"' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
DISPLAY=$D QUORVEL_HOME=$HOME_DIR LC_ALL=en_US.UTF-8 "$B/bin/quorvel" >"$HOME_DIR/log" 2>&1 &
app=$!
for _ in $(seq 50); do [ -f "$HOME_DIR/Setup.ini" ] && break; sleep 0.2; done
sleep 2
DISPLAY=$D /usr/bin/python3 "$(dirname "$0")/atspi_dump.py" Quorvel ${4:+"$4"} >"$OUT"
echo "dump: $OUT (exit $?)"
