#!/usr/bin/env bash
# run_fuzzer.sh FUZZER SEED_DIR WORK_DIR SECONDS: runs the fuzzer for a fixed time from the
# seeds; what it learns and any crashing input stay in WORK_DIR. The mutation seed is fixed
# (QXE_FUZZ_SEED, default 1) so that a CI finding can be replayed.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$fuzzer" -seed="${QXE_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2560 -print_final_stats=1 \
     -artifact_prefix="$work/" "$work/corpus" "$seeds"
