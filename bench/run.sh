#!/usr/bin/env bash
# The benchmark: builds the Release binaries (preset linux-release) and runs bench/bench.py.
#   bench/run.sh [--scale S] [--runs N] [--dir FOLDER] [--trees ABC] [--jobs J]
#                [--compare-jobs N,N] [--load N] [--load-session own|shared] [--cow FS,FS]
#                [--no-window] [--no-memory] [--no-cancel] [--no-clash]
#                [--no-modes | --only-modes] [--no-cold] [--profile]
# bench/run.sh --help lists every option. Not part of scripts/test.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
# The benchmark's own tools, not the tests': mkfs.btrfs and mkfs.xfs make the copy-on-write file
# systems, strace counts system calls (--profile), GNU time reads peak memory.
missing=()
for pair in btrfs-progs:mkfs.btrfs xfsprogs:mkfs.xfs strace:strace time:/usr/bin/time; do
    command -v "${pair#*:}" >/dev/null 2>&1 || missing+=("${pair%%:*}")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
(
    cd "$root"
    cmake --preset linux-release >/dev/null
    cmake --build --preset linux-release >/dev/null
)
exec python3 "$root/bench/bench.py" --build "$root/build/linux-release" "$@"
