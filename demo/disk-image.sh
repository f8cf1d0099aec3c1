#!/bin/sh
# Makes a hard-disk image that a PC BIOS and DOS read, holding a copy of a
# host directory tree: a master boot record with one active FAT16 partition
# from the second track (sector 63) to the end of the disk, as DOS FDISK
# lays it out (fdisk, mkfs.fat, mcopy).
#   demo/disk-image.sh DIRECTORY IMAGE [CYLINDERS]   (default 64: 31.5 MiB)
# The disk is a whole number of cylinders of 16 heads and 63 sectors a
# track, the geometry a BIOS gives a disk of up to 504 MiB (1024 cylinders);
# 17 cylinders (8.4 MiB) is the smallest FAT16 partition mkfs.fat makes.
# The partition table's cylinder/head/sector fields and the boot sector
# (sectors per track, heads, hidden sectors) use the same geometry, so DOS
# finds its sectors where the BIOS puts them. DOSBox mounts the image with
#   imgmount c IMAGE -t hdd -size 512,63,16,CYLINDERS
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 DIRECTORY IMAGE [CYLINDERS]" >&2
  exit 2
fi
source=$1
disk=$2
cylinders=${3:-64}
case $cylinders in
  '' | *[!0-9]*) cylinders=0 ;;
esac
if [ "$cylinders" -lt 17 ] || [ "$cylinders" -gt 1024 ]; then
  echo "$0: CYLINDERS must be a number from 17 to 1024" >&2
  exit 2
fi
heads=16
sectors=63
start=63
total=$((cylinders * heads * sectors))
# FAT16 below 32 MiB (a 16-bit sector count) is type 4, which DOS knows
# from 3.0 on; type 6 from DOS 4.0 on for larger ones.
type=6
[ $((total - start)) -lt 65536 ] && type=4

table=$(mktemp "${TMPDIR:-/tmp}/quorven-table.XXXXXX")
trap 'rm -f "$table"' EXIT
rm -f "$disk"
truncate -s $((total * 512)) "$disk"
# sfdisk would fill in the cylinder/head/sector fields for 255 heads;
# fdisk takes the geometry and loads the same kind of script.
printf 'label: dos\nstart=%d, type=%d, bootable\n' $start $type >"$table"
printf 'I\n%s\nw\n' "$table" | fdisk -H $heads -S $sectors "$disk" >/dev/null
mkfs.fat -F 16 -g $heads/$sectors -h $start --offset $start "$disk" $(((total - start) / 2)) >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$disk@@$((start * 512))" "$source"/* ::/
