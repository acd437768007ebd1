#!/usr/bin/env bash
# Photographs Kestrova.exe as it opens under Wine on a virtual X server, with remembered folders in
# its settings file so the boxes show text: writes OUTPUT_FOLDER/windows-dialog.png.
#   scripts/screenshots-windows.sh [OUTPUT_FOLDER]      default build/screenshots
# KESTROVA_WINDOWS_BUILD (default build/windows, the "windows" preset) is the build folder and
# KESTROVA_WINE_PREFIX (default build/wine-prefix) the Wine prefix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
output="$(realpath -m "${1:-$root/build/screenshots}")"
build="$(realpath -m "${KESTROVA_WINDOWS_BUILD:-$root/build/windows}")"

"$root/scripts/install-deps.sh" --windows
(
    cd "$root"
    if [ ! -f "$build/build.ninja" ]; then
        cmake --preset windows -B "$build" >/dev/null
    fi
    cmake --build "$build" --target kestrova >/dev/null
)
eval "$("$root/scripts/wine-prefix.sh" "${KESTROVA_WINE_PREFIX:-$root/build/wine-prefix}")"

# The settings file as an earlier start leaves it: UTF-16LE after its byte-order mark, CR LF.
settings="$WINEPREFIX/drive_c/ProgramData/Kestrova.ini"
saved=""
if [ -f "$settings" ]; then
    saved="$(mktemp)"
    cp "$settings" "$saved"
fi
restore() {
    rm -f "$settings"
    if [ -n "$saved" ]; then mv "$saved" "$settings"; fi
}
trap restore EXIT
mkdir -p "$(dirname "$settings")"
printf '[Kestrova]\r\nsrcDirPath=C:\\照片\\2024 相册\r\ndesDirPath=D:\\备份\\拆分结果\r\n' |
    iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$settings"

mkdir -p "$output"
export KESTROVA_EXE="$build/Kestrova.exe" KESTROVA_SHOT="$output/windows-dialog.png"
# Wine picks its graphics driver when its server starts: a server already running on the prefix
# (started without a display, it uses the null driver) is ended first, so the dialog's server
# starts on the virtual display; it is ended with the photograph.
wineserver -k 2>/dev/null || true
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    set -euo pipefail
    wineserver -p0 </dev/null >/dev/null 2>&1
    wine "$KESTROVA_EXE" </dev/null >/dev/null 2>&1 &
    exe=$!
    for _ in $(seq 1 300); do
        if xwininfo -root -tree 2>/dev/null | grep -q "\"Vanterel by:Orrisdale\""; then break; fi
        sleep 0.1
    done
    # Let the dialog paint once it is mapped.
    sleep 2
    import -window root "$KESTROVA_SHOT"
    kill "$exe" 2>/dev/null || true
    wineserver -k
'
echo "screenshots-windows.sh: wrote $output/windows-dialog.png"
