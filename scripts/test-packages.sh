#!/usr/bin/env bash
# Makes the packages a user installs and uses them as a user would. Called by scripts/test.sh after
# the Linux and Windows test runs; fails on the first check that fails.
#   scripts/test-packages.sh [--linux] [--windows]   (both when neither is given)
# Linux: the Debian package from the linux-package preset. lintian (no error, no warning),
#   desktop-file-validate, appstreamcli validate, the manual page's options and exit statuses
#   against --help's, both ways; then installed
#   with apt-get, run (--version, the worked example, man) and removed with apt-get. As root with
#   no kestrova package installed this install is real; otherwise, or with
#   KESTROVA_PACKAGE_INSTALL=throwaway, it goes into a throwaway root with dpkg --root.
# Windows: the zip and the NSIS installer from build/windows (built here when missing). Under Wine
#   in a prefix of its own: the silent install, its Add/Remove Programs entry and Start menu
#   shortcut, the installed kestrova-split.exe on the worked example, the silent uninstall.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

linux=no
windows=no
for argument in "$@"; do
    case "$argument" in
    --linux) linux=yes ;;
    --windows) windows=yes ;;
    *)
        echo "usage: scripts/test-packages.sh [--linux] [--windows]" >&2
        exit 2
        ;;
    esac
done
if [ "$linux" = no ] && [ "$windows" = no ]; then
    linux=yes
    windows=yes
fi

deps=(--packages)
[ "$windows" = yes ] && deps+=(--windows)
scripts/install-deps.sh "${deps[@]}"

fail() {
    echo "test-packages: FAIL: $*" >&2
    exit 1
}
pass() { echo "test-packages: ok: $*"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrova-packages.XXXXXX")"
cleanups=()
cleanup() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The version the project's CMake files give, read from a configured build.
project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# The worked example: seven files whose sizes make four batch folders.
make_worked_example() {
    local source="$1" entry
    mkdir -p "$source"
    for entry in a.bin:3145728 b.bin:2097152 c.bin:1 d.bin:6291456 e.bin:1048576 f.bin:4194304 \
        g.bin:1; do
        head -c "${entry#*:}" /dev/urandom >"$source/${entry%%:*}"
    done
}

# Checks a split of the worked example: data1 (a, b), data2 (c), data3 (d), data4 (e, f, g),
# each copy equal to its source, nothing else in the target, and file.txt listing exactly that.
check_worked_example() {
    local source="$1" target="$2" what="$3" batch names name listed
    local -A expected=([data1]="a.bin b.bin" [data2]="c.bin" [data3]="d.bin"
        [data4]="e.bin f.bin g.bin")
    listed="$(cd "$target" && LC_ALL=C ls -A | tr '\n' ' ')"
    [ "$listed" = "data1 data2 data3 data4 file.txt " ] ||
        fail "$what: the target holds '$listed', not data1 to data4 and file.txt"
    for batch in data1 data2 data3 data4; do
        names="$(cd "$target/$batch" && LC_ALL=C ls -A | tr '\n' ' ')"
        [ "$names" = "${expected[$batch]} " ] ||
            fail "$what: $batch holds '$names', not '${expected[$batch]}'"
        for name in ${expected[$batch]}; do
            cmp -s "$source/$name" "$target/$batch/$name" ||
                fail "$what: $batch/$name differs from its source"
        done
    done
    {
        printf '\xff\xfe'
        for batch in data1 data2 data3 data4; do
            printf '%s\r\n' "$batch" ${expected[$batch]}
            printf '\r\n\r\n'
        done | iconv -f UTF-8 -t UTF-16LE
    } >"$work/expected-file.txt"
    cmp -s "$work/expected-file.txt" "$target/file.txt" ||
        fail "$what: file.txt does not list the four batch folders as they are"
    pass "$what: the worked example split into data1 (a, b), data2 (c), data3 (d), data4 (e, f, g)"
}

# The options and exit statuses that `kestrova-split --help` names must all be in the manual
# page, and each option and exit status the page names must be one the program has: an option it
# takes, a status its --help names.
check_manual_page() {
    local page="$1" program="$2" help text options statuses option status tags
    local help_options help_statuses page_statuses
    help="$("$program" --help)"
    text="$(LC_ALL=C.UTF-8 MANWIDTH=100 man -E ascii -l "$page" 2>/dev/null)"
    options="$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")"
    statuses="$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text")"
    # An option's own entry starts with its name at the section's indent ("       --jobs N"), its
    # text indented further below it; a mention in another option's text does not count.
    tags="$(awk 'previous ~ /^       -/ && /^              / { print previous }
        { previous = $0 }' <<<"$options")"
    help_options="$(grep -E '^ +-' <<<"$help" | grep -oE -- '(^| )--?[a-z][a-z-]*' | tr -d ' ')"
    help_statuses="$(sed -n '/^Exit status:/,$p' <<<"$help" | grep -oE '^ +[0-9]+ ' | tr -d ' ')"
    page_statuses="$(grep -oE '^ +[0-9]+ +[A-Z]' <<<"$statuses" | grep -oE '[0-9]+')"
    # A --help or a page whose form these readings no longer fit would pass unchecked.
    [ "$(wc -w <<<"$help_options")" -ge 10 ] ||
        fail "read only these options from kestrova-split --help: $help_options"
    [ "$(wc -w <<<"$help_statuses")" -ge 3 ] ||
        fail "read only these exit statuses from kestrova-split --help: $help_statuses"
    [ "$(wc -w <<<"$page_statuses")" -ge 3 ] ||
        fail "read only these exit statuses from the manual page: $page_statuses"
    for option in $help_options; do
        grep -qE -- "(^| )$option([ ,|]|$)" <<<"$tags" ||
            fail "the manual page has no entry for the option $option, which --help names"
    done
    for status in $help_statuses; do
        grep -qxF "$status" <<<"$page_statuses" ||
            fail "the manual page lists no exit status $status, which --help names"
    done
    for status in $page_statuses; do
        grep -qxF "$status" <<<"$help_statuses" ||
            fail "the manual page lists exit status $status, which --help does not name"
    done
    # The program takes an option when it goes on to --help after it, given a value where the
    # page shows one ("--jobs N").
    for option in $(grep -oE -- '(^| )--?[a-z][a-z-]*' <<<"$tags"); do
        local value=()
        grep -qE -- "(^| )$option [A-Z]+( |$)" <<<"$tags" && value=(1)
        "$program" "$option" "${value[@]}" --help >/dev/null ||
            fail "kestrova-split does not take $option, which the manual page names"
    done
    pass "the manual page names every option and exit status of --help, and no other"
}

