#!/usr/bin/env bash
# Runs one Windows program under wine and exits with its status:
#   tests/wine/run-exe.sh EXE [ARGS...]
# ctest uses it as the emulator of a Windows build, one wine process per test
# program.
#
# The wine prefix is private: ORVIK_WINEPREFIX, else "wineprefix" in the build
# folder that holds the program (the nearest folder above it with a
# CMakeCache.txt), else beside the program. It is made once, under a lock, and
# reused by every later run, also by runs that start at the same time.
#
# ORVIK_WINE_TIMEOUT (seconds, default 600) bounds the whole run. On timeout
# the program's process group is killed, and the prefix's wineserver with it
# when no other run uses that prefix; the status is then 124. A program whose
# own output already said that all its tests passed is reported as having
# hung in wine's exit, which is still a failure: the run did not end. A
# crash that wine reports but exits 0 from gives status 3.
#
# Works as root and without a terminal; DISPLAY is passed through (see
# tests/with-xvfb.sh for window programs).
set -euo pipefail

readonly kDefaultTimeout=600
# wineboot of a fresh prefix takes seconds; this only bounds a stuck one.
readonly kBootTimeout=300
readonly kStatusTimeout=124
# A program that crashed while wine still exited with 0.
readonly kStatusCrashed=3

die() {
    echo "run-exe.sh: $*" >&2
    exit 2
}

[[ $# -ge 1 ]] || die "usage: run-exe.sh EXE [ARGS...]"
exe=$1
shift
[[ -f $exe ]] || die "no such program: $exe"

timeout_s=${ORVIK_WINE_TIMEOUT:-$kDefaultTimeout}
[[ $timeout_s =~ ^[1-9][0-9]*$ ]] || die "ORVIK_WINE_TIMEOUT is not a whole number of seconds: $timeout_s"

# ---------------------------------------------------------------------------
# wine itself
# ---------------------------------------------------------------------------

if [[ -x /usr/lib/wine/wine64 ]]; then
    loader=/usr/lib/wine/wine64
elif command -v wine64 >/dev/null; then
    loader=$(command -v wine64)
else
    die "wine64 is missing (Debian packages wine and wine64)"
fi
wineserver_bin=$(dirname "$loader")/wineserver
[[ -x $wineserver_bin ]] || wineserver_bin=$(command -v wineserver || true)
[[ -n $wineserver_bin ]] || die "wineserver is missing (Debian package wine)"

export WINEDEBUG=-all
# No Mono or Gecko installer: nothing here needs .NET or a web view, and
# their prompts would wait for a click that never comes.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

# ---------------------------------------------------------------------------
# The prefix
# ---------------------------------------------------------------------------

build_folder_of() {
    local dir
    dir=$(cd "$(dirname "$1")" && pwd)
    while [[ $dir != / ]]; do
        [[ -f $dir/CMakeCache.txt ]] && { echo "$dir"; return; }
        dir=$(dirname "$dir")
    done
    cd "$(dirname "$1")" && pwd
}

if [[ -n ${ORVIK_WINEPREFIX:-} ]]; then
    prefix=$ORVIK_WINEPREFIX
else
    prefix=$(build_folder_of "$exe")/wineprefix
fi
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEPREFIX=$prefix
readonly ready_mark=$prefix/.orvik-prefix-ready
readonly making_mark=$prefix/.orvik-prefix-making

# Makes the prefix unless an earlier run did. The lock keeps runs that start
# together from booting the same prefix twice; a prefix this script began and
# did not finish (a run killed during wineboot) is made again. A prefix made
# elsewhere (system.reg and no mark of ours) is used as it is, and a folder
# that is neither is never removed.
make_prefix() {
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -f $ready_mark ]]; then
        if [[ -f $making_mark ]]; then
            rm -rf "$prefix"
        elif [[ -f $prefix/system.reg ]]; then
            exec 9>&-
            return
        elif [[ -d $prefix && -n $(ls -A "$prefix") ]]; then
            die "$prefix is not a wine prefix and not empty; not touching it"
        fi
        mkdir -p "$prefix"
        touch "$making_mark"
        if ! timeout -k 10 "$kBootTimeout" "$loader" wineboot -i >/dev/null 2>&1 ||
            ! timeout -k 10 "$kBootTimeout" "$wineserver_bin" -w; then
            "$wineserver_bin" -k 2>/dev/null || true
            die "wineboot could not make the prefix $prefix"
        fi
        touch "$ready_mark"
        rm -f "$making_mark"
    fi
    exec 9>&-
}
make_prefix

# Every run holds this lock shared while it runs, so that a run that times
# out can tell whether it is alone on the prefix's wineserver.
exec 8>"$prefix.users"
flock -s 8

# ---------------------------------------------------------------------------
# The run
# ---------------------------------------------------------------------------

output=$(mktemp)
trap 'rm -f "$output"' EXIT

# setsid: the program and whatever wine forks for it form one process group,
# killed as one on timeout. Its output goes through tee so that it can be
# read after a hang.
# The program reads what this script was given; with no standard input at
# all, it reads nothing.
input=/dev/stdin
[[ -r /dev/stdin ]] || input=/dev/null
setsid "$loader" "$exe" "$@" <"$input" > >(tee -a "$output") 2> >(tee -a "$output" >&2) &
program=$!
# A run stopped from outside (ctest's own timeout sends SIGTERM first) takes
# its program's group with it rather than leaving it to run on alone.
clock=
stopped() {
    kill -KILL -- "-$program" 2>/dev/null
    [[ -z $clock ]] || kill "$clock" 2>/dev/null
    exit "$1"
}
trap 'stopped 143' TERM
trap 'stopped 130' INT
trap 'stopped 129' HUP
sleep "$timeout_s" &
clock=$!

finished=
wait -n -p finished "$program" "$clock" && status=0 || status=$?
if [[ $finished == "$program" ]]; then
    kill "$clock" 2>/dev/null || true
    # A program that crashed can leave wine with status 0 once wine's
    # debugger has run; wine's own line about it is what tells.
    if [[ $status -eq 0 ]] && grep -q '^wine: Unhandled' "$output"; then
        echo "run-exe.sh: $(basename "$exe") crashed (see wine's line above), though wine exited with 0" >&2
        exit "$kStatusCrashed"
    fi
    exit "$status"
fi

kill -KILL -- "-$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
if flock -xn 8; then
    "$wineserver_bin" -k 2>/dev/null || true
fi
# tee's last lines; a process wine left holding the output must not hold us.
sleep 1
if grep -q '^\[  PASSED  \] ' "$output" && ! grep -q '^\[  FAILED  \] ' "$output"; then
    echo "run-exe.sh: $(basename "$exe"): every test passed, then wine did not exit;" \
         "killed after ${timeout_s} s (a hang in wine's exit, not in the tests)" >&2
else
    echo "run-exe.sh: $(basename "$exe"): no end after ${timeout_s} s; killed" >&2
fi
exit "$kStatusTimeout"
