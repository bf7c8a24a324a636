#!/usr/bin/env bash
# The program under a private session bus with the accessibility bus, walked
# through its windows by the tour driver, and the AT-SPI dump of what shows at
# each stop: the start page, the customer window, the live main window, the
# report window, the compare window. Needs the tour driver (quorvel_tourdriver).
#   tools/desktopcheck/run-atspi.sh BUILD_DIR DISPLAY OUT_DIR
# Writes OUT_DIR/atspi-<window>.txt; exit 1 when a control has no name.
set -uo pipefail
B=$(realpath "$1"); D=$2; OUT=$(realpath -m "$3")
mkdir -p "$OUT"
HOME_DIR=$(mktemp -d); RT=$(mktemp -d); chmod 700 "$RT"
eval "$(dbus-launch --sh-syntax)"
app=
trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $DBUS_SESSION_BUS_PID 2>/dev/null; rm -rf "$HOME_DIR" "$RT"' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
printf '[usb]\nSimulated=1\n[wifi]\nHost=127.0.0.1\nProbePort=1\nButtonPort=2\nStreamPort=3\n' >"$HOME_DIR/Device.ini"
printf '[setup]\nlanguage=2\n' >"$HOME_DIR/Setup.ini"
# each stop: a mark, then time for the dump before the tour moves on
gap="idle 200"
DISPLAY=$D XDG_RUNTIME_DIR=$RT QUORVEL_HOME=$HOME_DIR LC_ALL=en_US.UTF-8 QUORVEL_TOUR_SHOTS=$RT \
  QUORVEL_TOUR="wait 167; idle 20; mark startpage; $gap; click 167 1002; wait 233; idle 20; mark customers; $gap;
    click 233 1009; wait 102; live; mark mainwindow; $gap; click 102 1014; wait 238; idle 20; mark report; $gap;
    click 238 1073; wait 102; click 102 1005; idle 40; mark compare; $gap; quit" \
  LD_PRELOAD="$B/bin/quorvel_tourdriver.so" "$B/bin/quorvel" >"$RT/log" 2>&1 &
app=$!
rc=0
for stop in startpage customers mainwindow report compare; do
  for _ in $(seq 400); do [ -f "$RT/$stop.ready" ] && break; sleep 0.1; done
  [ -f "$RT/$stop.ready" ] || { echo "no stop $stop"; tail -5 "$RT/log"; exit 2; }
  DISPLAY=$D /usr/bin/python3 "$(dirname "$0")/atspi_dump.py" Quorvel >"$OUT/atspi-$stop.txt" || rc=1
  echo "$OUT/atspi-$stop.txt: $(tail -1 "$OUT/atspi-$stop.txt")"
done
exit $rc
