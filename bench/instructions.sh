#!/bin/sh
# Instructions per frame of the data path, counted by callgrind around the measured frames only,
# split by who executes them:
#   driver      the deliverable's object (code inlined into it from the driver's headers included)
#   ndis        the platform's implementation of the NDIS, kernel and HAL calls (platform/src,
#               but for world.cpp)
#   verifier    platform/src/world.cpp (every call's entry with its IRQL rule and counter, handle
#               lookup, lock tracking and order checks) and the sent lists' ownership snapshots
#   model       the simulated controller, its wire and link partner (sim/)
#   runtime     what is left: the C and C++ runtime's functions are skipped (--fn-skip), so
#               their instructions count for the code that called them
# and the reference ring (bench/README.md).
#
#   bench/instructions.sh BUILD_DIR [FRAMES]     (BUILD_DIR: an x64 build, e.g. build/x64)
set -e
build=${1:?usage: instructions.sh BUILD_DIR [FRAMES]}
frames=${2:-2048}
bench="$build/bench/qxe_datapath_bench"
out=$(mktemp)
trap 'rm -f "$out" "$out.log" "$out.txt"' EXIT

count() {
    # The runtime's functions are skipped: callgrind charges their instructions to the caller.
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
        --fn-skip='std::*' --fn-skip='void std::*' --fn-skip='bool std::*' --fn-skip='__gnu_cxx::*' \
        --fn-skip='operator*' --fn-skip='malloc*' --fn-skip='free' --fn-skip='_int_*' --fn-skip='__mem*' \
        --fn-skip='__libc_*' --fn-skip='__str*' --fn-skip='strlen' --fn-skip='*pthread_*' --fn-skip='*_erms' \
        --fn-skip='*avx2*' --fn-skip='*sse2*' \
        "$bench" --count "$1" "$2" "$3" "$frames" > "$out.log" 2>&1
    n=$(sed -n 's/^frames=//p' "$out.log")
    a=$(sed -n 's/^allocations=//p' "$out.log")
    callgrind_annotate --inclusive=no --threshold=100 --auto=no "$out" > "$out.txt" 2>/dev/null
    # Lines are "<Ir> (<share>)  <file>:<function> [<object>]"; code inlined from another
    # file shows that file and no object, so each function is classed by the file and object
    # of its own line.
    awk -v n="$n" -v a="$a" -v what="$1 $2 bytes, $3 queue(s)" '
        function parse(line,   rest, colon) {
            if (line !~ /^ *[0-9,]+ +\([ 0-9.%]+\) +[^ ]/) return 0
            sub(/^ +/, "", line)
            ir = line; sub(/ .*$/, "", ir); gsub(",", "", ir)
            rest = line; sub(/^[0-9,]+ +\([ 0-9.%]+\) +/, "", rest)
            colon = index(rest, ":"); file = substr(rest, 1, colon - 1); fn = substr(rest, colon + 1)
            object = ""
            # A trailing "[clone ...]" belongs to the name (a copy the compiler specialised),
            # only a bracket after it is the object.
            if (match(fn, / \[[^]]*\]$/) && substr(fn, RSTART + 2, 6) != "clone ") {
                object = substr(fn, RSTART + 2, RLENGTH - 3); fn = substr(fn, 1, RSTART - 1)
            }
            return 1
        }
        function class(file, object, fn) {
            if (object ~ /qxe6[0-9]0x64\.so$/) return "driver"
            if (file ~ /(^|\/)sim\//) return "model"
            if (file ~ /(^|\/)platform\/src\/world\.cpp$/ || fn ~ /Snapshot/) return "verifier"
            if (file ~ /(^|\/)platform\/src\//) return "ndis"
            return "runtime"
        }
        FNR == 1 { pass++ }
        /PROGRAM TOTALS/ { if (pass == 1) { t = $1; gsub(",", "", t); total = t } next }
        pass == 1 { if (parse($0) && object != "") home[fn] = class(file, object, fn); next }
        pass == 2 {
            if (!parse($0)) next
            c = object != "" ? class(file, object, fn) : (fn in home ? home[fn] : class(file, object, fn))
            sum[c] += ir
        }
        END {
            printf "%-30s driver %5.0f  ndis %5.0f  verifier %5.0f  model %6.0f  runtime %6.0f  all %6.0f per frame, %s allocations\n",
                what, sum["driver"] / n, sum["ndis"] / n, sum["verifier"] / n, sum["model"] / n, sum["runtime"] / n, total / n, a
        }' "$out.txt" "$out.txt"
}

for direction in send receive; do
    for size in 64 1518; do
        for queues in 1 4; do
            count "$direction" "$size" "$queues"
        done
    done
done
count reference 64 1
count reference 1518 1
