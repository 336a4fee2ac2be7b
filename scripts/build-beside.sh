#!/usr/bin/env bash
# The builds scripts/test.sh needs after its first steps, one after another,
# each in the order its step comes: the sanitizer builds, the fuzzers, then
# the Windows programs and installer. For each, FOLDER gets NAME.log, and,
# once it has ended, NAME.seconds and NAME.status (its exit status). Stops at
# the first that fails.
#
# Usage: build-beside.sh FOLDER JOBS
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
folder="$1"
jobs="$2"

# One build: its output in its log, then its time and its status.
build() {
    local name="$1" began=$SECONDS status=0
    shift
    "$@" >"$folder/$name.log" 2>&1 || status=$?
    echo "$((SECONDS - began))" >"$folder/$name.seconds.part"
    mv "$folder/$name.seconds.part" "$folder/$name.seconds"
    # The status file comes last: the step that waits reads the others then.
    echo "$status" >"$folder/$name.status.part"
    mv "$folder/$name.status.part" "$folder/$name.status"
    return "$status"
}

preset() {
    cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs" "${@:2}"
}

build sanitize preset sanitize &&
    build tsan preset tsan &&
    build fuzz preset fuzz --target fuzz_container fuzz_sysex &&
    build Windows env ORVIK_JOBS="$jobs" "$root/scripts/build-windows.sh"
