#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and starting the
# updater ("run") or for building and running every test ("test"). Uses sudo
# when not run as root; does nothing when all are there.
set -euo pipefail

run_packages=(cmake make g++ pkg-config libwxgtk3.2-dev libgtk-3-dev librtmidi-dev libjack-jackd2-dev libasound2-dev libcli11-dev nlohmann-json3-dev
              jackd2 python3 scdoc dpkg-dev file)
test_packages=("${run_packages[@]}" googletest libgtest-dev xvfb xauth xdotool openbox
               python3-pyatspi at-spi2-core dbus imagemagick jq x11-utils clang libclang-rt-14-dev
               valgrind lintian desktop-file-utils appstream man-db libgtk-3-bin pipewire-jack
               g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 nsis
               linux-image-amd64 qemu-system-x86 busybox-static alsa-utils openssl)

case "${1:-}" in
    run) wanted=("${run_packages[@]}") ;;
    test) wanted=("${test_packages[@]}") ;;
    *) echo "Usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# jackd2 asks about real-time priority; the default answer is fine.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
