#!/usr/bin/env bash
# orvik-flash.exe as a Windows user meets it, under wine:
#   tests/wine/flash-console.sh BUILD_WINDOWS_DIR
# - in a console whose code page is 437, `info` on a container in a folder
#   named with a non-ASCII letter shows the path with single backslashes and
#   the letters as they are, on the console (a pseudo-terminal wine draws
#   the console on) and on a pipe;
# - without MIDI devices, RtMidi's own warning from its WinMM backend stays
#   off standard error during `send --wait`, and --verbose shows it as ours.
# The prefix is ORVIK_WINEPREFIX, else "wineprefix" in the build folder, as
# run-exe.sh makes it.
#
# Status: 0 when all holds, 1 when something does not (each fault is said),
# 2 when the check cannot run.
set -euo pipefail

readonly kWinmmWarning="MidiOutWinMM::initialize: no MIDI output devices currently available."
# "Prüfung" in UTF-8, and as code page 437 shows its bytes.
readonly kName=$'Pr\xc3\xbcfung'
readonly kNameAs437=$'Pr\xe2\x94\x9c\xe2\x95\x9dfung'
# Seconds for a whole wine run, far above what one takes.
readonly kRunLimit=120

here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "flash-console.sh: $*" >&2
    exit 2
}

[[ $# -eq 1 ]] || die "usage: flash-console.sh BUILD_WINDOWS_DIR"
build=$(cd "$1" && pwd) || die "no such build folder: $1"
flash=$build/flash/orvik-flash.exe
[[ -f $flash ]] || die "no orvik-flash.exe in $build/flash: build the Windows programs first"
command -v script >/dev/null || die "script is missing (Debian package bsdutils)"
[[ -x /usr/lib/wine/wine64 ]] || die "wine64 is missing (Debian packages wine and wine64)"

export ORVIK_WINEPREFIX=${ORVIK_WINEPREFIX:-$build/wineprefix}
scratch=$(mktemp -d)
# The prefix's server ends before this does: a check after this one that
# joined it would find the desktop process this one's runs started without a
# display, and no window of its own would come up.
finish() {
    WINEPREFIX=$ORVIK_WINEPREFIX timeout -k 10 "$kRunLimit" wineserver -w 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT

faults=0
fault() {
    echo "flash-console.sh: FAULT: $*" >&2
    faults=$((faults + 1))
}

# The Windows name of a path here: wine's Z: drive is /. (A Unix path would
# not do: on Windows a leading / starts an option.)
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# A container in a folder named "Prüfung"; run-exe.sh also makes the prefix.
mkdir "$scratch/$kName"
printf '\xf0\x01\x02\xf7' >"$scratch/plain.syx"
container=$scratch/$kName/fw.ofw
"$here/run-exe.sh" "$flash" pack "$(windows_path "$scratch/plain.syx")" --header "$kName 2.1" \
    -o "$(windows_path "$container")" \
    >/dev/null 2>&1 || die "orvik-flash.exe pack does not make the test container"
shown=$(windows_path "$container")

# ---------------------------------------------------------------------------
# The console, code page 437
# ---------------------------------------------------------------------------

# The command on cmd's own command line, which wine passes as wide text: a
# batch file would be read in the console's code page.
WINEPREFIX=$ORVIK_WINEPREFIX WINEDEBUG=-all timeout -k 10 "$kRunLimit" \
    script -qefc "$(printf '%q ' /usr/lib/wine/wine64 cmd /c chcp 437 '>nul' '&' \
        "$(windows_path "$flash")" info "$shown")" "$scratch/console.log" \
    </dev/null >/dev/null 2>&1 || true
# What wine drew on the terminal, without its cursor and line escapes.
drawn=$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$scratch/console.log")
grep -qF "$shown" <<<"$drawn" || fault "the console does not show the path $shown as it is:"$'\n'"$drawn"
grep -qF "header:           $kName 2.1" <<<"$drawn" || fault "the console does not show the header as it is"
grep -qF "$kNameAs437" <<<"$drawn" && fault "the console shows UTF-8 bytes read as code page 437"

# A pipe gets the UTF-8 bytes, the path too.
piped=$("$here/run-exe.sh" "$flash" info "$shown" 2>&1) || fault "info on a pipe ended with status $?"
[[ $(head -n 1 <<<"$piped") == "$shown" ]] || fault "on a pipe the first line is not $shown: $(head -n 1 <<<"$piped")"

# ---------------------------------------------------------------------------
# RtMidi's own warning, with no MIDI device
# ---------------------------------------------------------------------------

for verbose in "" --verbose; do
    status=0
    "$here/run-exe.sh" "$flash" send "$(windows_path "$scratch/plain.syx")" --port "No Such Port" --wait 2 $verbose \
        >/dev/null 2>"$scratch/send.err" || status=$?
    [[ $status == 2 ]] || fault "send to a missing port ended with status $status, not 2"
    said=$(grep -cF "$kWinmmWarning" "$scratch/send.err" || true)
    ours=$(grep -cxF "orvik-flash: RtMidi: $kWinmmWarning" "$scratch/send.err" || true)
    if [[ -z $verbose ]]; then
        [[ $said == 0 ]] || fault "without --verbose the WinMM warning reached standard error $said times"
    else
        [[ $ours -ge 1 && $ours == "$said" ]] ||
            fault "--verbose shows the WinMM warning $ours times as orvik-flash's, of $said"
    fi
done

if [[ $faults -gt 0 ]]; then
    echo "flash-console.sh: $faults fault(s)" >&2
    exit 1
fi
echo "flash-console.sh: the console shows paths and letters as they are; RtMidi's warning only with --verbose"
