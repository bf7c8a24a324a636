#!/usr/bin/env bash
# Every window of the program photographed at screen scales (QT_SCALE_FACTOR),
# on Qt's offscreen platform with a screen of 1920 x 1080 device-independent
# pixels (so 3840 x 2160 at scale 2), the simulated camera live.
#   tools/desktopcheck/tour.sh BUILD_DIR OUT_DIR [SCALE ...]   (default: 1 1.5 2)
# Writes OUT_DIR/<window>-<scale>.png. Needs the tour driver (target quorvel_tourdriver).
set -euo pipefail
B=$(realpath "$1"); OUT=$(realpath -m "$2"); shift 2
SCALES=${*:-1 1.5 2}
mkdir -p "$OUT"
for s in $SCALES; do
  HOME_DIR=$(mktemp -d); RT=$(mktemp -d); chmod 700 "$RT"
  w=$(python3 -c "print(round(1920*$s))"); h=$(python3 -c "print(round(1080*$s))")
  printf '{"windowFrameMargins": false, "screens": [{"name": "S1", "x": 0, "y": 0, "width": %d, "height": %d, "logicalDpi": 96, "dpr": 1.0}]}\n' \
    "$w" "$h" >"$RT/screen.json"
  printf '[usb]\nSimulated=1\n[wifi]\nHost=127.0.0.1\nProbePort=1\nButtonPort=2\nStreamPort=3\n' >"$HOME_DIR/Device.ini"
  printf '[setup]\nlanguage=2\n' >"$HOME_DIR/Setup.ini"
  tag=${s/./_}
  steps="wait 167; shot 167 startpage-$tag; click 167 1002; wait 233; shot 233 customers-$tag; click 233 1009;"
  steps+=" wait 102; live; shot 102 mainwindow-$tag; click 102 1014; wait 238; shot 238 report-$tag; click 238 1073;"
  steps+=" wait 102; click 102 1005; idle 40; shot 102 compare-$tag; click 102 1012;"
  steps+=" wait 102; about; wait 100; shot 100 about-$tag; click 100 1;"
  steps+=" wait 102; middle 102; wait 220; shot 220 copyright-$tag; quit"
  set +e
  XDG_RUNTIME_DIR=$RT QUORVEL_HOME=$HOME_DIR LC_ALL=en_US.UTF-8 QT_SCALE_FACTOR=$s \
    QT_QPA_PLATFORM="offscreen:configfile=$RT/screen.json" \
    QUORVEL_TOUR="$steps" QUORVEL_TOUR_SHOTS="$OUT" LD_PRELOAD="$B/bin/quorvel_tourdriver.so" \
    timeout 180 "$B/bin/quorvel" >"$RT/log" 2>&1
  rc=$?
  set -e
  [ $rc -eq 0 ] || { echo "scale $s: exit $rc"; tail -5 "$RT/log"; }
  cp "$RT/log" "$OUT/log-$tag.txt" 2>/dev/null || true; rm -rf "$HOME_DIR" "$RT"
done
ls "$OUT"
