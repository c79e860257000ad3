#!/usr/bin/env bash
# Traffic over the adapter that `qxe-sim --tap` bridges (run as its --tap-command): ping both
# ways, a TCP transfer of a fixed size each way and a UDP transfer, each with iperf3 on both
# ends in the run's two namespaces. The bytes are counted at both ends and must all arrive.
#   QXE_TAP_BYTES   TCP bytes each way (default 8 MiB); UDP moves a quarter of it
set -euo pipefail
p=$QXE_TAP_PROTOCOL_NS w=$QXE_TAP_WIRE_NS pip=$QXE_TAP_PROTOCOL_IP wip=$QXE_TAP_WIRE_IP
bytes=${QXE_TAP_BYTES:-8388608}
udp_len=1400
udp_bytes=$(( (bytes / 4) / udp_len * udp_len ))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

in_ns() { ip netns exec "$@"; }

echo "ping: protocol side to wire side"
in_ns "$p" ping -q -c 3 -i 0.2 -W 2 "$wip"
echo "ping: wire side to protocol side"
in_ns "$w" ping -q -c 3 -i 0.2 -W 2 "$pip"

# iperf3 NAME SERVER_NS CLIENT_NS SERVER_IP [client options]: one transfer, its two reports kept.
run_iperf() {
  local name=$1 sns=$2 cns=$3 sip=$4; shift 4
  in_ns "$sns" iperf3 -s -1 -B "$sip" --json >"$dir/$name.server.json" &
  local server=$!
  for _ in $(seq 100); do
    in_ns "$sns" ss -Hltn "sport = :5201" | grep -q . && break
    sleep 0.05
  done
  in_ns "$cns" iperf3 -c "$sip" --json "$@" >"$dir/$name.client.json"
  wait "$server"
}

# check NAME KIND EXPECTED: both ends counted EXPECTED bytes (UDP: and none lost).
check() {
  python3 - "$dir/$1.client.json" "$dir/$1.server.json" "$2" "$3" "$1" <<'EOF'
import json, sys
client, server = (json.load(open(f))["end"] for f in sys.argv[1:3])
kind, want, name = sys.argv[3], int(sys.argv[4]), sys.argv[5]
if kind == "tcp":
    got = {"sent": client["sum_sent"]["bytes"], "received": server["sum_received"]["bytes"]}
else:
    got = {"sent": client["sum"]["bytes"], "received": server["sum"]["bytes"],
           "lost": server["sum"]["lost_packets"]}
print(f"{name}: {got}, want {want} bytes")
if got["sent"] != want or got["received"] != want or got.get("lost", 0) != 0:
    sys.exit(f"{name}: bytes differ")
EOF
}

run_iperf tcp_out "$w" "$p" "$wip" -n "$bytes"
check tcp_out tcp "$bytes"
run_iperf tcp_in "$p" "$w" "$pip" -n "$bytes"
check tcp_in tcp "$bytes"
run_iperf udp_out "$w" "$p" "$wip" -u -b 20M -l "$udp_len" -n "$udp_bytes"
check udp_out udp "$udp_bytes"
