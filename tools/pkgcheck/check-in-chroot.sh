#!/usr/bin/env bash
# Installs a built package into a fresh Debian 12 chroot the way a user would,
# starts the program there under Xvfb as a plain user and as root, and purges it.
#   tools/pkgcheck/check-in-chroot.sh CHROOT_DIR DEB [DISPLAY_NUMBER]
# CHROOT_DIR is made with debootstrap when it does not exist. Needs root.
set -euo pipefail
C=$1; DEB=$2; D=${3:-30}
[ -d "$C/etc" ] || debootstrap --variant=minbase bookworm "$C"
cp /etc/resolv.conf "$C/etc/resolv.conf"
mountpoint -q "$C/proc" || mount -t proc proc "$C/proc"
mkdir -p "$C/tmp/.X11-unix"
mountpoint -q "$C/tmp/.X11-unix" || mount --bind /tmp/.X11-unix "$C/tmp/.X11-unix"
cp "$DEB" "$C/tmp/"
name=$(basename "$DEB")
chroot "$C" /bin/bash -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$name >/dev/null"
echo "installed: $(chroot "$C" dpkg-query -W -f='${Package} ${Version}' quorvel)"

Xvfb ":$D" -screen 0 1920x1080x24 -noreset >/dev/null 2>&1 & xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
chroot "$C" /bin/bash -c "id op >/dev/null 2>&1 || useradd -m op"
# timeout ends the program: 124 means it was still running (the start page up)
chroot "$C" su op -c "cd ~ && DISPLAY=:$D timeout 8 quorvel >/dev/null 2>&1; echo user exit \$?" || true
chroot "$C" /bin/bash -c "cd / && HOME=/root DISPLAY=:$D timeout 8 quorvel >/dev/null 2>&1; echo root exit \$?" || true
echo "user data:"; chroot "$C" ls /home/op/.local/share/Quorvel
echo "root data:"; chroot "$C" ls /root/.local/share/Quorvel
if chroot "$C" ls /usr/bin | grep -qE 'Setup.ini|Guests-'; then echo "FAIL: data written beside the program"; exit 1; fi

chroot "$C" /bin/bash -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvel >/dev/null"
left=$(chroot "$C" find / -xdev -iname '*quorvel*' -not -path '/home/*' -not -path '/root/*' -not -path '/tmp/*' 2>/dev/null || true)
if [ -n "$left" ]; then echo "FAIL: left after purge:"; echo "$left"; exit 1; fi
echo "purged: no package files left"
