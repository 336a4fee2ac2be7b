#!/bin/sh
# Checks the Windows installer under wine: in a fresh private wine prefix,
# BUILD/orvik-updater-VERSION-setup.exe refuses to install while
# orvik-flash.exe runs; then it installs silently, and the programs, the
# licence notices, the Start-menu entry and the uninstall entry are there
# and the installed orvik-flash.exe runs; then the registered silent
# uninstall command refuses while orvik-flash.exe runs, and
# uninstall.exe /S, typed at a console's prompt, removes everything, the
# port locks' folder too, before it returns, and nothing of it is left but
# its own file, moved out of the way and removed at the next start. Last,
# installed into a folder on a volume of its own (where /dev/shm is one),
# uninstall.exe, which cannot move out, leaves no copy of itself and says
# with status 3010 that the rest goes at the next start.
#
# Usage: packaging/windows/check-installer.sh BUILD
#
# Environment: WINE (default wine), ORVIK_WINE_TIMEOUT (seconds each wine
# step may take, default 600), ORVIK_KEEP_PREFIX=1 keeps the prefix for a
# look afterwards. Needs no terminal and no display; exits 0 when every check
# holds, 1 at the first that fails, saying which.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
    echo "check-installer.sh: FAIL: $*" >&2
    exit 1
}
ok() {
    echo "check-installer.sh: ok: $*"
}

[ $# -eq 1 ] || fail "usage: check-installer.sh BUILD_WINDOWS_DIR"
[ -d "$1" ] || fail "$1: no such build folder"
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || fail "$build/CMakeCache.txt gives no CMAKE_PROJECT_VERSION: not a configured build folder"
installer=$build/orvik-updater-$version-setup.exe
[ -f "$installer" ] || fail "$installer is missing: run packaging/windows/make-installer.sh $1 first"

wine=${WINE:-wine}
limit=${ORVIK_WINE_TIMEOUT:-600}
command -v "$wine" >/dev/null || fail "$wine is missing (Debian packages wine and wine64)"
command -v wineserver >/dev/null || fail "wineserver is missing (Debian package wine)"

# ---------------------------------------------------------------------------
# A prefix of our own, so that nothing an earlier run or the user's wine
# left can change the outcome; no display, so that nothing can wait for a
# click; no menu builder, so that wine writes no desktop entries for the
# shortcut outside the prefix; no Mono or Gecko download prompt.

prefix=$(mktemp -d "$build/wine-installer-check.XXXXXX")
other_volume=
cleanup() {
    WINEPREFIX=$prefix/wine wineserver -k 2>/dev/null || true
    [ -z "$other_volume" ] || rm -rf "$other_volume"
    if [ "${ORVIK_KEEP_PREFIX:-0}" = 1 ]; then
        echo "check-installer.sh: the prefix stays in $prefix"
    else
        rm -rf "$prefix"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export WINEPREFIX="$prefix/wine" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME="$prefix/xdg-data" XDG_CONFIG_HOME="$prefix/xdg-config"
unset DISPLAY WAYLAND_DISPLAY

# Runs one wine step with the time limit and no input, then waits until
# every process it started (an uninstaller restarts itself) has ended.
wine_step() {
    status=0
    timeout -k 10 "$limit" "$@" </dev/null || status=$?
    timeout -k 10 "$limit" wineserver -w || fail "wine processes still ran after $limit s"
    return $status
}

# The files of the prefix's drive C, for the before-and-after comparison.
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) >"$1"
}

# The registry as wine saved it, with the 64-bit programs' keys: wine writes
# it to the prefix when its server ends, which wine_step waits for.
key_present() {
    grep -qF "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Orvik Updater]" \
        "$WINEPREFIX/system.reg"
}

wine_step "$wine" wineboot -i >"$prefix/wineboot.log" 2>&1 ||
    fail "wineboot could not make a prefix (see ORVIK_KEEP_PREFIX=1 and wineboot.log)"
[ -f "$WINEPREFIX/system.reg" ] || fail "wineboot made no registry"
snapshot "$prefix/before"

