#!/usr/bin/env bash
# Builds Kestrova and runs every test: the Linux build plain, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the Windows build (mingw-w64) under
# Wine; then makes the packages a user installs and tests them as a user would use them
# (scripts/test-packages.sh). Every build treats warnings as errors. Fails when any test fails.
# Options narrow the run for a developer's loop; scripts/test.sh --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
usage: scripts/test.sh [--linux] [--preset NAME]... [--filter REGEX] [--no-werror]

Without options: every test preset (linux, linux-asan, linux-tsan, windows), then the packages
(scripts/test-packages.sh). That is what CI runs.

  --linux          only the Linux presets: linux, linux-asan and linux-tsan
  --preset NAME    only this preset: linux, linux-asan, linux-tsan or windows; may be repeated
  --filter REGEX   run only the tests whose names match REGEX (ctest -R REGEX)
  --no-werror      leave warnings as warnings (by default every build has
                   KESTROVA_WERROR=ON: a warning fails it)
  -h, --help       show this help

The packages step runs only in the full run: with --linux, --preset or --filter it is left out
(scripts/test-packages.sh runs it on its own).
EOF
}

all_presets=(linux linux-asan linux-tsan windows)
presets=()
filter=""
werror=ON
narrowed=no
while [ $# -gt 0 ]; do
    case "$1" in
    --linux)
        presets+=(linux linux-asan linux-tsan)
        narrowed=yes
        ;;
    --preset | --preset=*)
        if [ "$1" = --preset ]; then
            [ $# -ge 2 ] || { echo "test.sh: --preset needs a name" >&2; exit 2; }
            name="$2"
            shift
        else
            name="${1#--preset=}"
        fi
        case " ${all_presets[*]} " in
        *" $name "*) ;;
        *)
            echo "test.sh: no test preset '$name'; the test presets are: ${all_presets[*]}" >&2
            exit 2
            ;;
        esac
        presets+=("$name")
        narrowed=yes
        ;;
    --filter | --filter=*)
        if [ "$1" = --filter ]; then
            [ $# -ge 2 ] || { echo "test.sh: --filter needs a regular expression" >&2; exit 2; }
            filter="$2"
            shift
        else
            filter="${1#--filter=}"
        fi
        narrowed=yes
        ;;
    --no-werror) werror=OFF ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "test.sh: unknown option '$1'" >&2
        usage >&2
        exit 2
        ;;
    esac
    shift
done
[ ${#presets[@]} -eq 0 ] && presets=("${all_presets[@]}")

# Whether a preset was chosen; the presets run in the usual order, each once.
wanted() {
    local p
    for p in "${presets[@]}"; do [ "$p" = "$1" ] && return 0; done
    return 1
}
run_packages=yes
[ "$narrowed" = yes ] && run_packages=no

deps=()
wanted windows && deps+=(--windows)
[ "$run_packages" = yes ] && deps+=(--packages)
scripts/install-deps.sh "${deps[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-qt.supp"

ctest_filter=()
[ -n "$filter" ] && ctest_filter=(-R "$filter")

# Configures (warnings as errors unless --no-werror; the presets have them on too, so that
# scripts/run.sh builds into the same build without a rebuild), builds and tests one preset.
build_and_test() {
    cmake --preset "$1" -DKESTROVA_WERROR="$werror" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" "${ctest_filter[@]}"
}

for preset in linux linux-asan linux-tsan; do
    wanted "$preset" || continue
    echo "== $preset"
    build_and_test "$preset"
done

if wanted windows; then
    echo "== windows (under Wine)"
    # Assigned before eval: a failing wine-prefix.sh then stops the run.
    wine_env="$(scripts/wine-prefix.sh)"
    eval "$wine_env"
    # One wineserver serves every test program of the run. The trap that ends it is set before it
    # starts, so it ends on every way out: a failing start, a failing test, an interrupt.
    stop_wineserver() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
    trap stop_wineserver EXIT
    # Wine's own services start with the first program and keep its output open: started here,
    # they do not hold up the first test program's listing of its tests.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    build_and_test windows
    stop_wineserver
    trap - EXIT
fi

if [ "$run_packages" = yes ]; then
    echo "== packages"
    scripts/test-packages.sh
fi
