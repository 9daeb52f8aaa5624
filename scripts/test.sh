#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite through ctest.
#   scripts/test.sh                      plain build in build/
#   SANITIZE=address scripts/test.sh     ASan+UBSan build in build-address/
#   SANITIZE=thread scripts/test.sh      TSan build in build-thread/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

sanitize="${SANITIZE:-}"
build="$root/build${sanitize:+-$sanitize}"
jobs="${JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -DSANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$jobs"

# Nothing a test sends may leave this machine.
export ROS_LOCALHOST_ONLY="${ROS_LOCALHOST_ONLY:-1}"
# Debian's Fast DDS trips ASan's new/delete type check inside the library.
export ASAN_OPTIONS="${ASAN_OPTIONS:-new_delete_type_mismatch=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp}"
cd "$build"
# A test that hangs fails within minutes instead of holding the run for ctest's 25 minutes.
ctest --output-on-failure --timeout 300 -j "$jobs" "$@"