# ---------------------------------------------------------------------------------------------
test_debian_package() {
    echo "== the Debian package"
    cmake --preset linux-package >/dev/null
    cmake --build --preset linux-package --target package
    local build="$root/build/linux-package" version deb unpacked depends path
    version="$(project_version "$build")"
    deb="$build/packages/kestrova_${version}_amd64.deb"
    [ -f "$deb" ] || fail "cpack made no $deb"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
        fail "the package's version is not the project's $version"

    unpacked="$work/deb"
    dpkg-deb -x "$deb" "$unpacked"
    for path in usr/bin/kestrova usr/bin/kestrova-split usr/share/applications/kestrova.desktop \
        usr/share/metainfo/io.github.kestrova.Kestrova.metainfo.xml \
        usr/share/man/man1/kestrova.1.gz usr/share/man/man1/kestrova-split.1.gz \
        usr/share/doc/kestrova/copyright usr/share/doc/kestrova/changelog.gz \
        usr/share/bash-completion/completions/kestrova-split \
        usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/kestrova.png; do
        [ -f "$unpacked/$path" ] || fail "the package holds no /$path"
    done
    pass "the package holds both programs, the desktop entry, the icons, the metainfo, the manual pages, the bash completion"
    cmp -s "$unpacked/usr/share/bash-completion/completions/kestrova-split" \
        packaging/bash-completion/kestrova-split ||
        fail "the package's bash completion is not packaging/bash-completion/kestrova-split"

    depends="$(dpkg-deb -f "$deb" Depends)"
    for path in libqt6widgets6 libstdc++6 qt6-qpa-plugins fonts-wqy-microhei; do
        tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$path" ||
            fail "the package does not depend on $path: $depends"
    done
    pass "dependencies: $depends"

    # Warnings fail the check as errors do: a warning that is kept is suppressed here by name and
    # listed with its reason in packaging/README.md.
    lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
        fail "lintian"
    pass "lintian reports no error and no warning"
    desktop-file-validate "$unpacked/usr/share/applications/kestrova.desktop" ||
        fail "desktop-file-validate"
    pass "desktop-file-validate"
    appstreamcli validate --no-net "$unpacked/usr/share/metainfo/io.github.kestrova.Kestrova.metainfo.xml" ||
        fail "appstreamcli validate"
    appstreamcli validate-tree --no-net "$unpacked" >/dev/null || fail "appstreamcli validate-tree"
    grep -q "<release version=\"$version\"" \
        "$unpacked/usr/share/metainfo/io.github.kestrova.Kestrova.metainfo.xml" ||
        fail "the metainfo's release is not $version"
    pass "appstreamcli validate, with the desktop entry beside it"
    check_manual_page "$unpacked/usr/share/man/man1/kestrova-split.1.gz" \
        "$unpacked/usr/bin/kestrova-split"

    local mode=real
    if [ "${KESTROVA_PACKAGE_INSTALL:-}" = throwaway ]; then
        mode=throwaway
        echo "test-packages: installing into a throwaway root, as KESTROVA_PACKAGE_INSTALL asks"
    elif [ "$(id -u)" -ne 0 ]; then
        mode=throwaway
        echo "test-packages: not root: installing into a throwaway root instead of the system"
    elif dpkg-query -W -f='${db:Status-Status}' kestrova 2>/dev/null | grep -q '^installed$'; then
        mode=throwaway
        echo "test-packages: a kestrova package is installed already and stays: installing into" \
            "a throwaway root instead"
    fi
    if [ "$mode" = real ]; then
        install_for_real "$deb" "$version"
    else
        install_throwaway "$deb" "$version"
    fi
}

