#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once in Release, then once more
# under AddressSanitizer and UndefinedBehaviorSanitizer (end-to-end tests only in the first),
# and the audio, store and app tests, where the threads are, under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
status=0
# A display, bus or sound server that cannot be started fails its tests instead of skipping them.
export PEL_TEST_STRICT=1

"$root/scripts/build.sh" build Release
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs" -LE e2e) || status=1

# The sanitizer build compiles at low priority while the end-to-end runs, which mostly wait on
# real time, take their turn. Only what that pass tests: no benchmarks, no tools beyond
# pel-render, no end-to-end binary; line tables are all its reports need. Both sanitizer builds
# compile each target's files together (the Release build keeps every file on its own, so a
# missing include still shows there).
nice -n 15 "$root/scripts/build.sh" build-asan Debug -DPEL_SANITIZE=ON -DPEL_BUILD_BENCH=OFF \
    -DPEL_BUILD_TOOLS=OFF -DPEL_BUILD_E2E_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_UNITY_BUILD=ON \
    >"$root/build/asan-build.log" 2>&1 &
asan_build=$!
# The end-to-end runs start a display, a sound server and the real app, one at a time. Each
# runs once: a failure is a fault to find, not a reason to try again.
(cd "$root/build" && ctest --output-on-failure -L e2e) || status=1
if ! wait "$asan_build"; then
    cat "$root/build/asan-build.log"
    exit 1
fi
tail -n 1 "$root/build/asan-build.log"

# The install checks run scripts, not our code, and stay with the Release run.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$root/build-asan" && ctest --output-on-failure --parallel "$jobs" -LE 'e2e|install') || status=1
unset ASAN_OPTIONS UBSAN_OPTIONS

# A smaller build: no tools, no benchmarks, only the tests of the code that runs threads.
"$root/scripts/build.sh" build-tsan RelWithDebInfo -DPEL_SANITIZE_THREAD=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp"
(cd "$root/build-tsan" && ctest --output-on-failure --parallel "$jobs" -L '^(audio|app|persist)$') || status=1

if [ "$status" -ne 0 ]; then
    echo "test.sh: failures above (Release or a sanitizer run)" >&2
fi
exit "$status"
