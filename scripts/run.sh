#!/usr/bin/env bash
# Builds Kestrova when needed and opens its window: scripts/run.sh
# The command-line front end instead: scripts/run.sh kestrova-split SOURCE TARGET
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
program=kestrova
if [ "${1:-}" = "kestrova-split" ]; then
    program=kestrova-split
    shift
fi
(
    cd "$root"
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target "$program" >/dev/null
)
if [ "$program" = kestrova ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display here; run it from a desktop session, under xvfb-run (package xvfb)," \
        "or split from the terminal with: scripts/run.sh kestrova-split SOURCE TARGET" >&2
    exit 2
fi
exec "$root/build/linux/$program" "$@"
