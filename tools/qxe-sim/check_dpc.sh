#!/usr/bin/env bash
# Usage: check_dpc.sh -- COMMAND [args...]
# Runs a qxe-sim command, passes its output and exit status through, and fails (status 1) when a
# summary line reports a deferred call or timer routine that ran as long as its chip's limit or
# longer (dpc_max_us; 10 ms, longer only where the hardware orders a longer wait: dpc_limits.sh).
set -u
[ "${1:-}" = "--" ] && shift
here=$(dirname "$0")
. "$here/dpc_limits.sh"

out=$("$@" 2>&1); status=$?
printf '%s\n' "$out"
while read -r line; do
  [ -n "$line" ] || continue
  model=$(grep -o ' model=[0-9]*' <<<"$line" | cut -d= -f2)
  dpc=$(grep -o ' dpc_max_us=[0-9]*' <<<"$line" | cut -d= -f2)
  [ -n "$model" ] && [ -n "$dpc" ] || continue
  limit=$(dpc_limit_us "$model")
  if [ "$dpc" -ge "$limit" ]; then
    reason=$(dpc_limit_reason "$model")
    echo "check_dpc: model=$model: a deferred call ran $dpc us; the limit is $limit us${reason:+ ($reason)}"
    [ "$status" -ne 0 ] || status=1
  fi
done < <(grep '^summary ' <<<"$out")
exit "$status"
