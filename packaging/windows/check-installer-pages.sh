#!/usr/bin/env bash
# Goes through the Windows installer's pages under wine as a person would,
# on a private Xvfb display, in a fresh private wine prefix, and saves a
# screenshot of each in SHOTS (look at them):
#   1. the refusal while orvik-flash.exe runs ("... is running. Close it,
#      then press Retry."), answered with Retry once it has ended;
#   2. the licence notices, 3. the folder, 4. the finish page with its
#      "Run Orvik Updater" box, each answered with Enter;
#   5. the program the finish page started (its window, "Orvik Updater v.VERSION");
# then uninstall.exe, started as from Add/Remove Programs:
#   6. its refusal while that program runs, answered first with Cancel
#      (status 2, nothing removed), then, started again, with Retry once the
#      program has closed;
#   7. its confirmation and 8. its end, each answered with Enter;
# and when uninstall.exe has returned, with status 0, the program's folder,
# the Start-menu entry, the uninstall entry and the port locks' folder are
# gone. Fails when a page does not come, when Finish does not start the
# program, or when the uninstall returns before it is done.
#
# Usage: packaging/windows/check-installer-pages.sh BUILD SHOTS
# Environment: ORVIK_WINE_TIMEOUT (seconds a page may take to come, default
# 120). Needs Xvfb, xdotool and ImageMagick's import.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
    echo "check-installer-pages.sh: FAIL: $*" >&2
    exit 1
}
ok() {
    echo "check-installer-pages.sh: ok: $*"
}

[[ $# -eq 2 ]] || fail "usage: check-installer-pages.sh BUILD_WINDOWS_DIR SHOTS_DIR"
build=$(cd "$1" && pwd)
mkdir -p "$2"
shots=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/orvik-updater-$version-setup.exe
[[ -f $installer ]] || fail "$installer is missing: run packaging/windows/make-installer.sh first"
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
limit=${ORVIK_WINE_TIMEOUT:-120}

# The display and the prefix are ours alone.
if [[ -z ${ORVIK_PAGES_ON_DISPLAY:-} ]]; then
    exec env ORVIK_PAGES_ON_DISPLAY=1 "$root/tests/with-xvfb.sh" "$0" "$@"
fi
prefix=$(mktemp -d "$build/wine-installer-pages.XXXXXX")
export WINEPREFIX=$prefix/wine WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME=$prefix/xdg-data XDG_CONFIG_HOME=$prefix/xdg-config
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
timeout -k 10 "$limit" wine wineboot -i >/dev/null 2>&1 || fail "wineboot could not make a prefix"
wineserver -w

# Waits for a window whose title matches $1; prints its id.
window_named() {
    local id
    for _ in $(seq "$limit"); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return
        fi
        sleep 1
    done
    timeout 60 import -window root "$shots/no-window.png" || true
    fail "no window \"$1\" after $limit s (the screen: $shots/no-window.png)"
}

# Saves the screen as SHOTS/$1.png, once what it draws has settled. (The
# screen, not a window: import waits for a click when its window has gone.)
shot() {
    sleep 2
    timeout 60 import -window root "$shots/$1.png" || fail "no screenshot of $1"
    ok "$1: $shots/$1.png"
}

# Presses key $2 in window $1 as the keyboard would.
press() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key "$2"
}

# Waits until window $1 has gone.
gone() {
    for _ in $(seq "$limit"); do
        xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
        sleep 1
    done
    fail "window $1 still there after $limit s"
}

# ---------------------------------------------------------------------------
# 1. A running program first

printf '\360\001\367' >"$prefix/plain.syx"
wine "$build/flash/orvik-flash.exe" send "Z:$(echo "$prefix/plain.syx" | tr / '\\')" \
    --port "No Such Port" --wait 20 </dev/null >/dev/null 2>"$prefix/running.err" &
running=$!
until grep -qs "^Waiting up to" "$prefix/running.err"; do sleep 1; done
wine "$installer" </dev/null >/dev/null 2>&1 &
setup=$!
box=$(window_named "^Orvik Updater .*Setup$")
shot 1-running-refused
# Retry once the program has ended goes on to the first page.
wait "$running" || true
press "$box" Return
gone "$box"

# ---------------------------------------------------------------------------
# 2-4. The pages

page=$(window_named "^Orvik Updater .*Setup")
shot 2-licence
press "$page" Return
shot 3-folder
press "$page" Return
# The files are copied; the finish page comes.
for _ in $(seq "$limit"); do
    [[ -f "$WINEPREFIX/drive_c/Program Files/Orvik Updater/uninstall.exe" ]] && break
    sleep 1
done
sleep 3
shot 4-finish
press "$page" Return
wait "$setup" || fail "the installer ended with status $?"

# ---------------------------------------------------------------------------
# 5. Finish with the box ticked starts the program

program=$(window_named "^Orvik Updater v\.")
shot 5-program-started
ok "Finish started Orvik Updater"

# ---------------------------------------------------------------------------
# 6-8. Uninstalling, with its pages, while the program still runs

install_dir="$WINEPREFIX/drive_c/Program Files/Orvik Updater"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvik Updater.lnk"
locks=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)/orvik-updater
mkdir -p "$locks"
echo >"$locks/port-lock"
start_uninstall() {
    wine "C:\\Program Files\\Orvik Updater\\uninstall.exe" </dev/null >/dev/null 2>&1 &
    uninstall=$!
}
start_uninstall
box=$(window_named "^Orvik Updater .*Uninstall$")
shot 6-uninstall-refused
press "$box" Escape
status=0
wait "$uninstall" || status=$?
[[ $status -eq 2 ]] || fail "uninstall.exe refused while the program ran ended with status $status, not 2"
for file in orvik-updater.exe orvik-flash.exe uninstall.exe uninstall-core.exe; do
    [[ -s "$install_dir/$file" ]] || fail "the refused uninstall removed $file"
done
[[ -e $shortcut && -e $locks ]] || fail "the refused uninstall removed the Start-menu entry or the port locks' folder"
ok "uninstall.exe refused while the program ran: status 2, nothing removed"

start_uninstall
box=$(window_named "^Orvik Updater .*Uninstall$")
# Closed as its window's close box would (WM_CLOSE), the program ends.
timeout -k 10 "$limit" wine taskkill /im orvik-updater.exe </dev/null >/dev/null 2>&1 ||
    fail "taskkill could not close Orvik Updater"
gone "$program"
press "$box" Return
gone "$box"
page=$(window_named "^Orvik Updater .*Uninstall")
shot 7-uninstall-confirm
press "$page" Return
for _ in $(seq "$limit"); do
    [[ -e "$install_dir/orvik-updater.exe" ]] || break
    sleep 1
done
sleep 3
shot 8-uninstall-done
press "$page" Return
status=0
wait "$uninstall" || status=$?
[[ $status -eq 0 ]] || fail "uninstall.exe ended with status $status"
# Right when it has returned, before any of wine's processes is waited for.
[[ ! -e $install_dir ]] || fail "uninstall.exe returned before Program Files\\Orvik Updater was gone: $(ls -A "$install_dir" | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "uninstall.exe returned before the Start-menu entry was gone"
[[ ! -e $locks ]] || fail "uninstall.exe returned before the port locks' folder was gone"
if timeout -k 10 "$limit" wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Updater" \
    </dev/null >/dev/null 2>&1; then
    fail "uninstall.exe returned before the uninstall entry was gone"
fi
ok "uninstall.exe with its pages: status 0, and everything gone when it returned"
