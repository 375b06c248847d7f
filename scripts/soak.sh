#!/usr/bin/env bash
# soak.sh N: runs the end-to-end tests N times in a row on the Release build and prints how
# many runs passed and failed, with the log of each failed run. Exit status 1 if any failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
n="${1:?usage: soak.sh N}"
export PEL_TEST_STRICT=1
"$root/scripts/build.sh" build Release || exit 1
logs="$(mktemp -d /tmp/pel-soak-XXXXXX)"
passed=0
failed=0
for i in $(seq "$n"); do
    start=$SECONDS
    if (cd "$root/build" && ctest --output-on-failure -L e2e) >"$logs/run-$i.log" 2>&1; then
        passed=$((passed + 1))
        rm -f "$logs/run-$i.log"
        echo "run $i/$n: passed ($((SECONDS - start)) s)"
    else
        failed=$((failed + 1))
        echo "run $i/$n: FAILED ($((SECONDS - start)) s), log $logs/run-$i.log"
    fi
done
for f in "$logs"/run-*.log; do
    [ -e "$f" ] || continue
    echo "===== $(basename "$f")"
    cat "$f"
done
echo "soak: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
