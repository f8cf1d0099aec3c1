#!/bin/sh
# Speed of QUORVEN against the floor of the same work done by plain tools,
# measured side by side in one run (A and B alternate, so drift hits both),
# printed as ratios of the medians. Not a test: it never fails on a figure.
#
#   bench/bench.sh [build-dir]     (default: build)
#
# Goals: activation <= 1.5 x two cp; start to the boot menu's first key wait
# with 1024 configurations <= 3 x cat of the A-kind files; a field-writing
# setup command <= 3 x one cp of the program file; on a FAT16 disk image,
# /N= <= 2 x one mcopy of the two files into it and the boot menu with 256
# configurations <= 3 x one mcopy -s of the configuration directory out of
# it; scan and boot menu cost near linear from 128 to 1024 configurations
# (callgrind instructions).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-21}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorven-bench.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
unset DOS_KEYS DOS_SCREEN DOS_RESTART

now_ns() { date +%s%N; }

# median of the numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare NAME 'command A' 'command B': runs both $runs times, alternating.
compare() {
  name=$1 a=$2 b=$3
  : >"$work/a" ; : >"$work/b"
  sh -c "$a" >/dev/null 2>&1 || true; sh -c "$b" >/dev/null 2>&1 || true
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now_ns); sh -c "$a" >/dev/null 2>&1 || true; t1=$(now_ns)
    sh -c "$b" >/dev/null 2>&1 || true; t2=$(now_ns)
    echo $((t1 - t0)) >>"$work/a"; echo $((t2 - t1)) >>"$work/b"
    i=$((i + 1))
  done
  ma=$(median <"$work/a"); mb=$(median <"$work/b")
  awk -v n="$name" -v a="$ma" -v b="$mb" 'BEGIN {
    printf "%-44s %9.2f ms %9.2f ms   ratio %5.2f\n", n, a/1e6, b/1e6, a/b }'
}

# A drive with N configurations (both files each) under C:\CONFIG.
make_drive() {
  d=$1 n=$2
  mkdir -p "$d/CONFIG"
  printf 'FILES=30\r\nBUFFERS=20\r\n' >"$d/CONFIG.SYS"
  printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' >"$d/AUTOEXEC.BAT"
  i=1
  while [ $i -le "$n" ]; do
    printf 'DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=%d\r\n' $i >"$d/CONFIG/CW$i"
    printf '@ECHO OFF\r\n:*Configuration number %d\r\nPATH C:\\DOS\r\n' $i >"$d/CONFIG/AW$i"
    i=$((i + 1))
  done
}

prog="$work/QUORVEN"
cp "$build/quorven" "$prog"

echo "QUORVEN benchmarks, $runs runs each, medians (QUORVEN, floor, ratio)"

# 1. Activation from the command line against two cp processes.
make_drive "$work/act" 4
compare "/N=CW1 activation vs 2 x cp" \
  "DOS_DRIVE_C=$work/act $prog /N=W1 /A=C:\\CONFIG" \
  "cp $work/act/CONFIG/CW1 $work/act/CONFIG.CP; cp $work/act/CONFIG/AW1 $work/act/AUTOEXEC.CP"

# 2. Start to the boot menu's first key wait with 1024 configurations.
make_drive "$work/big" 1024
compare "boot menu, 1024 configurations vs cat A*" \
  "DOS_DRIVE_C=$work/big DOS_KEYS= $prog /A=C:\\CONFIG" \
  "cat $work/big/CONFIG/A*"

# 3. A setup command that writes a field against one cp of the program file.
compare "setup *02 (field write) vs cp program" \
  "DOS_DRIVE_C=$work/act $prog *02 EDIT.COM" \
  "cp $prog $work/PROGRAM.CP"

# 5 and 6. The same work on a FAT16 disk image, through mtools.
if command -v mcopy >/dev/null 2>&1 && command -v mkfs.fat >/dev/null 2>&1; then
  export MTOOLS_SKIP_CHECK=1
  # make_image NAME N: a 32 MiB FAT16 image holding a drive with N configurations.
  make_image() {
    img=$1 n=$2
    rm -f "$img"
    mkfs.fat -C -F 16 "$img" 32768 >/dev/null
    rm -rf "$work/tree"
    make_drive "$work/tree" "$n"
    mcopy -s -i "$img" "$work/tree/CONFIG.SYS" "$work/tree/AUTOEXEC.BAT" "$work/tree/CONFIG" ::/
  }
  make_image "$work/act.img" 4
  cp "$work/act/CONFIG/CW1" "$work/CW1"; cp "$work/act/CONFIG/AW1" "$work/AW1"
  compare "/N=W1 on a FAT16 image vs 1 x mcopy of 2" \
    "DOS_DRIVE_C=$work/act.img $prog /N=W1 /A=C:\\CONFIG" \
    "mcopy -o -i $work/act.img $work/CW1 $work/AW1 ::/"
  make_image "$work/big.img" 256
  compare "boot menu, 256 configs on an image vs mcopy -s" \
    "DOS_DRIVE_C=$work/big.img DOS_KEYS= $prog /A=C:\\CONFIG" \
    "rm -rf $work/out; mkdir $work/out; mcopy -s -i $work/big.img ::/CONFIG $work/out/"
fi

# 4. Growth of the scan and the boot menu (instructions, not seconds).
if command -v valgrind >/dev/null 2>&1; then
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
