#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitizer test build, runs every test under an X server
# (widget tests that need real window geometry use it; the rest run on the offscreen platform), then builds and
# runs the central database client's tests under ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=${NOMIK_JOBS:-$(nproc)}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOMIK_SANITIZE=address -DNOMIK_BUILD_BENCH=ON
cmake --build build/test -j "$jobs"
xvfb-run -a -s "-screen 0 1920x1200x24" \
    ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

if [ -d src/dbclient ]; then
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOMIK_SANITIZE=thread -DNOMIK_DBCLIENT_ONLY=ON \
        -DNOMIK_BUILD_BENCH=OFF
    cmake --build build/tsan -j "$jobs"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600
fi