install_for_real() {
    local deb="$1" version="$2" apt_options=(-y -q -o DPkg::Lock::Timeout=600) files path
    # Two test runs on one machine would install and remove the same package under each other.
    exec 9>"${TMPDIR:-/tmp}/kestrova-package-test.lock"
    flock 9
    # Slim container images keep manual pages out of every package (dpkg path-exclude); the page
    # is let in for this package, so that man finds it as on a desktop system.
    if grep -qsE '^path-exclude[= ]+/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
        echo "test-packages: dpkg here leaves out manual pages; letting kestrova's in"
        apt_options+=(-o "DPkg::Options::=--path-include=/usr/share/man/man1/kestrova*")
    fi
    echo "test-packages: apt-get install ./$(basename "$deb") in $(dirname "$deb")"
    cleanups+=("DEBIAN_FRONTEND=noninteractive apt-get remove ${apt_options[*]} kestrova </dev/null >/dev/null 2>&1")
    (cd "$(dirname "$deb")" &&
        DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "./$(basename "$deb")" \
            </dev/null) || fail "apt-get install ./$(basename "$deb")"
    [ "$(dpkg-query -W -f='${db:Status-Status} ${Version}' kestrova)" = "installed $version" ] ||
        fail "dpkg does not list kestrova $version as installed"

    [ "$(command -v kestrova-split)" = /usr/bin/kestrova-split ] ||
        fail "kestrova-split on the PATH is $(command -v kestrova-split), not /usr/bin/kestrova-split"
    [ "$(kestrova-split --version)" = "kestrova-split $version" ] ||
        fail "the installed kestrova-split --version says '$(kestrova-split --version)'"
    pass "installed: kestrova-split --version says $version"
    # Every library the window program needs is there once its dependencies are installed.
    if ldd /usr/bin/kestrova | grep -q 'not found'; then
        fail "libraries of /usr/bin/kestrova are missing: $(ldd /usr/bin/kestrova | grep 'not found')"
    fi
    [ "$(command -v "$(sed -n 's/^Exec=//p' /usr/share/applications/kestrova.desktop)")" = \
        /usr/bin/kestrova ] || fail "the desktop entry's Exec does not start /usr/bin/kestrova"
    pass "installed: the desktop entry starts /usr/bin/kestrova, whose libraries are all there"

    make_worked_example "$work/example"
    mkdir "$work/example-target"
    kestrova-split "$work/example" "$work/example-target" || fail "installed kestrova-split"
    check_worked_example "$work/example" "$work/example-target" "installed kestrova-split"

    [ "$(man -w kestrova-split)" = /usr/share/man/man1/kestrova-split.1.gz ] ||
        fail "man does not find the page kestrova-split"
    man kestrova-split 2>/dev/null | grep -q 'EXIT STATUS' || fail "man kestrova-split shows no page"
    [ "$(man -w kestrova)" = /usr/share/man/man1/kestrova.1.gz ] || fail "man does not find kestrova"
    pass "installed: man kestrova-split and man kestrova find their pages"

    # bash-completion finds the completion where the package put it, as an interactive shell does
    # the first time kestrova-split is completed.
    [ "$(bash -c '. /usr/share/bash-completion/bash_completion && _completion_loader kestrova-split
        complete -p kestrova-split')" = "complete -F _kestrova_split kestrova-split" ] ||
        fail "bash-completion does not load the installed completion of kestrova-split"
    pass "installed: bash-completion loads the completion of kestrova-split"

    files="$(dpkg-query -L kestrova)"
    DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_options[@]}" kestrova </dev/null ||
        fail "apt-get remove kestrova"
    unset 'cleanups[-1]'
    if dpkg-query -W -f='${db:Status-Status}' kestrova 2>/dev/null | grep -qv '^not-installed$'; then
        fail "kestrova is still known to dpkg after apt-get remove"
    fi
    while IFS= read -r path; do
        case "$path" in
        /usr/bin/* | /usr/share/doc/kestrova* | */kestrova* | */io.github.kestrova.*)
            [ ! -e "$path" ] || fail "$path is still there after apt-get remove"
            ;;
        esac
    done <<<"$files"
    flock -u 9
    pass "apt-get remove took every file of the package away"
}

