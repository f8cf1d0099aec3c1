#!/bin/sh
# Builds QUORVEN and opens its boot menu on a fresh copy of the demo boot
# drive (demo/C), in this terminal. Nothing outside the copy is touched.
#   ./demo.sh [--image] [QUORVEN options]
# --image puts the copy into a FAT16 hard-disk image (an MBR with one
# active partition, made with sfdisk, mkfs.fat and mcopy) and uses that
# image as drive C:, as an emulator's boot disk would be.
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
  # 32 MiB: 1 MiB for the partition table, then one FAT16 partition.
  truncate -s 32M "$disk"
  printf 'label: dos\nstart=2048, type=6, bootable\n' | sfdisk -q "$disk"
  part="$drive/part.img"
  truncate -s 31M "$part"
  mkfs.fat -F 16 -h 2048 "$part" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$part" demo/C/* ::/
  dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc status=none
  rm -f "$part"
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
