#!/bin/sh
# Speed of QUORVEN against the floor of the same work done by plain tools,
# measured side by side in one run: A and B alternate, so drift hits both.
# Each row gives the medians of QUORVEN's and the floor's wall time, the
# median of the ratios pair by pair and, in brackets, the middle half of
# those ratios, and the goal. Not a test: it never fails on a figure.
#
#   bench/bench.sh [build-dir]     (default: build)
#   RUNS=N    pairs per row (default 15)
#   GROWTH=1  also the growth of the scan and boot menu (callgrind, slow)
#
# The floors (small C programs beside this script, built here with cc):
# pairs.c runs the pairs; careful.c writes the way a program that must never
# leave a half-written file has to (write beside, fsync, rename, fsync the
# directory); trivial.c does nothing; mtools_floor.sh replays the three
# mtools calls a crash-safe activation of an image needs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-15}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorven-bench.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" "$work/bin"
unset DOS_KEYS DOS_SCREEN DOS_RESTART

for floor in pairs careful trivial; do
  cc -O2 -o "$work/bin/$floor" "$here/$floor.c"
done
pairs="$work/bin/pairs"
careful="$work/bin/careful"
trivial="$work/bin/trivial"

# row NAME GOAL A-WORDS... -- B-WORDS...: one row of the table.
row() {
  name=$1 goal=$2
  shift 2
  "$pairs" "$runs" "$@" | awk -v n="$name" -v g="$goal" '{
    printf "%-44s %8.2f ms %8.2f ms  x%5.2f (%.2f-%.2f)  goal <= %s\n", n, $1, $2, $3, $4, $5, g }'
}

# A drive with N configurations (both files each) under C:\CONFIG, the
# first of them WORK.
make_drive() {
  d=$1 n=$2
  mkdir -p "$d/CONFIG"
  printf 'FILES=30\r\nBUFFERS=20\r\n' >"$d/CONFIG.SYS"
  printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' >"$d/AUTOEXEC.BAT"
  printf 'DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=40\r\n' >"$d/CONFIG/CWORK"
  printf '@ECHO OFF\r\n:*The work configuration\r\nPATH C:\\DOS;C:\\WORK\r\n' >"$d/CONFIG/AWORK"
  i=2
  while [ $i -le "$n" ]; do
    printf 'DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=%d\r\n' $i >"$d/CONFIG/CW$i"
    printf '@ECHO OFF\r\n:*Configuration number %d\r\nPATH C:\\DOS\r\n' $i >"$d/CONFIG/AW$i"
    i=$((i + 1))
  done
}

prog="$work/QUORVEN"
cp "$build/quorven" "$prog"

echo "QUORVEN against its floors, $runs pairs each: medians of QUORVEN, of the floor,"
echo "of the ratios (middle half of the ratios), goal"

# Activation of a directory drive, against two cp and the careful writer.
make_drive "$work/act" 4
mkdir -p "$work/floor" "$work/cp"
cp "$work/act/CONFIG.SYS" "$work/act/AUTOEXEC.BAT" "$work/floor/"
act="DOS_DRIVE_C=$work/act $prog /N=WORK /A=C:\\CONFIG"
# shellcheck disable=SC2086
row "/N=WORK on a directory vs 2 x cp" 1.5 $act -- \
  cp "$work/act/CONFIG/CWORK" "$work/cp/CONFIG.SYS" ";" \
  cp "$work/act/CONFIG/AWORK" "$work/cp/AUTOEXEC.BAT"
# shellcheck disable=SC2086
row "  the same vs the careful pair writer" 1.2 $act -- \
  "$careful" pair "$work/floor" "$work/act/CONFIG/CWORK" "$work/act/CONFIG/AWORK"

# Start to the boot menu's first key wait with 1024 configurations.
make_drive "$work/big" 1024
row "boot menu, 1024 configurations vs cat A*" 1.2 \
  DOS_DRIVE_C="$work/big" DOS_KEYS= "$prog" /A=C:\\CONFIG -- cat "$work"/big/CONFIG/A*

# A setup command that writes a field, against a careful copy of the
# program file.
row "setup *02 EDIT.COM vs careful copy" 1.2 \
  DOS_DRIVE_C="$work/act" "$prog" "*02" EDIT.COM -- "$careful" copy "$prog" "$work/PROGRAM.CP"

