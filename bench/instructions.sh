#!/bin/sh
# Instructions per frame of the data path, counted by callgrind around the measured frames
# only: the driver's own (the deliverable's object and code inlined into it from the driver's
# headers) and everything
# (driver, platform layer and controller model together), plus the reference loop.
#
#   bench/instructions.sh BUILD_DIR [FRAMES]     (BUILD_DIR: an x64 build, e.g. build/x64)
set -e
build=${1:?usage: instructions.sh BUILD_DIR [FRAMES]}
frames=${2:-2048}
bench="$build/bench/qxe_datapath_bench"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

count() {
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
        "$bench" --count "$1" "$2" "$3" "$frames" > "$out.log" 2>&1
    n=$(sed -n 's/^frames=//p' "$out.log")
    a=$(sed -n 's/^allocations=//p' "$out.log")
    rm -f "$out.log"
    callgrind_annotate --inclusive=no --threshold=100 --auto=no "$out" 2>/dev/null | awk -v n="$n" -v a="$a" -v what="$1 $2 bytes, $3 queue(s)" '
        /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
        /\[.*qxe6[0-9]0x64\.so\]$/ { v = $1; gsub(",", "", v); driver += v; next }
        /^ *[0-9,]+ +\([ 0-9.%]+\) +(src|include)\/[^ ]*:/ && !/\[/ { v = $1; gsub(",", "", v); driver += v }
        END { printf "%-32s driver %6.0f  all %7.0f instructions per frame, %s allocations\n", what, driver / n, total / n, a }'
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
