#!/usr/bin/env bash
# One send end to end through RtMidi's WinMM backend under wine:
#   tests/wine/winmm-send.sh BUILD_WINDOWS_DIR
# orvik-flash.exe from that build sends a small multi-message .syx to the
# stand-in sequencer's port (SeqStandin.cpp, preloaded into wine), and the
# stand-in's log is the judge: every byte as in the file, message by message,
# each gap at least the pace less the allowed lateness, and orvik-flash's own
# line for the port saying "done".
#
# The stand-in is built here by standin.sh, unless ORVIK_SEQ_STANDIN names a
# built one (the Linux build's tests/wine/liborvik-seq-standin.so). The file
# and the judge are sink_log.py's. The wine prefix is ORVIK_WINEPREFIX, else
# "wineprefix" in the build folder, as run-exe.sh makes it.
#
# Status: 0 when all holds, 1 when something does not (each fault is said),
# 2 when the check cannot run.
set -euo pipefail

# What the stand-in calls its port; RtMidi adds " <number>" to it.
readonly kPortName="Orvik Sink - SysEx In"

here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "winmm-send.sh: $*" >&2
    exit 2
}

[[ $# -eq 1 ]] || die "usage: winmm-send.sh BUILD_WINDOWS_DIR"
build=$(cd "$1" && pwd) || die "no such build folder: $1"
flash=$build/flash/orvik-flash.exe
[[ -f $flash ]] || die "no orvik-flash.exe in $build/flash: build the Windows programs first"
command -v python3 >/dev/null || die "python3 is missing"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

standin=$("$here/standin.sh" "$scratch") || die "the stand-in sequencer does not build"

syx=$scratch/three.syx
python3 "$here/sink_log.py" make "$syx"

# ---------------------------------------------------------------------------
# The runs. A process that listed the stand-in's port ends with status 139:
# wine's MIDI driver crashes in the process's teardown, after the program's
# own status is set. So orvik-flash runs from a batch file, and cmd, which
# sees that status, ends with it.
# ---------------------------------------------------------------------------

export ORVIK_WINEPREFIX=${ORVIK_WINEPREFIX:-$build/wineprefix}
log=$scratch/sink.log
export ORVIK_SEQ_LOG=$log
cp "$flash" "$scratch/"

# Runs orvik-flash under wine with the stand-in, in the scratch folder, with
# the arguments given (double quotes around each); exits with its status.
run_flash() {
    local args=""
    for a in "$@"; do args+=" \"$a\""; done
    printf '@orvik-flash.exe%s\r\n@exit %%errorlevel%%\r\n' "$args" >"$scratch/run.bat"
    (cd "$scratch" && LD_PRELOAD=$standin "$here/run-exe.sh" "$cmd_exe" /c run.bat)
}

faults=0
fault() {
    echo "winmm-send.sh: FAULT: $*" >&2
    faults=$((faults + 1))
}

# The first run makes the prefix, if no earlier one did.
cmd_exe=$ORVIK_WINEPREFIX/drive_c/windows/system32/cmd.exe
[[ -f $cmd_exe ]] || "$here/run-exe.sh" "$flash" --help >/dev/null 2>&1 || true
[[ -f $cmd_exe ]] || die "no cmd.exe in the wine prefix $ORVIK_WINEPREFIX"

ports_status=0
ports_out=$(run_flash ports 2>"$scratch/ports.err") || ports_status=$?
echo "$ports_out"
[[ $ports_status == 0 ]] || fault "orvik-flash ports ended with status $ports_status"
grep -qF "$kPortName" <<<"$ports_out" || fault "orvik-flash ports does not list the stand-in's port"

send_status=0
send_out=$(run_flash send "$(basename "$syx")" --port "$kPortName" 2>"$scratch/send.err") || send_status=$?
echo "$send_out"
[[ $send_status == 0 ]] || {
    fault "orvik-flash send ended with status $send_status"
    cat "$scratch/send.err" >&2
}
size=$(stat -c %s "$syx")
grep -qE ": sent $size of $size bytes, done" <<<"$send_out" ||
    fault "orvik-flash does not say it sent all $size bytes and is done"

# ---------------------------------------------------------------------------
# The judge: the stand-in's log against the file.
# ---------------------------------------------------------------------------

python3 "$here/sink_log.py" check "$syx" "$log" || fault "the stand-in's log does not match the file"

if [[ $faults -gt 0 ]]; then
    echo "winmm-send.sh: $faults fault(s)" >&2
    exit 1
fi
echo "winmm-send.sh: every byte arrived, message by message, at the pace; orvik-flash said done"