install_throwaway() {
    local deb="$1" version="$2" target="$work/root" as_root=() dpkg_options path
    if [ "$(id -u)" -ne 0 ]; then
        command -v fakeroot >/dev/null || fail "not root and no fakeroot: cannot install anywhere"
        as_root=(fakeroot)
    fi
    mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
    touch "$target/var/lib/dpkg/status"
    # The throwaway root has no other packages: the dependencies are the real system's concern.
    dpkg_options=(--root="$target" --force-not-root --force-depends --force-bad-path)
    # The dependencies it forces past are listed at length: kept for a failure.
    "${as_root[@]}" dpkg "${dpkg_options[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 ||
        fail "dpkg --root --install: $(cat "$work/dpkg.log")"
    [ "$(dpkg-query --root="$target" -W -f='${db:Status-Status} ${Version}' kestrova)" = \
        "installed $version" ] || fail "dpkg does not list kestrova $version in the throwaway root"
    [ "$("$target/usr/bin/kestrova-split" --version)" = "kestrova-split $version" ] ||
        fail "the installed kestrova-split --version is not $version"
    pass "installed in $target: kestrova-split --version says $version"
    make_worked_example "$work/example"
    mkdir "$work/example-target"
    "$target/usr/bin/kestrova-split" "$work/example" "$work/example-target" ||
        fail "installed kestrova-split"
    check_worked_example "$work/example" "$work/example-target" "installed kestrova-split"
    [ "$(man -M "$target/usr/share/man" -w kestrova-split)" = \
        "$target/usr/share/man/man1/kestrova-split.1.gz" ] ||
        fail "man does not find the page kestrova-split"
    pass "installed: man finds the page kestrova-split"
    "${as_root[@]}" dpkg "${dpkg_options[@]}" --remove kestrova >/dev/null || fail "dpkg --remove"
    path="$(find "$target" -path "$target/var" -prune -o ! -type d -print | head -1)"
    [ -z "$path" ] || fail "$path is still there after dpkg --remove"
    pass "dpkg --remove took every file of the package away"
}

