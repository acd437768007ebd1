#!/usr/bin/env bash
# Renders the main dialog to PNG files without a display (Qt's offscreen platform): as it opens
# and in the middle of a run. scripts/screenshots.sh [OUTPUT_FOLDER], default build/screenshots.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
output="${1:-$root/build/screenshots}"

"$root/scripts/install-deps.sh"
(
    cd "$root"
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target kestrova-render >/dev/null
)
mkdir -p "$output"
QT_QPA_PLATFORM=offscreen "$root/build/linux/tests/kestrova-render" "$output" 2> >(grep -v XDG_RUNTIME_DIR >&2)
echo "screenshots.sh: wrote $output/dialog-open.png and $output/dialog-running.png"
