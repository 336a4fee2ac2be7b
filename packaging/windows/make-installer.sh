#!/bin/sh
# Makes the Windows installer, BUILD/orvik-updater-VERSION-setup.exe, from a
# Windows build folder BUILD that holds orvik-updater.exe and orvik-flash.exe.
#
# Usage: packaging/windows/make-installer.sh BUILD
#
# The licence notices of the libraries built into the programs are taken
# from the copyright files of the Debian packages they come from, with the
# common licence texts those files refer to. A notice that cannot be found
# fails the run: the installer must not go out without one. Needs makensis
# (Debian package nsis), python3, and MinGW-w64's strip, windres and gcc.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
    echo "make-installer.sh: $*" >&2
    exit 1
}

[ $# -eq 1 ] || fail "usage: make-installer.sh BUILD_WINDOWS_DIR"
[ -d "$1" ] || fail "$1: no such build folder"
build=$(cd "$1" && pwd)

for tool in makensis python3 x86_64-w64-mingw32-strip x86_64-w64-mingw32-windres x86_64-w64-mingw32-gcc; do
    command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages nsis, python3, binutils-mingw-w64-x86-64, gcc-mingw-w64-x86-64)"
done

# ---------------------------------------------------------------------------
# What goes in: the version of the build, the two programs, the copyright line

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || fail "$build/CMakeCache.txt gives no CMAKE_PROJECT_VERSION: not a configured build folder"
# Windows' version fields have four numbers.
version4=$(echo "$version.0.0.0" | cut -d. -f1-4)

# The first of the places a build puts a program.
program() {
    for candidate in "$build/$1" "$build/app/$1" "$build/flash/$1"; do
        if [ -f "$candidate" ]; then
            echo "$candidate"
            return
        fi
    done
    fail "$1 is not in $build: build it first"
}
updater=$(program orvik-updater.exe)
flash=$(program orvik-flash.exe)

copyright=$(sed -n 's/^Copyright: *//p' "$root/packaging/copyright" | head -n 1)
[ -n "$copyright" ] || fail "no Copyright: line in packaging/copyright"

stage=$(mktemp -d "$build/installer-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM
mkdir "$stage/licences"

x86_64-w64-mingw32-strip -o "$stage/orvik-updater.exe" "$updater"
x86_64-w64-mingw32-strip -o "$stage/orvik-flash.exe" "$flash"
# The uninstall.exe that waits for NSIS's uninstaller; it asks for the
# administrator's rights the uninstall needs, as NSIS's does.
printf '1 24 "%s"\n' "$here/uninstall-waiter.manifest" >"$stage/uninstall-waiter.rc"
x86_64-w64-mingw32-windres -O coff "$stage/uninstall-waiter.rc" "$stage/uninstall-waiter.res"
x86_64-w64-mingw32-gcc -municode -Wall -Wextra -Werror -Os -s -static \
    -o "$stage/uninstall-waiter.exe" "$here/uninstall-waiter.c" "$stage/uninstall-waiter.res" -lbcrypt
python3 "$here/make_ico.py" "$stage/orvik-updater.ico" "$root"/ui/resources/icon-*.png
python3 "$here/make_bitmaps.py" "$root/ui/resources/cover.bmp" "$root/ui/resources/icon-128.png" \
    "$root/ui/resources/icon-48.png" "$stage/wizard.bmp" "$stage/header.bmp"

# The name of the mark a running program holds, as the programs spell it.
running_mark=$(sed -n 's/^constexpr char kRunningMarkName\[\] = "\([A-Za-z0-9]*\)";$/\1/p' \
    "$root/texts/FrontEndTexts.h")
[ -n "$running_mark" ] || fail "no kRunningMarkName in texts/FrontEndTexts.h"

# ---------------------------------------------------------------------------
# Licence notices, one file per part, in Windows' line ends

common=/usr/share/common-licenses

# Writes the text file $1 to licences/$2.txt with CRLF line ends.
put_text() {
    sed 's/\r*$/\r/' "$1" >"$stage/licences/$2.txt"
}

# Writes licences/NAME.txt from the copyright file of the first installed
# package of those given, headed by the package and its version, and adds
# the common licences it refers to; fails when none is installed.
notice() {
    name=$1
    shift
    for package in "$@"; do
        file=/usr/share/doc/$package/copyright
        [ -r "$file" ] || continue
        package_version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo unknown)
        {
            echo "$name in Orvik Updater comes from the Debian package $package, version $package_version."
            echo "Its copyright and licence notices follow. A licence referred to below as"
            echo "$common/NAME is in NAME.txt beside this file."
            echo
            cat "$file"
        } >"$stage/notice.tmp"
        put_text "$stage/notice.tmp" "$name"
        rm "$stage/notice.tmp"
        referred "$file"
        return
    done
    fail "no copyright file for $name: install one of the Debian packages $*"
}

# Copies each common licence that the file $1 names into licences/.
referred() {
    for licence in $(grep -o "$common/[A-Za-z0-9.+_-]*[A-Za-z0-9]" "$1" | sort -u); do
        base=${licence#"$common/"}
        [ -r "$licence" ] || fail "$1 refers to $licence, which is missing (Debian package base-files)"
        [ -f "$stage/licences/$base.txt" ] || put_text "$licence" "$base"
    done
}

put_text "$root/packaging/copyright" "Orvik Updater"
notice wxWidgets libwxbase3.2-1 libwxgtk3.2-1 libwxgtk3.2-dev wx-common wx3.2-headers
notice RtMidi librtmidi6 librtmidi7 librtmidi-dev
notice libpng libpng16-16 libpng16-16t64 libpng-dev
notice zlib libz-mingw-w64-dev libz-mingw-w64
notice "MinGW-w64 runtime and winpthreads" mingw-w64-x86-64-dev mingw-w64-common
notice "GCC runtime (libstdc++, libgcc)" gcc-mingw-w64-x86-64-posix-runtime gcc-mingw-w64-base
if [ -r /usr/share/doc/libcli11-dev/copyright ]; then
    notice CLI11 libcli11-dev
else
    put_text "$root/packaging/copyright-cli11" CLI11
fi
# orvik-flash's JSON, headers compiled into it.
notice "JSON for Modern C++" nlohmann-json3-dev

# The licence page shows them all, the program's own first, in one UTF-16
# text with its byte order mark, which the page reads as it is.
own="$stage/licences/Orvik Updater.txt"
# One notice under its name.
notice_section() {
    printf '==== %s\r\n\r\n' "$(basename "$1" .txt)"
    cat "$1"
    printf '\r\n'
}
{
    notice_section "$own"
    for file in "$stage"/licences/*.txt; do
        [ "$file" = "$own" ] || notice_section "$file"
    done
} >"$stage/notices.utf8"
python3 -c 'import sys; sys.stdout.buffer.write(b"\xff\xfe" + open(sys.argv[1], encoding="utf-8", newline="").read().encode("utf-16-le"))' \
    "$stage/notices.utf8" >"$stage/notices.txt"
rm "$stage/notices.utf8"

# ---------------------------------------------------------------------------
# The installer, written beside and renamed, so that it is whole or absent

out=$build/orvik-updater-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DVERSION4=$version4" "-DCOPYRIGHT=Copyright $copyright" \
    "-DSTAGE=$stage" "-DRUNNING_MARK=$running_mark" "-DOUTFILE=$out.tmp" "$here/orvik-updater.nsi"
mv -f "$out.tmp" "$out"
echo "make-installer.sh: wrote $out"
