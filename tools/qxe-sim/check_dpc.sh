#!/usr/bin/env bash
# Usage: check_dpc.sh [--firmware-faults] -- COMMAND [args...]
# Runs a qxe-sim command, passes its output and exit status through, and fails (status 1) when a
# summary line reports a deferred call or timer routine that ran as long as its chip's limit or
# longer (dpc_max_us; 10 ms, longer only where the hardware orders a longer wait: dpc_limits.sh).
# With --firmware-faults the run injects a misbehaving management firmware, and the limit is the
# one such a firmware may cost a routine (dpc_limits.sh), on every chip.
set -u
faults=0
if [ "${1:-}" = "--firmware-faults" ]; then
  faults=1
  shift
fi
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
  if [ "$faults" = 1 ]; then
    limit=$dpc_firmware_fault_limit_us
    reason=$dpc_firmware_fault_reason
  else
    limit=$(dpc_limit_us "$model")
    reason=$(dpc_limit_reason "$model")
  fi
  if [ "$dpc" -ge "$limit" ]; then
    echo "check_dpc: model=$model: a deferred call ran $dpc us; the limit is $limit us${reason:+ ($reason)}"
    [ "$status" -ne 0 ] || status=1
  fi
done < <(grep '^summary ' <<<"$out")
exit "$status"
