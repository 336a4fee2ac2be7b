#!/usr/bin/env bash
# The Windows leg: builds the programs, the tests and the installer
# (scripts/build-windows.sh), runs the tests under wine (the window's on a
# private Xvfb), orvik-flash in a console (tests/wine/flash-console.sh), one
# end-to-end send through RtMidi's WinMM backend, the window at three display
# scales, and the installer's silent install and uninstall and its pages
# under wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build-windows"
jobs="${ORVIK_JOBS:-$(nproc)}"

steps_title="the Windows leg"
# shellcheck source=scripts/steps.sh
source "$root/scripts/steps.sh"

step "Windows: libraries (cached), programs, tests and installer"
"$root/scripts/build-windows.sh"

# Each test program is one wine process in the build folder's private wine
# prefix (tests/wine/run-exe.sh, the tests' emulator).
step "Windows: tests under wine"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

if [ -x "$root/tests/wine/winmm-send.sh" ]; then
    step "Windows: one send through WinMM to the stand-in sequencer"
    "$root/tests/wine/winmm-send.sh" "$build"
fi

step "Windows: orvik-flash in a console with code page 437, and RtMidi's warnings"
"$root/tests/wine/flash-console.sh" "$build"

step "Windows: the window sends a file through WinMM to the stand-in sequencer"
"$root/tests/wine/window-send.sh" "$build"

step "Windows: the window at 100 %, 150 % and 200 %"
"$root/tests/wine/window-scale.sh" "$build"

if [ -x "$root/packaging/windows/check-installer.sh" ]; then
    step "Windows: the installer installs and uninstalls silently"
    "$root/packaging/windows/check-installer.sh" "$build"
fi

step "Windows: the installer's pages, one screenshot each in build-windows/screenshots/installer/"
"$root/packaging/windows/check-installer-pages.sh" "$build" "$build/screenshots/installer"