install_dir="$WINEPREFIX/drive_c/Program Files/Orvik Updater"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvik Updater.lnk"
licences="Orvik_Updater wxWidgets RtMidi libpng zlib MinGW-w64_runtime_and_winpthreads GCC_runtime_(libstdc++,_libgcc) CLI11"

# The Windows name of a path here: wine's Z: drive is /.
windows_path() {
    printf 'Z:%s' "$(echo "$1" | tr / '\\')"
}

# ---------------------------------------------------------------------------
# Not over a running program

# Starts orvik-flash.exe $1 waiting for a port that never comes, holding the
# mark of a running program meanwhile; sets $running to its process.
printf '\360\001\367' >"$prefix/plain.syx"
start_waiting() {
    rm -f "$prefix/running.err"
    "$wine" "$1" send "$(windows_path "$prefix/plain.syx")" --port "No Such Port" \
        --wait 60 </dev/null >/dev/null 2>"$prefix/running.err" &
    running=$!
    tries=0
    until grep -qs "^Waiting up to" "$prefix/running.err"; do
        tries=$((tries + 1))
        [ $tries -le "$limit" ] || fail "orvik-flash.exe did not start waiting for its port"
        sleep 1
    done
}

# The installer, silent, must refuse at once.
start_waiting "$build/flash/orvik-flash.exe"
status=0
timeout -k 10 "$limit" "$wine" "$installer" /S </dev/null || status=$?
[ $status -ne 0 ] || fail "the silent install went ahead while orvik-flash.exe ran"
[ ! -e "$install_dir" ] || fail "the refused install left Program Files\\Orvik Updater"
kill "$running" 2>/dev/null || true
wait "$running" 2>/dev/null || true
wineserver -w
ok "silent install refused (status $status) while orvik-flash.exe ran"

# ---------------------------------------------------------------------------
# Installing

wine_step "$wine" "$installer" /S || fail "the silent install ended with status $?"
ok "silent install"

for file in orvik-updater.exe orvik-flash.exe uninstall.exe; do
    [ -s "$install_dir/$file" ] || fail "$file is not in Program Files\\Orvik Updater"
done
for name in $licences; do
    file="$install_dir/licences/$(echo "$name" | tr _ ' ').txt"
    [ -s "$file" ] || fail "the licence notice $(basename "$file") is missing"
done
ok "programs, uninstaller and licence notices in Program Files\\Orvik Updater"

[ -s "$shortcut" ] || fail "no Start-menu entry Orvik Updater.lnk"
# The target path is in the link as UTF-16.
tr -d '\000' <"$shortcut" | grep -qF 'Orvik Updater\orvik-updater.exe' ||
    fail "the Start-menu entry does not point at orvik-updater.exe"
ok "Start-menu entry pointing at orvik-updater.exe"

key_present || fail "no uninstall entry in the registry"
# A value of the uninstall entry as saved, its quotes and backslashes
# unescaped.
entry_value() {
    grep -A 20 -F "\\Uninstall\\\\Orvik Updater]" "$WINEPREFIX/system.reg" |
        sed -n "s/^\"$1\"=\"\\(.*\\)\"\$/\\1/p" | sed -e 's/\\"/"/g' -e 's/\\\\/\\/g'
}
uninstaller='C:\Program Files\Orvik Updater\uninstall.exe'
[ "$(entry_value UninstallString)" = "\"$uninstaller\"" ] ||
    fail "the uninstall command is $(entry_value UninstallString), not \"$uninstaller\""
quiet=$(entry_value QuietUninstallString)
[ "$quiet" = "\"$uninstaller\" /S" ] || fail "the silent uninstall command is $quiet, not \"$uninstaller\" /S"
ok "uninstall entry in Add/Remove Programs"

if [ -x "$root/tests/wine/run-exe.sh" ]; then
    run_exe() { ORVIK_WINEPREFIX=$WINEPREFIX "$root/tests/wine/run-exe.sh" "$@"; }
else
    run_exe() { timeout -k 10 "$limit" "$wine" "$@"; }
fi
run_exe "$install_dir/orvik-flash.exe" --version </dev/null >"$prefix/version.out" ||
    fail "the installed orvik-flash.exe --version ended with status $?"
