#!/bin/sh
# Sets up a freshly built program file with its own setup commands, so that
# it starts without "Program-Setup not complete": a configuration directory
# (*03) and the program description (*11). Runs in a private drive C: below
# the build directory; setup ends with exit code 255 on success.
#
#   post_build_setup.sh PROGRAM DESCRIPTION_SOURCE DRIVE_DIR PREFIX
set -u
program="$1"
source="$2"
drive="$3"
prefix="$4"

rm -rf "$drive"
mkdir -p "$drive/home" || exit 1
# A short DOS name for the source, whatever the checkout path looks like.
cp "$source" "$drive/DESC.TXT" || exit 1
cd "$drive" || exit 1
log="$drive/setup.log"
: >"$log"

run() {
  env -u DOS_KEYS -u DOS_SCREEN -u DOS_RESTART \
    DOS_DRIVE_C="$drive" HOME="$drive/home" XDG_DATA_HOME="$drive/home" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "$program" "$@" >>"$log" 2>&1 </dev/null
  rc=$?
  if [ "$rc" -ne 255 ]; then
    echo "quorven setup '$*' ended with exit code $rc; see $log" >&2
    cat "$log" >&2
    exit 1
  fi
}

run '*03' 'C:\CONFIG'
run '*11' "$prefix" 'C:\DESC.TXT'
# The setup commands keep the program file's date as DOS keeps it, to two
# seconds, so it can fall behind the objects it was linked from; the build
# would then take it for out of date and link it again, under a test that
# is running it. Its time is now, as a fresh link leaves it.
touch "$program" || exit 1
