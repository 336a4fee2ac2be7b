#!/usr/bin/env bash
# Builds the libraries the Windows programs link statically (wxWidgets 3.2
# for MSW, RtMidi with its WinMM backend, libpng, zlib, GoogleTest) for
# x86_64-w64-mingw32 with POSIX threads, once, into a cache folder named by a
# key of everything that goes into them: the source versions, the compiler's
# version, the flags and this recipe. Prints the prefix on its last line.
#
# The sources come from Debian's archive, the same versions as the Linux
# build's packages, through a private sources list and private lists and
# cache folders: the machine's apt configuration is left as it was.
#
# A prefix is built under a temporary name and renamed into place, with
# `.complete` written last; `current` is a symlink swapped by a rename. A
# failed or interrupted build leaves no prefix that looks complete.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# ---------------------------------------------------------------------------
# Settings
# ---------------------------------------------------------------------------
host=x86_64-w64-mingw32
cc="$host-gcc-posix"
cxx="$host-g++-posix"
jobs="${ORVIK_JOBS:-$(nproc)}"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/orvik-updater/windows-deps"
opt_flags="-O2 -g0"
# The parts of wxWidgets the programs do not use, and the image formats
# whose bundled sources Debian's source package leaves out.
wx_options=(--with-msw --disable-shared --enable-unicode
            --with-libpng=sys --with-zlib=sys --without-libjpeg --without-libtiff
            --without-expat --disable-xrc --disable-richtext
            --without-opengl --disable-html --disable-htmlhelp --disable-webview
            --disable-mediactrl --without-liblzma --without-libcurl
            --disable-aui --disable-ribbon --disable-propgrid --disable-stc
            --disable-tests)
# Debian source packages of the libraries.
source_packages=(wxwidgets3.2 rtmidi libpng1.6)
apt_dir="$cache_root/apt"
# The private package lists are refreshed once a day, so a run with a warm
# cache needs no network.
lists_max_age_min=1440

# ---------------------------------------------------------------------------
# Private apt configuration: the machine's mirrors, our own lists
# ---------------------------------------------------------------------------
apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists"
             -o "Dir::Cache=$apt_dir/cache")
