#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the tests
# through a real ALSA sequencer in a qemu guest, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, orvik-flash's tests under
# ThreadSanitizer, the window tests under valgrind, and a short run of each
# fuzzer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${ORVIK_FUZZ_SECONDS:-60}"

# Each step says what it does; a failure says in which step it came.
steps_title="the whole run"
# shellcheck source=scripts/steps.sh
source "$root/scripts/steps.sh"

step "Debian packages the tests need (missing ones are installed)"
"$root/scripts/install-deps.sh" test

# The builds the later steps need (the sanitizers', the fuzzers', the Windows
# programs') run from here on at the lowest priority, beside the steps: most
# of the tests wait on 800 ms timers, and these builds take the time they
# leave. Each step that needs one waits for it (await_build).
beside="$root/build/beside"
mkdir -p "$beside"
rm -f "$beside"/*
# A process group of its own (set -m), so that a failed step can stop the
# whole of it, but no session of its own: the kernel shares the processor
# between sessions first (autogroups), and the low priority would then count
# only inside the new one.
set -m
nice -n 19 "$root/scripts/build-beside.sh" "$beside" "$jobs" >/dev/null 2>&1 &
beside_builds=$!
set +m
# A step that fails stops the builds beside it too.
before_steps_end() {
    kill -- "-$beside_builds" 2>/dev/null || true
}

# Waits for the build NAME beside the steps (scripts/build-beside.sh): its
# time goes to the list at the end; when it failed, its output is shown.
await_build() {
    local name="$1"
    until [ -f "$beside/$name.status" ]; do
        if ! kill -0 "$beside_builds" 2>/dev/null && [ ! -f "$beside/$name.status" ]; then
            echo "The builds beside the steps ended before the $name build; see $beside/" >&2
            return 1
        fi
        sleep 2
    done
    step_times+=("$(cat "$beside/$name.seconds")|  the $name build, beside the steps above")
    if [ "$(cat "$beside/$name.status")" -ne 0 ]; then
        tail -n 80 "$beside/$name.log" >&2
        echo "The $name build failed; its whole output: $beside/$name.log" >&2
        return 1
    fi
}

step "Build and test"
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs" -LE '^alsa$'

# This machine's kernel may have no sound support; a stock Debian kernel with
# the sequencer's modules boots in a qemu guest on this machine's own files,
# and runs every case in one boot (skipped, with the reason, where qemu or
# such a kernel cannot be had).
step "ALSA sequencer in a qemu guest"
ctest --preset dev -L '^alsa$'

step "Debian package: lintian; install, start from the menu entry and remove in a throwaway layer"
"$root/tests/install/check-package.sh" "$root/build"

step "AddressSanitizer and UndefinedBehaviorSanitizer"
await_build sanitize
sanitizers=(ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
            UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
lsan="suppressions=$root/tests/sanitize/lsan.supp:print_suppressions=0"
# The twenty four-port sends through PipeWire stay out of this step: on two
# busy cores PipeWire's own JACK library crashed under AddressSanitizer, in
# a thread of its own while a client closed. The run without the sanitizer
# above keeps them.
env "${sanitizers[@]}" LSAN_OPTIONS="$lsan" ctest --preset sanitize -j "$jobs" -LE '^(desktop|alsa)$' \
    -E '^FlashPipeWire[.]FourPortsStartAndFinishTwentyTimesOverInARow$'
# The desktop tests run the whole program, where most allocations come
# through GLib. GLib has no frame pointers, so the fast unwinder stops at
# g_malloc, and the suppressions, which name the library that asked (GIO,
# fontconfig), never match; unwinding in full, they do, and a leak of ours
# still shows our frames. It costs these three tests some 60% more time; the
# other tests keep the fast unwinder: the full one on every allocation would
# double the step and break the tests that are timed (the pace of a transfer
# through JACK, the 100,000-message run).
env "${sanitizers[@]}" LSAN_OPTIONS="$lsan:fast_unwind_on_malloc=0" \
    ctest --preset sanitize -j "$jobs" -L '^desktop$'

# The 100,000-message run is left to the two runs above: under valgrind it
# alone would take most of CI's time.
step "Window tests under valgrind memcheck"
"$root/tests/with-xvfb.sh" valgrind --error-exitcode=3 --leak-check=full \
    --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --suppressions="$root/tests/valgrind/toolkit.supp" --num-callers=30 \
    "$root/build/tests/window/gui_tests" --gtest_brief=1 --gtest_filter='-*HundredThousand*'

# orvik-flash's port threads and the MIDI layer under them, with the MIDI
# test double and end to end through JACK (see tests/tsan/ for JACK's own
# library). The window's tests stay out: GLib and fontconfig synchronise in
# ways ThreadSanitizer cannot see (GLib's locks are futexes of its own), so
# GTK's threads fill the report with races that are none. The tests through
# PipeWire stay out too: its JACK library does the same with its shared
# memory.
step "ThreadSanitizer: orvik-flash and the MIDI layer"
await_build tsan
# GCC's ThreadSanitizer keeps its shadow memory at fixed addresses, which a
# kernel that randomises more address bits than 28 can map over; without
# randomisation every program of the step fits.
setarch "$(uname -m)" --addr-no-randomize ctest --preset tsan -j "$jobs" -LE '^alsa$'

step "Fuzzing, ${fuzz_seconds} s each"
await_build fuzz
# Each fuzzer runs on one thread: both run at once, each with its own log,
# shown when it ends.
fuzzers=()
for target in container sysex; do
    (corpus="$(mktemp -d)"
     trap 'rm -rf "$corpus"' EXIT
     "$root/build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
         "$corpus" "$root/tests/fuzz/corpus/$target" >"$root/build-fuzz/fuzz_$target.log" 2>&1) &
    fuzzers+=("$!:$target")
done
fuzz_failed=0
for f in "${fuzzers[@]}"; do
    wait "${f%%:*}" || fuzz_failed=1
    printf -- '---- fuzz_%s\n' "${f#*:}"
    tail -n 25 "$root/build-fuzz/fuzz_${f#*:}.log"
done
[ "$fuzz_failed" -eq 0 ]

# The Windows programs, cross-built with MinGW-w64, their tests and the
# installer under wine; it says its own steps.
step "Windows leg"
await_build Windows
"$root/scripts/test-windows.sh"

end_step
printf '\n==== Every test passed\n'