printed=$(tr -d '\r' <"$prefix/version.out")
[ "$printed" = "orvik-flash $version" ] ||
    fail "the installed orvik-flash.exe --version printed \"$printed\", not \"orvik-flash $version\""
ok "installed orvik-flash.exe --version prints \"$printed\""
wineserver -w

# ---------------------------------------------------------------------------
# Uninstalling

# The port locks' folder, as the programs leave it after a send: in the
# user's local application data, or in ProgramData where the locks are
# shared between users.
locks=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)/orvik-updater
shared_locks=$WINEPREFIX/drive_c/ProgramData/orvik-updater
mkdir -p "$locks" "$shared_locks"
echo >"$locks/port-lock"
echo >"$shared_locks/port-lock"

# The registered silent command, as a package manager runs it.
printf '@%s\r\n@exit %%errorlevel%%\r\n' "$quiet" >"$prefix/uninstall.bat"

# Not while the installed orvik-flash.exe runs: refused with the
# uninstaller's status 2, nothing removed.
start_waiting "$install_dir/orvik-flash.exe"
status=0
timeout -k 10 "$limit" "$wine" cmd /c "$(windows_path "$prefix/uninstall.bat")" </dev/null || status=$?
[ $status -eq 2 ] || fail "the silent uninstall ended with status $status while orvik-flash.exe ran, not 2"
for file in orvik-updater.exe orvik-flash.exe uninstall.exe uninstall-core.exe; do
    [ -s "$install_dir/$file" ] || fail "the refused uninstall removed $file"
done
key_present || fail "the refused uninstall removed the uninstall entry"
kill "$running" 2>/dev/null || true
wait "$running" 2>/dev/null || true
wineserver -w
ok "silent uninstall refused (status $status) while orvik-flash.exe ran"

# uninstall.exe /S typed at a console's prompt, where the console waits
# for a console program only: its end must be the uninstall's end. The
# console itself looks at once, before any of wine's processes is waited
# for. (Its input is a file: from a pipe, wine's console loses the lines
# after a program it ran.)
start_menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Orvik Updater.lnk'
{
    printf '"%s" /S\r\n' "$uninstaller"
    printf 'echo status=%%errorlevel%%\r\n'
    printf 'if exist "%s" echo left: Program Files\\Orvik Updater\r\n' "${uninstaller%\\uninstall.exe}"
    printf 'if exist "%s" echo left: the Start-menu entry\r\n' "$start_menu"
    printf 'if exist "%%LOCALAPPDATA%%\\orvik-updater" echo left: the port locks folder\r\n'
    printf 'if exist "C:\\ProgramData\\orvik-updater" echo left: the port locks folder in ProgramData\r\n'
    printf 'reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Updater" >nul 2>&1\r\n'
    printf 'if not errorlevel 1 echo left: the uninstall entry\r\n'
    printf 'exit\r\n'
} >"$prefix/typed.txt"
timeout -k 10 "$limit" "$wine" cmd <"$prefix/typed.txt" >"$prefix/typed.out" 2>&1 ||
    fail "the console ended with status $?: $(tr -d '\r' <"$prefix/typed.out")"
said=$(tr -d '\r' <"$prefix/typed.out")
printf '%s\n' "$said" | grep -q '>status=0$' ||
    fail "uninstall.exe /S typed in a console did not end with status 0: $said"
left=$(printf '%s\n' "$said" | sed -n 's/^.*>left: //p')
[ -z "$left" ] || fail "uninstall.exe /S typed in a console returned before these were gone: $left"
[ ! -e "$install_dir" ] && [ ! -e "$shortcut" ] && [ ! -e "$locks" ] && [ ! -e "$shared_locks" ] ||
    fail "the console saw nothing left, yet something is: its checks do not look where they should"
wine_step true
ok "uninstall.exe /S typed in a console: status 0, and everything gone when it returned, the port locks' folder too"

