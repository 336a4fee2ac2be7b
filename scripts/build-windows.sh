#!/usr/bin/env bash
# Cross-builds the Windows programs and their installer into build-windows/:
# orvik-updater.exe, orvik-flash.exe and orvik-updater-1.0-setup.exe, with
# Debian's MinGW-w64. Installs the Debian packages it needs (as root, or
# through sudo), builds the libraries once into a cache (scripts/windows-deps.sh),
# then the programs and the tests.
#
# Environment: ORVIK_JOBS (parallel jobs, default: the CPUs this may use).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build-windows"
jobs="${ORVIK_JOBS:-$(nproc)}"
export ORVIK_JOBS="$jobs"

# ---------------------------------------------------------------------------
# Packages
# ---------------------------------------------------------------------------
packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 nsis
          cmake make pkg-config dpkg-dev libcli11-dev nlohmann-json3-dev googletest python3 xvfb xauth)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---------------------------------------------------------------------------
# Libraries (cached), programs, tests
# ---------------------------------------------------------------------------
prefix="$("$root/scripts/windows-deps.sh" | tail -n 1)"

# CMake keeps what it found in an earlier prefix; libraries of another key
# need a fresh configuration.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "ORVIK_WINDOWS_DEPS:UNINITIALIZED=$prefix" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DORVIK_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-Wall -Wextra"
cmake --build "$build" -j "$jobs"

# ---------------------------------------------------------------------------
# Installer
# ---------------------------------------------------------------------------
if [ -x "$root/packaging/windows/make-installer.sh" ]; then
    "$root/packaging/windows/make-installer.sh" "$build"
else
    echo "No installer step (packaging/windows/make-installer.sh) in this tree: programs only." >&2
fi
