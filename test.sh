#!/bin/sh
# Builds QUORVEN and runs every test.
#   BUILD_DIR   build directory (default: build)
#   SANITIZE=1  build with AddressSanitizer and UndefinedBehaviorSanitizer
#               and the standard library's checks (_GLIBCXX_ASSERTIONS)
#   CC, CXX     the compilers, e.g. clang and clang++ (CMake reads them when
#               it sets up a new build directory)
set -eu
cd "$(dirname "$0")"
.ci/need-packages build test
build=${BUILD_DIR:-build}
sanitize=OFF
[ "${SANITIZE:-0}" = 1 ] && sanitize=ON
cmake -S . -B "$build" -DQUORVEN_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
