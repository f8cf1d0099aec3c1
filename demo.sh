#!/bin/sh
# Builds QUORVEN and opens its boot menu on a fresh copy of the demo boot
# drive (demo/C), in this terminal. Nothing outside the copy is touched.
#   ./demo.sh [--image] [QUORVEN options]
# --image puts the copy into a FAT16 hard-disk image that DOS, QEMU and
# DOSBox read (demo/disk-image.sh: an MBR with one active partition) and
# uses that image as drive C:, as an emulator's boot disk would be.
set -eu
cd "$(dirname "$0")"
image=0
if [ "${1:-}" = "--image" ]; then
  image=1
  shift
fi
.ci/need-packages build demo
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorven
drive=$(mktemp -d "${TMPDIR:-/tmp}/quorven-demo.XXXXXX")
if [ $image = 1 ]; then
  disk="$drive/dos.img"
  demo/disk-image.sh demo/C "$disk"
  echo "Demo boot disk image C: is $disk"
  export DOS_DRIVE_C="$disk"
else
  cp -R demo/C/. "$drive/"
  echo "Demo boot drive C: is $drive"
  export DOS_DRIVE_C="$drive"
fi
# A restart ends the demo and says which kind it would have been.
export DOS_RESTART='echo "QUORVEN would now restart the machine ($1 start)."'
exec "$build/quorven" /T=10 /A=C:\\CONFIG "$@"
