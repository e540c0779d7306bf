#!/usr/bin/env bash
# The line that ends ./test, from ctest's report: counts by outcome, skips by reason; a skip that no
# option of ./test asked for is listed with its reason and fails the summary.
set -uo pipefail
summary="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)/test-summary.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed() { printf '\t<testcase name="%s" classname="%s" time="0.1" status="run">\n\t\t<system-out>[ RUN      ] %s\n[       OK ] %s (1 ms)\n</system-out>\n\t</testcase>\n' "$1" "$1" "$1" "$1"; }
failed() { printf '\t<testcase name="%s" classname="%s" time="0.1" status="fail">\n\t\t<failure message="Failed"/>\n\t\t<system-out>x.cpp:3: Failure\n</system-out>\n\t</testcase>\n' "$1" "$1"; }
skipped() { # NAME REASON
    printf '\t<testcase name="%s" classname="%s" time="0" status="notrun">\n\t\t<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>\n\t\t<system-out>[ RUN      ] %s\nx.cpp:9: Skipped\n%s\n[  SKIPPED ] %s (0 ms)\n</system-out>\n\t</testcase>\n' "$1" "$1" "$1" "$2" "$1"
}

failures=0
check() { # name, report body, expected status, texts the output must hold (one per line)
    local name="$1" expected="$3" out status want
    { echo '<?xml version="1.0" encoding="UTF-8"?>'; echo '<testsuite name="(empty)">'; printf '%s' "$2"; echo '</testsuite>'; } >"$work/$name.xml"
    out="$("$summary" "$work/$name.xml" 2>&1)"
    status=$?
    local bad=0
    [ "$status" -eq "$expected" ] || bad=1
    while IFS= read -r want; do [ -z "$want" ] || [[ "$out" == *"$want"* ]] || bad=1; done <<<"$4"
    [[ "$(tail -n 1 <<<"$out")" == "./test: ran "* ]] || bad=1
    if [ "$bad" -eq 1 ]; then
        echo "FAIL $name: status $status (want $expected), output:"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

check all-passed "$(passed A.One; passed A.Two)" 0 "ran 2 tests: 2 passed, 0 failed, 0 skipped"
check a-failure-is-counted "$(passed A.One; failed A.Two)" 0 "ran 2 tests: 1 passed, 1 failed, 0 skipped"
check skips-left-out-by-options "$(passed A.One
    skipped Pg.One 'PostgreSQL left out by ./test --no-services'
    skipped Pg.Two 'PostgreSQL left out by ./test --no-services (SQLite was checked)'
    skipped Web.Smoke 'the browser build left out by ./test --no-browser')" 0 \
    $'ran 4 tests: 1 passed, 0 failed, 3 skipped (\n2 left out by ./test --no-services\n1 left out by ./test --no-browser'
check an-unasked-skip-fails-with-its-reason "$(passed A.One
    skipped Pg.One 'no PostgreSQL: MIRRORHOP_TEST_PG is not set'
    skipped Web.Smoke 'the browser build left out by ./test --no-browser')" 1 \
    $'unasked skip: Pg.One: no PostgreSQL: MIRRORHOP_TEST_PG is not set\nmust run, or fail\n2 skipped (\n1 no PostgreSQL: MIRRORHOP_TEST_PG is not set'
exit $((failures > 0))
