#!/usr/bin/env bash
# The benchmark: builds the Release binaries (preset linux-release) and runs bench/bench.py.
#   bench/run.sh [--scale S] [--runs N] [--dir FOLDER] [--trees ABC] [--jobs J] [--no-window]
#                [--no-memory] [--no-cancel] [--no-clash] [--no-modes | --only-modes] [--cold]
#                [--profile]
# bench/run.sh --help lists every option. Not part of scripts/test.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
(
    cd "$root"
    cmake --preset linux-release >/dev/null
    cmake --build --preset linux-release >/dev/null
)
exec python3 "$root/bench/bench.py" --build "$root/build/linux-release" "$@"