# ---------------------------------------------------------------------------------------------
test_windows_packages() {
    echo "== the Windows zip and installer"
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target package
    local build="$root/build/windows" version zip setup listing entry
    version="$(project_version "$build")"
    zip="$build/packages/Kestrova-$version-win64.zip"
    setup="$build/packages/Kestrova-$version-setup.exe"
    [ -f "$zip" ] || fail "cpack made no $zip"
    [ -f "$setup" ] || fail "cpack made no $setup"

    listing="$(cd "$work" && cmake -E tar tf "$zip")"
    for entry in Kestrova.exe kestrova-split.exe README.txt; do
        grep -qx "Kestrova-$version-win64/$entry" <<<"$listing" ||
            fail "the zip holds no Kestrova-$version-win64/$entry"
    done
    pass "the zip holds Kestrova.exe, kestrova-split.exe and README.txt"

    # A Windows of its own, so the installer meets a clean system and whatever it leaves behind
    # shows; its wineserver is ended with this script.
    local prefix="$root/build/wine-prefix-packages"
    rm -rf "$prefix"
    eval "$(scripts/wine-prefix.sh "$prefix")"
    # Shortcuts stay in the prefix: no menu entries for the desktop this runs on.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    cleanups+=("WINEPREFIX='$prefix' wineserver -k </dev/null >/dev/null 2>&1")
    local drive_c="$prefix/drive_c"

    (cd "$work" && cmake -E tar xf "$zip")
    [ "$(wine "$work/Kestrova-$version-win64/kestrova-split.exe" --version </dev/null | tr -d '\r')" = \
        "kestrova-split $version" ] || fail "kestrova-split.exe from the zip does not say $version"
    pass "kestrova-split.exe runs from the unpacked zip and says $version"

    # The user's remembered folders, which the uninstaller must leave alone.
    local settings="$drive_c/ProgramData/Kestrova.ini"
    mkdir -p "$(dirname "$settings")"
    printf '[Folders]\r\nSource=C:\\photos\r\nTarget=D:\\batches\r\n' >"$settings"
    cp "$settings" "$work/settings-before"

    wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer (/S) failed"
    wineserver -w
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrova' uninstall
    local install_dir programs
    registry_value() {
        wine reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' |
            sed -n "s/^ *$1 *REG_SZ *//p"
    }
    [ "$(registry_value DisplayName)" = Kestrova ] ||
        fail "no Add/Remove Programs entry named Kestrova"
    [ "$(registry_value DisplayVersion)" = "$version" ] ||
        fail "the Add/Remove Programs entry's version is not $version"
    uninstall="$(registry_value UninstallString)"
    uninstall="${uninstall//\"/}"
    install_dir="${uninstall%\\*}"
    [ "$install_dir" = 'C:\Program Files\Kestrova' ] ||
        fail "installed into '$install_dir', not C:\\Program Files\\Kestrova"
    programs="$drive_c/Program Files/Kestrova"
    for entry in Kestrova.exe kestrova-split.exe Uninstall.exe; do
        [ -f "$programs/$entry" ] || fail "$install_dir\\$entry is missing"
    done
    pass "installed into $install_dir, registered in Add/Remove Programs with $uninstall"

    local menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrova"
    [ -f "$menu/Kestrova.lnk" ] || fail "no Start menu shortcut Kestrova"
    grep -aq 'Program Files\\Kestrova\\Kestrova.exe' "$menu/Kestrova.lnk" ||
        fail "the Start menu shortcut does not lead to $install_dir\\Kestrova.exe"
    pass "Start menu shortcut Kestrova to $install_dir\\Kestrova.exe"

    make_worked_example "$work/windows-example"
    mkdir "$work/windows-example-target"
    wine "$install_dir\\kestrova-split.exe" "$(winepath -w "$work/windows-example")" \
        "$(winepath -w "$work/windows-example-target")" </dev/null >/dev/null ||
        fail "the installed kestrova-split.exe"
    check_worked_example "$work/windows-example" "$work/windows-example-target" \
        "installed kestrova-split.exe"

    # The uninstaller copies itself away and ends at once; the copy does the work.
    wine "$uninstall" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller (/S) failed"
    wineserver -w
    for entry in Kestrova.exe kestrova-split.exe README.txt Uninstall.exe; do
        [ ! -e "$programs/$entry" ] || fail "$install_dir\\$entry is still there after uninstalling"
    done
    [ ! -e "$programs" ] || fail "$install_dir is still there after uninstalling"
    [ ! -e "$menu" ] || fail "the Start menu folder Kestrova is still there after uninstalling"
    [ -z "$(registry_value UninstallString)" ] ||
        fail "the Add/Remove Programs entry is still there after uninstalling"
    cmp -s "$work/settings-before" "$settings" ||
        fail "uninstalling changed or removed C:\\ProgramData\\Kestrova.ini"
    pass "the silent uninstall removed the programs, the shortcut and the entry, and kept Kestrova.ini"
}

[ "$linux" = yes ] && test_debian_package
[ "$windows" = yes ] && test_windows_packages
echo "test-packages: every package check passed"
