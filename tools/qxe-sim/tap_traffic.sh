#!/usr/bin/env bash
# Traffic over the adapter that `qxe-sim --tap` bridges (run as its --tap-command): ping both
# ways, a TCP transfer of a fixed size each way and a UDP transfer, each with iperf3 on both
# ends in the run's two namespaces. The bytes are counted at both ends: the receiver must have
# had every byte asked for, and no more than the sender sent.
#   QXE_TAP_BYTES   TCP bytes each way (default 4 MiB); UDP moves a quarter of it, TCP over
#                   IPv6 half of it each way
set -euo pipefail
p=$QXE_TAP_PROTOCOL_NS w=$QXE_TAP_WIRE_NS pip=$QXE_TAP_PROTOCOL_IP wip=$QXE_TAP_WIRE_IP
pip6=$QXE_TAP_PROTOCOL_IP6 wip6=$QXE_TAP_WIRE_IP6
bytes=${QXE_TAP_BYTES:-4194304}
udp_len=1400
udp_bytes=$(( (bytes / 4) / udp_len * udp_len ))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

in_ns() { ip netns exec "$@"; }

echo "ping: protocol side to wire side"
in_ns "$p" ping -q -c 3 -i 0.2 -W 2 "$wip"
echo "ping: wire side to protocol side"
in_ns "$w" ping -q -c 3 -i 0.2 -W 2 "$pip"
echo "ping: both ways over IPv6"
in_ns "$p" ping -q -c 3 -i 0.2 -W 2 "$wip6"
in_ns "$w" ping -q -c 3 -i 0.2 -W 2 "$pip6"

# iperf3 NAME SERVER_NS CLIENT_NS SERVER_IP [client options]: one transfer, its two reports kept.
# The transfers run reversed (-R): the server sends and the receiving client ends the test once
# the bytes are in, so no byte still on its way is left out of the receiver's count.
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
receiver, sender = (json.load(open(f))["end"] for f in sys.argv[1:3])
kind, want, name = sys.argv[3], int(sys.argv[4]), sys.argv[5]
if kind == "tcp":
    got = {"sent": sender["sum_sent"]["bytes"], "received": receiver["sum_received"]["bytes"]}
    # The receiver stops at its first read past the size; the sender may be a block ahead.
    ok = got["sent"] >= got["received"] >= want
else:
    # Datagrams go whole, so the sender may round the size up to its next datagram.
    got = {"sent": sender["sum"]["bytes"], "received": receiver["sum"]["bytes"],
           "lost": receiver["sum"]["lost_packets"]}
    ok = got["sent"] == got["received"] >= want and got["lost"] == 0
print(f"{name}: {got}, want {want} bytes")
if not ok:
    sys.exit(f"{name}: bytes differ")
EOF
}

# Out through the driver's send path (the protocol side sends), then in through its receive path.
run_iperf tcp_out "$p" "$w" "$pip" -R -n "$bytes"
check tcp_out tcp "$bytes"
run_iperf tcp_in "$w" "$p" "$wip" -R -n "$bytes"
check tcp_in tcp "$bytes"
run_iperf udp_out "$p" "$w" "$pip" -R -u -b 20M -l "$udp_len" -n "$udp_bytes"
check udp_out udp "$udp_bytes"
run_iperf tcp6_out "$p" "$w" "$pip6" -R -n "$((bytes / 2))"
check tcp6_out tcp "$((bytes / 2))"
run_iperf tcp6_in "$w" "$p" "$wip6" -R -n "$((bytes / 2))"
check tcp6_in tcp "$((bytes / 2))"
