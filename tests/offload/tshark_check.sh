#!/usr/bin/env bash
# The software-segmented large sends of the offload tests, as the simulated wire wrote them, read
# by tshark: every IPv4 header and TCP checksum must be valid and each stream must reassemble to
# the payload that was sent.
#   tshark_check.sh TEST_BINARY
set -euo pipefail
bin=$1
command -v tshark >/dev/null || { echo "tshark is not installed"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
QXE_OFFLOAD_CAPTURE_DIR=$dir "$bin" --gtest_filter=OffloadWireTest.SoftwareAndHardwareSegmentsAgree --gtest_brief=1

status=0
index=0
while read -r port payload; do
  pcap=$dir/$index.pcap
  index=$((index + 1))
  [ -s "$pcap" ] || { echo "stream $port: no capture"; status=1; continue; }
  # frame number, IPv4 header checksum status (empty over IPv6), TCP checksum status; 1 is good.
  fields=$(tshark -r "$pcap" -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE \
             -T fields -e frame.number -e ip.checksum.status -e tcp.checksum.status 2>/dev/null)
  frames=$(printf '%s\n' "$fields" | grep -c . || true)
  bad=$(printf '%s\n' "$fields" | awk -F'\t' 'NF && (($2 != "" && $2 != 1) || $3 != 1)' | wc -l)
  stream=$(tshark -r "$pcap" -q -z follow,tcp,raw,0 2>/dev/null |
             awk '/^=+$/ {n++; next} n == 1 && /^[0-9a-f]+$/ {printf "%s", $0}')
  if [ "$frames" -lt 2 ] || [ "$bad" -ne 0 ]; then
    echo "stream $port: $frames frames, $bad with a bad checksum"; printf '%s\n' "$fields"; status=1
  elif [ "$stream" != "$payload" ]; then
    echo "stream $port: reassembled ${#stream} hex digits differ from the ${#payload} sent"; status=1
  else
    echo "stream $port: $frames segments, checksums valid, payload reassembled"
  fi
done < "$dir/streams.txt"
[ "$index" -gt 0 ] || { echo "no streams written"; status=1; }
exit $status
