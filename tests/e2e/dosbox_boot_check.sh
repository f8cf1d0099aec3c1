#!/bin/sh
# Debian's DOSBox (0.74) boots a disk made by demo/disk-image.sh with the
# form README gives: imgmount c IMAGE -t hdd -size 512,63,16,CYLINDERS, then
# boot -l c. The disk's master boot record is replaced by a few bytes of
# code that copy sector 1 (itself) to sector 2 through the BIOS: that copy
# shows the BIOS started the disk's own boot code.
#   dosbox_boot_check.sh SOURCE_DIR WORK_DIR   (exit 77: a tool is missing)
set -u
source_dir=$1
work=$2
for tool in dosbox mkfs.fat fdisk mcopy; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool here"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/home" "$work/C" || exit 1
printf 'REM\r\n' >"$work/C/AUTOEXEC.BAT"
disk="$work/dos.img"
sh "$source_dir/demo/disk-image.sh" "$work/C" "$disk" 20 >/dev/null || exit 1
# xor ax,ax; mov es,ax; mov bx,7C00h; mov ax,0301h; mov cx,0002h;
# mov dx,0080h; int 13h; hlt; jmp $-1
printf '\061\300\216\300\273\000\174\270\001\003\271\002\000\272\200\000\315\023\364\353\375' |
  dd of="$disk" conv=notrunc status=none || exit 1
copied() {
  dd if="$disk" bs=512 count=1 status=none >"$work/first"
  dd if="$disk" bs=512 skip=1 count=1 status=none >"$work/second"
  cmp -s "$work/first" "$work/second"
}
copied && { echo "sector 2 already holds the boot code"; exit 1; }
cd "$work" || exit 1
HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  dosbox -noconsole -c 'imgmount c dos.img -t hdd -size 512,63,16,20' -c 'boot -l c' \
  >"$work/dosbox.log" 2>&1 &
pid=$!
# DOSBox writes the disk file when it ends (SIGTERM lets it end in order):
# a few seconds are ample for the boot and the BIOS call.
sleep 6
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if ! copied; then
  echo "DOSBox did not start the disk's boot code with boot -l c:"
  cat "$work/dosbox.log"
  exit 1
fi
