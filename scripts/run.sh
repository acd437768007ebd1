#!/usr/bin/env bash
# Builds Kestrova when needed and opens its window: scripts/run.sh
# The command-line front end instead: scripts/run.sh kestrova-split SOURCE TARGET
# The Windows build under Wine: scripts/run.sh --windows [kestrova-split SOURCE TARGET]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

platform=linux
if [ "${1:-}" = "--windows" ]; then
    platform=windows
    shift
fi
program=kestrova
if [ "${1:-}" = "kestrova-split" ]; then
    program=kestrova-split
    shift
fi

if [ "$platform" = windows ]; then
    "$root/scripts/install-deps.sh" --windows
else
    "$root/scripts/install-deps.sh"
fi
(
    cd "$root"
    cmake --preset "$platform" >/dev/null
    cmake --build --preset "$platform" --target "$program" >/dev/null
)

if [ "$program" = kestrova ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
    { [ "$platform" = windows ] || [ -z "${QT_QPA_PLATFORM:-}" ]; }; then
    flag=""
    [ "$platform" = windows ] && flag="--windows "
    echo "run.sh: no display here; run it from a desktop session, under xvfb-run (package xvfb)," \
        "or split from the terminal with: scripts/run.sh ${flag}kestrova-split SOURCE TARGET" >&2
    exit 2
fi

if [ "$platform" = windows ]; then
    eval "$("$root/scripts/wine-prefix.sh")"
    # Wine takes Windows paths and Unix paths alike (Z: is the root of the Unix tree).
    [ "$program" = kestrova ] && exec wine "$root/build/windows/Kestrova.exe" "$@"
    exec wine "$root/build/windows/kestrova-split.exe" "$@"
fi
exec "$root/build/linux/$program" "$@"
