#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz and runs each one
# for a bounded time on a copy of its seed corpus. Fails on a crash, a
# sanitizer report, a leak or a time-out of a single input.
#   fuzz/run.sh [seconds per target]   (default 20)
#   BUILD_DIR  build directory (default: build-fuzz)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${BUILD_DIR:-build-fuzz}
targets="settings_record_fuzz command_line_fuzz description_fuzz config_files_fuzz partition_table_fuzz"

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -DQUORVEN_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

# A private place for the corpora the runs grow; the committed seeds stay
# as they are.
work="$build/fuzz/runs"
rm -rf "$work"
mkdir -p "$work"
# The program writes its files safely (flushed to the disk before a rename);
# on a memory file system that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1"

failed=""
for target in $targets; do
  name=${target%_fuzz}
  corpus="$work/$name"
  mkdir -p "$corpus" "$work/$name-artifacts"
  cp fuzz/corpus/"$name"/* "$corpus"/
  echo "== $target: $seconds s"
  # Standard output is closed: the program's line output (help texts,
  # messages) is noise here; reports go to standard error.
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
      -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/$name-artifacts/" \
      "$corpus" >"$work/$name.log" 2>&1; then
    echo "$target FAILED; the end of $work/$name.log:" >&2
    grep -v '^quorven: key script used up$' "$work/$name.log" | tail -60 >&2
    failed="$failed $target"
  else
    grep -E '^stat::number_of_executed_units|^Done ' "$work/$name.log" || true
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing failed:$failed (inputs in $work/*-artifacts)" >&2
  exit 1
fi
echo "fuzzing passed"
