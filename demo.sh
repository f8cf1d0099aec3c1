#!/bin/sh
# Builds QUORVEN and opens its boot menu on a fresh copy of the demo boot
# drive (demo/C), in this terminal. Nothing outside the copy is touched.
set -eu
cd "$(dirname "$0")"
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorven
drive=$(mktemp -d "${TMPDIR:-/tmp}/quorven-demo.XXXXXX")
cp -R demo/C/. "$drive/"
echo "Demo boot drive C: is $drive"
export DOS_DRIVE_C="$drive"
# A restart ends the demo and says which kind it would have been.
export DOS_RESTART='echo "QUORVEN would now restart the machine ($1 start)."'
exec "$build/quorven" /T=10 /A=C:\\CONFIG "$@"
