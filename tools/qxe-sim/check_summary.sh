#!/usr/bin/env bash
# Usage: check_summary.sh FRAMES CHIPS -- QXE_SIM [options...]
# Runs qxe-sim and checks what it reports, not only its exit status: exactly CHIPS summary
# lines (one per chip version run), each with nothing left behind and no verifier failure, and,
# for every chip the driver takes, all FRAMES frames put on the wire (tx) and completed with
# success (tx_done), indicated intact (rx) and returned (rx_returned), none damaged
# (errors=0), and every advertised offload arrived right (offload_errors=0). The link comes up
# at 100/full on the fast-Ethernet parts (models 10-13, 18-32 and 60) and 1000/full on the others. The unsupported part (model=1) must be refused at start-up: link down, no frame.
set -u
frames=$1; chips=$2; shift 2
[ "${1:-}" = "--" ] && shift

out=$("$@" 2>&1); status=$?
summaries=$(grep '^summary ' <<<"$out")
fail=0
complain() { echo "check_summary: $*"; fail=1; }

[ "$status" -eq 0 ] || complain "qxe-sim exited with status $status"
count=$(grep -c '^summary ' <<<"$out")
[ "$count" -eq "$chips" ] || complain "$count summary lines, expected $chips"

while read -r line; do
  [ -n "$line" ] || continue
  declare -A kv=()
  for pair in ${line#summary }; do kv[${pair%%=*}]=${pair#*=}; done
  model=${kv[model]:-?}
  want=(leaks=0 verifier=0 errors=0 offload_errors=0)
  if [ "$model" = 1 ]; then
    want+=(link=down tx=0 tx_done=0 rx=0 rx_returned=0)
  else
    want+=(tx="$frames" tx_done="$frames" rx="$frames" rx_returned="$frames" relink=1)
    case $model in
      1[0-3]|1[89]|2[0-9]|3[0-2]|60) want+=(link=100/full) ;;
      *) want+=(link=1000/full) ;;
    esac
  fi
  for w in "${want[@]}"; do
    key=${w%%=*}
    [ "${kv[$key]:-missing}" = "${w#*=}" ] || complain "model=$model: $key=${kv[$key]:-missing}, expected ${w#*=}"
  done
  [ "${kv[rx_queues]:-}" != failed ] || complain "model=$model: a receive-queue count failed"
  unset kv
done <<<"$summaries"

if [ $fail -ne 0 ]; then
  echo "---- qxe-sim output"; echo "$out"
  exit 1
fi
echo "$summaries"
echo "check_summary: $count chip version(s), $frames frames each way, counts as expected"
