#!/usr/bin/env bash
# The committed scapy frames are what tools/offload_frames.py builds now.
#   frames_current.sh SOURCE_DIR
set -euo pipefail
root=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
/usr/bin/python3 "$root/tools/offload_frames.py" "$out"
if ! cmp -s "$out" "$root/tests/offload/scapy_frames.inc"; then
  echo "tests/offload/scapy_frames.inc is out of date: run /usr/bin/python3 tools/offload_frames.py"
  exit 1
fi
