#!/usr/bin/env bash
# Builds kestrova-split when needed and runs it: scripts/run.sh SOURCE TARGET.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
(
    cd "$root"
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target kestrova-split >/dev/null
)
exec "$root/build/linux/kestrova-split" "$@"
