#!/usr/bin/env bash
# One send end to end through RtMidi's WinMM backend under wine:
#   tests/wine/winmm-send.sh BUILD_WINDOWS_DIR
# orvik-flash.exe from that build sends a small multi-message .syx to the
# stand-in sequencer's port (SeqStandin.cpp, preloaded into wine), and the
# stand-in's log is the judge: every byte as in the file, message by message,
# each gap at least the pace less the allowed lateness, and orvik-flash's own
# line for the port saying "done".
#
# The stand-in is built here with the host's C++ compiler, unless
# ORVIK_SEQ_STANDIN names a built one. The wine prefix is run-exe.sh's
# (ORVIK_WINEPREFIX, else one in the build folder).
#
# Status: 0 when all holds, 1 when something does not (each fault is said),
# 2 when the check cannot run.
set -euo pipefail

readonly kPaceMs=800
readonly kAllowedEarlyMs=20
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

if [[ -n ${ORVIK_SEQ_STANDIN:-} ]]; then
    standin=$ORVIK_SEQ_STANDIN
    [[ -f $standin ]] || die "ORVIK_SEQ_STANDIN names no file: $standin"
else
    standin=$scratch/liborvik-seq-standin.so
    "${CXX:-g++}" -std=c++17 -O2 -Wall -Wextra -shared -fPIC -o "$standin" "$here/SeqStandin.cpp" ||
        die "the stand-in sequencer does not build (libasound2-dev gives its header)"
fi

# ---------------------------------------------------------------------------
# The file: three messages of different sizes, their data holding CR, LF and
# Ctrl-Z, which a reader in text mode would change.
# ---------------------------------------------------------------------------

syx=$scratch/three.syx
python3 - "$syx" <<'EOF'
import sys
def message(seed, size):
    data = [0x0D, 0x0A, 0x1A] + [(seed + 7 * i) & 0x7F for i in range(size - 5)]
    return bytes([0xF0] + data + [0xF7])
with open(sys.argv[1], "wb") as f:
    f.write(message(1, 12) + message(2, 300) + message(3, 64))
EOF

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

python3 - "$syx" "$log" "$kPaceMs" "$kAllowedEarlyMs" <<'EOF' || fault "the stand-in's log does not match the file"
import sys
syx, log, pace, early = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(syx, "rb").read()
expected, start = [], 0
for i, b in enumerate(data):
    if b == 0xF7:
        expected.append(data[start:i + 1])
        start = i + 1
ok = True
received = []
try:
    lines = open(log).read().splitlines()
except OSError:
    lines = []
for line in lines:
    fields = line.split()
    if len(fields) != 3 or not fields[1].isdigit() or len(fields[2]) != 2 * int(fields[1]):
        print("unexpected line in the stand-in's log:", line)
        ok = False
        continue
    received.append((int(fields[0]), bytes.fromhex(fields[2])))
got = [m for _, m in received]
if got != expected:
    print("messages received: %d (%d bytes), in the file: %d (%d bytes)"
          % (len(got), sum(map(len, got)), len(expected), len(data)))
    for i, (g, e) in enumerate(zip(got, expected)):
        if g != e:
            at = next((k for k in range(min(len(g), len(e))) if g[k] != e[k]), min(len(g), len(e)))
            print("message %d differs from byte %d: %d bytes received, %d sent"
                  % (i + 1, at, len(g), len(e)))
            break
    ok = False
gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(received, received[1:])]
print("bytes received: %d of %d; gaps (ms): %s"
      % (sum(map(len, got)), len(data), " ".join("%.1f" % g for g in gaps)))
for i, g in enumerate(gaps):
    if g < pace - early:
        print("gap %d is %.1f ms, less than %d ms" % (i + 1, g, pace - early))
        ok = False
sys.exit(0 if ok else 1)
EOF

if [[ $faults -gt 0 ]]; then
    echo "winmm-send.sh: $faults fault(s)" >&2
    exit 1
fi
echo "winmm-send.sh: every byte arrived, message by message, at the pace; orvik-flash said done"
