#!/usr/bin/env bash
# The program on weston's headless Wayland compositor (QT_QPA_PLATFORM=wayland),
# photographed through weston's screenshooter: the start page, then the main
# window with the simulated camera live. Needs the tour driver (quorvel_tourdriver).
#   tools/desktopcheck/run-weston.sh BUILD_DIR OUT_DIR [SCALE]
# Writes OUT_DIR/weston-startpage.png and OUT_DIR/weston-live.png.
set -euo pipefail
B=$(realpath "$1"); OUT=$(realpath -m "$2"); SCALE=${3:-1}
mkdir -p "$OUT"
RT=$(mktemp -d); chmod 700 "$RT"
HOME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR=$RT
sock=wayland-quorvel-$$
weston --backend=headless-backend.so --use-pixman --socket="$sock" --width=1920 --height=1080 \
       --scale="$SCALE" --idle-time=0 --debug >"$RT/weston.log" 2>&1 &
weston=$!
app=
trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $weston 2>/dev/null; rm -rf "$RT" "$HOME_DIR"' EXIT
for _ in $(seq 100); do [ -S "$RT/$sock" ] && break; sleep 0.1; done
printf '[usb]\nSimulated=1\n[wifi]\nHost=127.0.0.1\nProbePort=1\nButtonPort=2\nStreamPort=3\n' >"$HOME_DIR/Device.ini"
WAYLAND_DISPLAY=$sock QT_QPA_PLATFORM=wayland QUORVEL_HOME=$HOME_DIR LC_ALL=en_US.UTF-8 \
  QUORVEL_TOUR="wait 167; idle 20; mark start; idle 80; click 167 1002; wait 233; click 233 1009; wait 102; live; idle 20; mark live; hold" \
  QUORVEL_TOUR_SHOTS=$RT LD_PRELOAD="$B/bin/quorvel_tourdriver.so" "$B/bin/quorvel" >"$RT/quorvel.log" 2>&1 &
app=$!
shoot() {   # waits for the tour's mark, then photographs the compositor's output
  for _ in $(seq 300); do [ -f "$RT/$1.ready" ] && break; sleep 0.1; done
  [ -f "$RT/$1.ready" ] || { echo "no $1 (see log)"; tail -5 "$RT/quorvel.log"; return 1; }
  rm -f "$RT"/wayland-screenshot-*.png
  (cd "$RT" && WAYLAND_DISPLAY=$sock weston-screenshooter)
  mv "$(ls -t "$RT"/wayland-screenshot-*.png | head -1)" "$OUT/weston-$2.png"
  echo "$OUT/weston-$2.png"
}
shoot start startpage
shoot live live
grep -i "wayland\|qt.qpa" "$RT/quorvel.log" | head -5 || true