refresh_lists() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    # One deb-src line per deb stanza of the machine's own deb822 sources:
    # the same mirrors, suites and keys.
    awk '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && uris != "") {
                n = split(uris, u, " "); m = split(suites, s, " ")
                for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                    printf "deb-src%s %s %s %s\n", (key != "" ? " [signed-by=" key "]" : ""), u[i], s[j], comps
            }
            types = uris = suites = comps = key = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        { v = $0; sub(/^[^:]*:[ \t]*/, "", v) }
        /^Types:/ { types = v } /^URIs:/ { uris = v } /^Suites:/ { suites = v }
        /^Components:/ { comps = v } /^Signed-By:/ { key = v }
        END { flush() }
    ' /etc/apt/sources.list.d/*.sources > "$apt_dir/sources.list"
    apt-get "${apt_private[@]}" update -qq 2>&1 | grep -v 'unsandboxed as root' >&2 || true
}
# Prints the versions of source package $1 in the private lists, newest first.
source_versions() {
    apt-cache "${apt_private[@]}" showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' \
        | sort -u | while read -r v; do echo "$v"; done | {
        mapfile -t vs
        # Insertion sort by Debian's version order: a handful of entries.
        local i j t
        for ((i = 1; i < ${#vs[@]}; i++)); do
            for ((j = i; j > 0; j--)); do
                dpkg --compare-versions "${vs[j]}" gt "${vs[j-1]}" || break
                t="${vs[j]}"; vs[j]="${vs[j-1]}"; vs[j-1]="$t"
            done
        done
        printf '%s\n' "${vs[@]}"
    }
}
# Downloads the newest source of each package that the mirror really serves
# (a list can name a version the mirror's pool lacks) into $src_cache, and
# records the versions in $versions_file.
resolve_sources() {
    local p v got
    : > "$versions_file.tmp"
    for p in "${source_packages[@]}"; do
        got=""
        for v in $(source_versions "$p"); do
            if (cd "$src_cache" && apt-get "${apt_private[@]}" source -qq --download-only --only-source "$p=$v" \
                    >/dev/null 2>&1); then
                got="$v"; break
            fi
        done
        [ -n "$got" ] || { echo "No source of $p can be fetched from the archive" >&2; exit 1; }
        echo "$p=$got" >> "$versions_file.tmp"
    done
    mv "$versions_file.tmp" "$versions_file"
}
src_cache="$cache_root/sources"
versions_file="$apt_dir/versions"
mkdir -p "$src_cache"
if [ ! -f "$versions_file" ] || [ -n "$(find "$versions_file" -mmin +$lists_max_age_min)" ]; then
    refresh_lists
    resolve_sources
fi
declare -A version
while IFS== read -r p v; do version[$p]="$v"; done < "$versions_file"

# ---------------------------------------------------------------------------
# Key
# ---------------------------------------------------------------------------
key_text() {
    local p
    for p in "${source_packages[@]}"; do echo "$p=${version[$p]}"; done
    dpkg-query -W -f='${Package}=${Version}\n' googletest libz-mingw-w64-dev mingw-w64-x86-64-dev \
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime
    "$cxx" --version | head -n 1
    echo "$opt_flags ${wx_options[*]}"
    cat "${BASH_SOURCE[0]}"
}
wx_version="${version[wxwidgets3.2]}"
wx_version="${wx_version%%[+-]*}"
key="wx$wx_version-$(key_text | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"

publish_current() {
    ln -sfn "$key" "$cache_root/.current.$$"
    mv -T "$cache_root/.current.$$" "$cache_root/current"
}

if [ -f "$prefix/.complete" ]; then
    publish_current
    echo "Windows libraries are cached: $prefix" >&2
    echo "$prefix"
    exit 0
fi

# ---------------------------------------------------------------------------
# Sources
# ---------------------------------------------------------------------------
mkdir -p "$cache_root"
work="$(mktemp -d "$cache_root/.build-$key.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"       # built here, then renamed to $prefix
mkdir -p "$stage/include" "$stage/lib"
started=$SECONDS

mkdir -p "$work/src"
for p in "${source_packages[@]}"; do
    dsc="$src_cache/${p}_${version[$p]#*:}.dsc"
    [ -f "$dsc" ] || { echo "Missing $dsc: remove $versions_file to fetch again" >&2; exit 1; }
    (cd "$work/src" && dpkg-source --no-check -x "$dsc" >/dev/null)
done
src_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

# ---------------------------------------------------------------------------
# Build
# ---------------------------------------------------------------------------
export CC="$cc" CXX="$cxx" CFLAGS="$opt_flags" CXXFLAGS="$opt_flags"
export CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig"
cmake_cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
             -DCMAKE_RC_COMPILER="$host-windres" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF)

# zlib: Debian's MinGW package, copied so the prefix holds every library.
echo "zlib" >&2
cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$stage/include/"
cp /usr/$host/lib/libz.a "$stage/lib/"

echo "libpng" >&2
(cd "$(src_dir libpng1.6)" && ./configure -q --host=$host --prefix="$stage" --disable-shared --enable-static \
    && make -s -j"$jobs" && make -s install) >"$work/libpng.log" 2>&1 || { tail -n 40 "$work/libpng.log" >&2; exit 1; }

echo "RtMidi (WinMM)" >&2
cmake -S "$(src_dir rtmidi)" -B "$work/rtmidi-build" "${cmake_cross[@]}" -DRTMIDI_API_WINMM=ON \
    -DRTMIDI_BUILD_TESTING=OFF >"$work/rtmidi.log" 2>&1 \
    && cmake --build "$work/rtmidi-build" -j"$jobs" >>"$work/rtmidi.log" 2>&1 \
    && cmake --install "$work/rtmidi-build" >>"$work/rtmidi.log" 2>&1 || { tail -n 40 "$work/rtmidi.log" >&2; exit 1; }
# RtMidi's .pc leaves out the WinMM library its static archive needs.
sed -i '/^Libs:/ { / -lwinmm/! s/$/ -lwinmm/ }' "$stage/lib/pkgconfig/rtmidi.pc"

echo "GoogleTest" >&2
cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    >"$work/gtest.log" 2>&1 \
    && cmake --build "$work/gtest-build" -j"$jobs" >>"$work/gtest.log" 2>&1 \
    && cmake --install "$work/gtest-build" >>"$work/gtest.log" 2>&1 || { tail -n 40 "$work/gtest.log" >&2; exit 1; }

echo "wxWidgets (the longest part)" >&2
mkdir -p "$work/wx-build"
(cd "$work/wx-build" && "$(src_dir wxwidgets3.2)/configure" -q --host=$host --prefix="$stage" "${wx_options[@]}" \
    && make -s -j"$jobs" && make -s install) >"$work/wx.log" 2>&1 || { tail -n 60 "$work/wx.log" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Publish
# ---------------------------------------------------------------------------
# The scripts and .pc files name the folder they were built in; they must
# name the one they are published as.
grep -rlF "$stage" "$stage/bin" "$stage/lib/pkgconfig" "$stage/lib/wx" "$stage/lib/cmake" 2>/dev/null \
    | xargs -r sed -i "s|$stage|$prefix|g"
# wx-config is a symlink to a path in the build folder: made relative.
find "$stage" -type l | while read -r link; do
    target="$(readlink "$link")"
    case "$target" in
        "$stage"/*) ln -sfn "$(realpath -s --relative-to="$(dirname "$link")" "$target")" "$link" ;;
    esac
done
# libtool's archives name the build folder too, and nothing here uses them.
rm -f "$stage"/lib/*.la
key_text > "$stage/KEY"
# When another run has published the same key meanwhile, its prefix stays.
if [ ! -f "$prefix/.complete" ]; then
    # A folder left by a run that stopped between the rename and `.complete`.
    [ -e "$prefix" ] && mv -T "$prefix" "$work/incomplete"
    mv -T "$stage" "$prefix"
    date -u +%FT%TZ > "$prefix/.complete.tmp" && mv "$prefix/.complete.tmp" "$prefix/.complete"
fi
publish_current
echo "Windows libraries built in $((SECONDS - started)) s: $prefix" >&2
echo "$prefix"
