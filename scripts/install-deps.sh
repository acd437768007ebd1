#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kestrova need, only those missing,
# without prompting; as root directly, otherwise through sudo.
#   scripts/install-deps.sh            the Linux build and its tests
#   scripts/install-deps.sh --windows  also the Windows build (mingw-w64) and Wine for its tests
#   scripts/install-deps.sh --packages also what makes and checks the packages a user installs
# The flags combine.
set -euo pipefail

# exfatprogs, exfat-fuse and fuse3 mount the case-insensitive file system some tests need;
# nlohmann-json3-dev is the JSON library kestrova-split --json writes with (and its tests read
# with); libxcb1-dev lets the window ask the X server whether it answers before Qt starts. The
# window's test on a real desktop: a virtual X server (xvfb), a window manager (openbox), input as
# a user gives it (xdotool), what the window manager says of its windows (xprop, in x11-utils),
# and the screen readers' bus to read the window with (dbus, at-spi2-core, python3-pyatspi). The
# tools the options are checked against: rsync for --exclude and --include, an ISO maker for the
# disc image a batch folder must fit with a disc limit (genisoimage, which writes UDF as well),
# bash-completion's helpers to load kestrova-split's completion with, and mkfs.btrfs (btrfs-progs)
# for a btrfs in an image file, inside which copies clone.
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev qt6-base-dev qt6-qpa-plugins fonts-wqy-microhei
          exfatprogs exfat-fuse fuse3 nlohmann-json3-dev
          libxcb1-dev xvfb xauth x11-utils openbox xdotool dbus at-spi2-core python3-pyatspi
          rsync genisoimage bash-completion btrfs-progs)
for flag in "$@"; do
    case "$flag" in
    --windows)
        # The 64-bit cross compiler with POSIX threads, GoogleTest's sources to build with it, Wine
        # to run the programs, its fonts, a virtual X server for screenshots, xwininfo to see the
        # window arrive and ImageMagick's import to photograph it.
        packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 xvfb
                   xauth x11-utils fonts-wine imagemagick)
        ;;
    --packages)
        # CPack's Debian package needs dpkg-shlibdeps (dpkg-dev) and file; the Windows installer
        # needs makensis (nsis). The checks: lintian, desktop-file-validate, appstreamcli, man,
        # and fakeroot for the throwaway install when not root.
        packages+=(dpkg-dev file nsis lintian desktop-file-utils appstream man-db fakeroot)
        ;;
    *)
        echo "usage: scripts/install-deps.sh [--windows] [--packages]" >&2
        exit 2
        ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: these packages are missing and neither root nor sudo is at hand: ${missing[*]}" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
