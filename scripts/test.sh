#!/usr/bin/env bash
# Builds Kestrova and runs every test: the Linux build plain, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the Windows build (mingw-w64) under
# Wine; then makes the packages a user installs and tests them as a user would use them
# (scripts/test-packages.sh). Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows --packages

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-qt.supp"

for preset in linux linux-asan linux-tsan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

echo "== windows (under Wine)"
eval "$(scripts/wine-prefix.sh)"
# One wineserver serves every test program of the run; it is ended with the run. Wine's own
# services start with the first program and keep its output open: started here, they do not hold
# up the first test program's listing of its tests.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows

echo "== packages"
scripts/test-packages.sh
