#!/bin/sh
# The shipped binaries load no OpenCV module besides core and imgproc: the
# codec and video modules would bring most of a desktop's packages with them.
#   tools/pkgcheck/check-needed.sh BINARY...
bad=0
for f in "$@"; do
    for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $lib in
            libopencv_core.so*|libopencv_imgproc.so*) ;;
            libopencv_*) echo "$f needs $lib"; bad=1 ;;
        esac
    done
done
[ $bad = 0 ] && echo "$# binaries: OpenCV core and imgproc only"
exit $bad
