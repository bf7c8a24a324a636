#!/usr/bin/env bash
# What installing a built package brings into a fresh Debian 12 chroot, with
# and without its recommendations: packages added and their installed size.
# Nothing is installed: apt only plans the installation.
#   tools/pkgcheck/measure-install.sh CHROOT_DIR DEB
# CHROOT_DIR is made with debootstrap (minbase) when it does not exist. Needs root.
set -euo pipefail
C=$1; DEB=$2
[ -d "$C/etc" ] || debootstrap --variant=minbase bookworm "$C"
cp /etc/resolv.conf "$C/etc/resolv.conf"
cp "$DEB" "$C/tmp/"
name=$(basename "$DEB")
chroot "$C" apt-get update -qq
for mode in --no-install-recommends --install-recommends; do
  plan=$(chroot "$C" apt-get install -s -qq $mode "/tmp/$name" | awk '/^Inst /{print $2}')
  n=$(printf '%s\n' "$plan" | grep -vc '^quorvel$' || true)
  # Installed-Size is in KiB; the package itself counts too
  kib=$(printf '%s\n' "$plan" | grep -v '^quorvel$' | xargs -r chroot "$C" apt-cache show --no-all-versions \
        | awk '/^Installed-Size:/{s+=$2} END{print s+0}')
  own=$(dpkg-deb -f "$DEB" Installed-Size)
  printf '%-26s %4d packages  %6.0f MB (dependencies)  + %.1f MB (quorvel)\n' "$mode" "$n" \
         "$(echo "$kib/1024" | bc -l)" "$(echo "$own/1024" | bc -l)"
done