[ ! -e "$install_dir" ] || fail "Program Files\\Orvik Updater is still there: $(cd "$install_dir" && find . | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
! key_present || fail "the uninstall entry is still in the registry"
# uninstall.exe cannot remove its own file while it runs: it moved it beside
# the install folder under a name of its own, to be removed at the next
# start. That is all of it still there, then, and that removal is due.
moved=$(cd "$WINEPREFIX/drive_c/Program Files" && ls -d orvik-uninstall-* 2>/dev/null || true)
pending=$(sed -n 's/^"PendingFileRenameOperations"=str(7):"\\\\??\\\\C:\\\\Program Files\\\\\(orvik-uninstall-[0-9a-f]\{32\}\.tmp\)\\0\\0"$/\1/p' \
    "$WINEPREFIX/system.reg")
[ "$moved" = "$pending" ] ||
    fail "uninstall.exe left \"$moved\" in Program Files, and what is due for removal at the next start is \"$pending\""
named=$(grep -h -i "orvik" "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | grep -v '^"PendingFileRenameOperations"=' || true)
[ -z "$named" ] || fail "the registry still names Orvik: $(printf '%s\n' "$named" | head -n 3)"
# Windows' own temporary folders may keep what Windows leaves there.
new_files() {
    snapshot "$prefix/after"
    LC_ALL=C comm -13 "$prefix/before" "$prefix/after" | grep -v -i -e '^./windows/temp' -e '^./users/[^/]*/temp' \
        -e '^./users/[^/]*/AppData/Local/Temp' || true
}
left=$(new_files | grep -v -x -F "./Program Files/$moved" || true)
[ -z "$left" ] || fail "files left behind on drive C: $left"
ok "nothing left: files, Start-menu entry, registry${moved:+; but uninstall.exe's own file, due for removal at the next start}"

# Windows starts again: then that file goes too.
wine_step "$wine" wineboot -r >/dev/null 2>&1 || fail "wineboot -r ended with status $?"
if grep -qi "orvik" "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg"; then
    fail "after the next start the registry still names Orvik: $(grep -h -i orvik "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | head -n 3)"
fi
left=$(new_files)
[ -z "$left" ] || fail "after the next start, files left behind on drive C: $left"
ok "after the next start, nothing left at all"

# ---------------------------------------------------------------------------
# An install folder that is a volume of its own

# Program Files\Orvik Updater on another file system: uninstall.exe cannot
# move its own file out of it (a move to another volume would be a copy),
# so that file and the folder are removed at the next start, and the status
# (3010, of which a Unix status keeps 3010 mod 256) says so.
if [ -d /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$WINEPREFIX/drive_c")" ]; then
    other_volume=$(mktemp -d /dev/shm/orvik-installer-check.XXXXXX)
    ln -s "$other_volume" "$install_dir"
    wine_step "$wine" "$installer" /S || fail "the silent install into a volume of its own ended with status $?"
    [ -s "$other_volume/uninstall.exe" ] || fail "the install did not go into the folder on a volume of its own"
    status=0
    wine_step "$wine" "$uninstaller" /S || status=$?
    [ $status -eq $((3010 % 256)) ] || fail "uninstall.exe /S on a volume of its own ended with status $status, not 3010"
    held=$(cd "$other_volume" && ls -A)
    [ "$held" = uninstall.exe ] || fail "the folder on a volume of its own holds \"$held\", not uninstall.exe alone"
    copies=$(cd "$WINEPREFIX/drive_c" && find . -name 'orvik-uninstall-*')
    [ -z "$copies" ] || fail "uninstall.exe left a copy of itself: $copies"
    grep -qxF '"PendingFileRenameOperations"=str(7):"\\??\\C:\\Program Files\\Orvik Updater\\uninstall.exe\0\0\\??\\C:\\Program Files\\Orvik Updater\0\0"' \
        "$WINEPREFIX/system.reg" ||
        fail "uninstall.exe and then its folder are not all that is due for removal at the next start: $(grep -F Pending "$WINEPREFIX/system.reg")"
    ! key_present || fail "the uninstall entry is still in the registry"
    wine_step "$wine" wineboot -r >/dev/null 2>&1 || fail "wineboot -r ended with status $?"
    [ ! -e "$other_volume/uninstall.exe" ] || fail "after the next start uninstall.exe is still on the volume of its own"
    ok "on a volume of its own: status 3010, no copy left, uninstall.exe gone at the next start"
fi
