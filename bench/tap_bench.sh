#!/usr/bin/env bash
# iperf3 TCP throughput through the driver (qxe-sim --tap: the system's stack on both ends,
# the driver, the controller model and its wire between them) beside the same transfer over a
# plain veth pair between two namespaces, in the same run. The ratio is the figure.
#   bash bench/tap_bench.sh [BUILD_DIR]        (default build/x64; needs root, iproute2, iperf3)
#   QXE_BENCH_BYTES   bytes per transfer (default 64 MiB)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bytes=${QXE_BENCH_BYTES:-67108864}

# One transfer each way between two namespaces: "out in" in Mbit/s as the receiver measured.
transfers() {  # NS_A IP_A NS_B IP_B
  local a=$1 aip=$2 b=$3 bip=$4 out=""
  for dir in "$a $aip $b" "$b $bip $a"; do
    set -- $dir
    ip netns exec "$1" iperf3 -s -1 -B "$2" >/dev/null &
    local server=$!
    for _ in $(seq 100); do
      ip netns exec "$1" ss -Hltn "sport = :5201" | grep -q . && break
      sleep 0.05
    done
    out+=" $(ip netns exec "$3" iperf3 -c "$2" -R -n "$bytes" --json |
             python3 -c 'import json,sys; print(round(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]/1e6))')"
    wait "$server"
  done
  echo $out
}

if [ -n "${QXE_TAP_PROTOCOL_NS:-}" ]; then  # inside qxe-sim --tap
  transfers "$QXE_TAP_PROTOCOL_NS" "$QXE_TAP_PROTOCOL_IP" "$QXE_TAP_WIRE_NS" "$QXE_TAP_WIRE_IP" >"$QXE_BENCH_OUT"
  exit 0
fi

build=${1:-$root/build/x64}
a=qxe-bench-$$-a b=qxe-bench-$$-b
result=$(mktemp)
cleanup() { ip netns del "$a" 2>/dev/null || true; ip netns del "$b" 2>/dev/null || true; rm -f "$result"; }
trap cleanup EXIT INT TERM
ip netns add "$a"
ip netns add "$b"
ip -n "$a" link add veth0 type veth peer name veth1 netns "$b"
ip -n "$a" addr add 10.214.0.1/24 dev veth0
ip -n "$b" addr add 10.214.0.2/24 dev veth1
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set veth0 up
ip -n "$b" link set veth1 up
read -r veth_out veth_in <<<"$(transfers "$a" 10.214.0.1 "$b" 10.214.0.2)"

QXE_BENCH_OUT=$result "$build/tools/qxe-sim" --deliverable-dir "$build/deliverables" --tap \
  --tap-command "bash $root/bench/tap_bench.sh" | grep '^summary'
read -r drv_out drv_in <"$result"
echo "veth:   out $veth_out Mbit/s, in $veth_in Mbit/s"
echo "driver: out $drv_out Mbit/s, in $drv_in Mbit/s"
python3 -c "import sys; o,i,vo,vi=map(float,sys.argv[1:]); print(f'ratio (driver/veth): out {o/vo:.4f}, in {i/vi:.4f}')" \
  "$drv_out" "$drv_in" "$veth_out" "$veth_in"
