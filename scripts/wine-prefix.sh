#!/usr/bin/env bash
# Makes the Wine prefix that the Windows programs and their tests run in, once; prints the
# variables to export for it. Usage: eval "$(scripts/wine-prefix.sh [PREFIX])"
# Default prefix: build/wine-prefix. The settings:
# - graphics through X11 when a display is there, else the null driver, so the dialog tests run
#   without any display and screenshots run under Xvfb;
# - windows not managed by an X window manager (dialogs look and behave as on Windows);
# - SimSun, the Chinese UI font, replaced by WenQuanYi Micro Hei (Debian's fonts-wqy-microhei);
# - Wine's Marlett in the prefix's fonts, for the caption buttons.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$(realpath -m "${1:-build/wine-prefix}")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
# Wine writes Windows file names to the Unix side in the locale's character set: without a UTF-8
# locale (a CI machine often has none set) a name outside ASCII cannot be made at all.
locale_exports=""
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
    export LC_ALL=C.UTF-8
    locale_exports=" LC_ALL=C.UTF-8"
fi
# No Mono or Gecko download prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Each step chained with &&: in a function tested by `if`, set -e would not stop at a failure.
make_prefix() {
    reg() { wine reg add "$@" /f; }
    wineboot --init && wineserver -w &&
        reg 'HKCU\Software\Wine\Drivers' /v Graphics /d 'x11,null' &&
        reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N &&
        reg 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /d 'WenQuanYi Micro Hei' &&
        reg 'HKCU\Software\Wine\Fonts\Replacements' /v NSimSun /d 'WenQuanYi Micro Hei' &&
        wineserver -w
}

# Messages go to stderr: callers eval what this prints on stdout.
if [ ! -f "$prefix/.kestrova-ready" ]; then
    echo "wine-prefix.sh: making the Wine prefix $prefix (once)..." >&2
    mkdir -p "$prefix"
    if ! make_prefix </dev/null >/dev/null 2>&1; then
        # No wineserver of this prefix is left running behind a failed start.
        wineserver -k </dev/null >/dev/null 2>&1 || true
        echo "wine-prefix.sh: making the Wine prefix $prefix failed" >&2
        exit 1
    fi
    touch "$prefix/.kestrova-ready"
    echo "wine-prefix.sh: the Wine prefix is ready" >&2
fi

# The caption buttons' glyphs come from Marlett, which Debian's fonts-wine holds but this Wine does
# not find by itself: without it the close button shows a letter.
marlett=/usr/share/wine/fonts/marlett.ttf
fonts="$prefix/drive_c/windows/Fonts"
if [ -f "$marlett" ] && [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ]; then
    cp "$marlett" "$fonts/"
fi

printf 'export WINEPREFIX=%q WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES=%q%s\n' \
    "$prefix" "$WINEDLLOVERRIDES" "$locale_exports"