# The same work on a FAT16 image with a partition table, through mtools.
if command -v mcopy >/dev/null 2>&1 && command -v mkfs.fat >/dev/null 2>&1 &&
  command -v sfdisk >/dev/null 2>&1; then
  export MTOOLS_SKIP_CHECK=1
  # make_image FILE N: a 34 MiB disk with one FAT16 partition at 1 MiB
  # holding a drive with N configurations.
  make_image() {
    img=$1 n=$2
    rm -f "$img"
    truncate -s 34M "$img"
    printf 'start=2048, type=6, bootable\n' | sfdisk -q "$img"
    mkfs.fat -F 16 --offset=2048 "$img" $(((34 * 2048 - 2048) / 2)) >/dev/null
    rm -rf "$work/tree"
    make_drive "$work/tree" "$n"
    mcopy -s -i "$img@@1M" "$work/tree/CONFIG.SYS" "$work/tree/AUTOEXEC.BAT" "$work/tree/CONFIG" ::/
  }
  make_image "$work/act.img" 4
  make_image "$work/floor.img" 4
  mkdir -p "$work/two" "$work/out" "$work/stage/QVSTAGE"
  cp "$work/tree/CONFIG/CWORK" "$work/two/CONFIG.SYS"
  cp "$work/tree/CONFIG/AWORK" "$work/two/AUTOEXEC.BAT"
  cp "$work/tree/CONFIG.SYS" "$work/stage/QVSTAGE/CONFIG.BAK"
  cp "$work/tree/AUTOEXEC.BAT" "$work/stage/QVSTAGE/AUTOEXEC.BAK"
  cp "$work/two/CONFIG.SYS" "$work/two/AUTOEXEC.BAT" "$work/stage/QVSTAGE/"
  iact="DOS_DRIVE_C=$work/act.img $prog /N=WORK /A=C:\\CONFIG"
  # shellcheck disable=SC2086
  row "/N=WORK on a FAT16 image vs 1 x mcopy of 2" 4 $iact -- \
    mcopy -o -i "$work/floor.img@@1M" "$work/two/CONFIG.SYS" "$work/two/AUTOEXEC.BAT" ::/
  # shellcheck disable=SC2086
  row "  the same vs the three mtools calls" 1.5 $iact -- \
    sh "$here/mtools_floor.sh" "$work/floor.img@@1M" "$work/stage/QVSTAGE" "$work/out"
  for n in 256 1024; do
    make_image "$work/big.img" $n
    row "boot menu, $n configs on an image vs mcopy -s" 1.5 \
      DOS_DRIVE_C="$work/big.img" DOS_KEYS= "$prog" /A=C:\\CONFIG -- \
      mcopy -n -s -i "$work/big.img@@1M" ::/CONFIG "$work/out/"
  done
  # The same activation on the disk as qcow2, reached through
  # qemu-storage-daemon's export: against the raw image's own, and against
  # what a user does without it (convert to raw, activate, convert back).
  if command -v qemu-img >/dev/null 2>&1 && command -v qemu-storage-daemon >/dev/null 2>&1 &&
    [ -r /dev/fuse ] && [ -w /dev/fuse ]; then
    qemu-img convert -O qcow2 "$work/act.img" "$work/act.qcow2"
    qemu-img convert -O qcow2 "$work/act.img" "$work/conv.qcow2"
    qact="DOS_DRIVE_C=$work/act.qcow2 $prog /N=WORK /A=C:\\CONFIG"
    # shellcheck disable=SC2086
    row "/N=WORK on a qcow2 disk vs on the raw image" 3 $qact -- $iact
    # shellcheck disable=SC2086
    row "  the same vs qemu-img convert, /N=, back" 1 $qact -- \
      qemu-img convert -O raw "$work/conv.qcow2" "$work/conv.raw" ";" \
      DOS_DRIVE_C="$work/conv.raw" "$prog" /N=WORK /A=C:\\CONFIG ";" \
      qemu-img convert -O qcow2 "$work/conv.raw" "$work/conv.qcow2"
  fi
fi

# The start every run pays, and the memory of an activation.
row "--version vs a trivial C program" 3 "$prog" --version -- "$trivial"
mkdir -p "$work/many"
i=0
while [ $i -lt 1300 ]; do
  : >"$work/many/some-host-program-$i"
  i=$((i + 1))
done
cp "$prog" "$work/many/quorven"
row "  the same among 1300 host files" 3 "$work/many/quorven" --version -- "$trivial"
# shellcheck disable=SC2086
"$pairs" "$runs" $act -- "$trivial" | awk '{
  printf "%-44s %8.0f kB %8.0f kB  x%5.2f               goal <= 3\n",
    "peak RSS of an activation vs trivial C", $6, $7, $6 / $7 }'
# The code of a start and an activation is grouped by src/frame/hot_path.ld;
# functions of these runs that it does not name cost resident pages.
if command -v python3 >/dev/null 2>&1 && [ -f "$build/quorven.map" ]; then
  python3 "$here/hot_path.py" --check "$build" || true
fi

if command -v valgrind >/dev/null 2>&1; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$@" >/dev/null 2>&1 || true
    sed -n 's/^summary: *//p' "$work/cg" | head -n 1
  }
  q=$(instructions "$prog" --version)
  t=$(instructions "$trivial")
  awk -v q="$q" -v t="$t" 'BEGIN {
    printf "--version instructions: %.1f M against %.2f M for the trivial program\n", q / 1e6, t / 1e6 }'
fi

# Growth of the scan and the boot menu (instructions, not seconds).
if [ "${GROWTH:-0}" = 1 ] && command -v valgrind >/dev/null 2>&1; then
  echo "scan + boot menu, callgrind instructions:"
  prev=""
  for n in 128 256 512 1024; do
    make_drive "$work/g$n" $n
    DOS_DRIVE_C="$work/g$n" DOS_KEYS= valgrind --tool=callgrind \
      --callgrind-out-file="$work/cg.$n" "$prog" /A=C:\\CONFIG >/dev/null 2>&1 || true
    ir=$(sed -n 's/^summary: *//p' "$work/cg.$n" | head -n 1)
    if [ -n "$prev" ]; then
      awk -v n=$n -v ir="$ir" -v p="$prev" 'BEGIN {
        printf "  %5d configurations: %12d instructions  (x%.2f for x2)\n", n, ir, ir/p }'
    else
      printf '  %5d configurations: %12d instructions\n' $n "$ir"
    fi
    prev=$ir
  done
fi
