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

# Told before anything is built: the window cannot open without a display.
if [ "$program" = kestrova ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
    { [ "$platform" = windows ] || [ -z "${QT_QPA_PLATFORM:-}" ]; }; then
    flag=""
    [ "$platform" = windows ] && flag="--windows "
    echo "run.sh: no display here; run it from a desktop session, under xvfb-run (package xvfb)," \
        "or split from the terminal with: scripts/run.sh ${flag}kestrova-split SOURCE TARGET" >&2
    exit 2
fi

if [ "$platform" = windows ]; then
    "$root/scripts/install-deps.sh" --windows
else
    "$root/scripts/install-deps.sh"
fi
# Says on stderr what takes a while (a first configure, a build), and nothing when the program is
# up to date. The tools' own output is shown only when they fail.
log="$(mktemp "${TMPDIR:-/tmp}/kestrova-run.XXXXXX")"
trap 'rm -f "$log"' EXIT
failed() {
    cat "$log" >&2
    echo "run.sh: failed: $*" >&2
    exit 1
}
# Passes the build's output into the log, and says "building" at its first step that compiles or
# links something (not at the check of the source folders that every build makes).
announce_build() {
    local line said=no
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        if [ "$said" = no ] && [[ "$line" =~ ^\[[0-9]+/[0-9]+\]\  ]] &&
            [[ "$line" != *"Re-checking globbed directories"* ]]; then
            echo "run.sh: building $program in build/$platform (a few minutes the first time)..." >&2
            said=yes
        fi
    done
}
# In a subshell: the program itself runs in the caller's folder, where its arguments are.
(
    cd "$root"
    if [ ! -f "build/$platform/CMakeCache.txt" ]; then
        echo "run.sh: configuring the $platform build in build/$platform (first run)..." >&2
    fi
    # The build's own warnings setting, kept: the preset turns warnings into errors, as
    # scripts/test.sh does, unless test.sh --no-werror turned that off; changing it would rebuild
    # everything.
    werror=()
    if cached="$(grep -m1 '^KESTROVA_WERROR:' "build/$platform/CMakeCache.txt" 2>/dev/null)"; then
        werror=(-DKESTROVA_WERROR="${cached#*=}")
    fi
    cmake --preset "$platform" "${werror[@]}" >"$log" 2>&1 ||
        failed cmake --preset "$platform" "${werror[@]}"
    : >"$log"
    cmake --build --preset "$platform" --target "$program" 2>&1 | announce_build ||
        failed cmake --build --preset "$platform" --target "$program"
)
rm -f "$log"
trap - EXIT

if [ "$platform" = windows ]; then
    # Assigned before eval: a failing wine-prefix.sh then stops here.
    wine_env="$("$root/scripts/wine-prefix.sh")"
    eval "$wine_env"
    # Wine takes Windows paths and Unix paths alike (Z: is the root of the Unix tree).
    [ "$program" = kestrova ] && exec wine "$root/build/windows/Kestrova.exe" "$@"
    exec wine "$root/build/windows/kestrova-split.exe" "$@"
fi
exec "$root/build/linux/$program" "$@"
