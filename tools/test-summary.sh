#!/usr/bin/env bash
# The one line that ends ./test, from ctest's JUnit report: how many tests ran, passed, failed and were
# skipped, with the skips counted by reason. A test skips on purpose only when an option of ./test left
# its service out, and says so ("... left out by ./test --no-browser"); every other skip is listed above
# the line with its reason, and makes this exit 1. A skip's reason is the line after gtest's "Skipped"
# (the web smoke test prints the same).
#   tools/test-summary.sh REPORT.xml
set -euo pipefail
summary="$(awk '
    function unxml(s) { gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s); return s }
    /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); name = unxml(name)
                   status = $0; sub(/.*status="/, "", status); sub(/".*/, "", status); skipped = 0; why = ""; after = 0; n++ }
    /<skipped/ { skipped = 1 }
    after { if (why == "") why = unxml($0); after = 0 }
    /Skipped$/ { after = 1 }
    /<\/testcase>/ {
        if (skipped || status == "disabled") {
            if (why == "") why = (status == "disabled" ? "disabled" : "no reason given")
            skips++
            if (match(why, /left out by \.\/test --no-[a-z]+/)) reasons[substr(why, RSTART, RLENGTH)]++
            else { reasons[why]++; print "unasked skip: " name ": " why }
        } else if (status == "run") passed++
        else failed++
    }
    END {
        line = sprintf("ran %d tests: %d passed, %d failed, %d skipped", n, passed, failed, skips)
        sep = " ("
        for (r in reasons) { line = line sep reasons[r] " " r; sep = "; " }
        if (skips) line = line ")"
        print line
    }' "${1:?the JUnit report of ctest}")"
unasked="$(sed '$d' <<<"$summary")"
if [ -n "$unasked" ]; then
    echo "$unasked"
    echo "./test: the tests above skipped though no option of ./test left them out: they must run, or fail"
fi
echo "./test: $(tail -1 <<<"$summary")"
[ -z "$unasked" ]
