#!/usr/bin/env bash
# Usage: check_summary.sh FRAMES CHIPS -- QXE_SIM [options...]
# Runs qxe-sim and checks what it reports, not only its exit status: exactly CHIPS summary
# lines (one per chip version run), each with nothing left behind and no verifier failure, and,
# for every chip the driver takes, all FRAMES frames put on the wire (tx) and completed with
# success (tx_done), indicated intact (rx) and returned (rx_returned), none damaged
# (errors=0), every advertised offload arrived right (offload_errors=0), and the pause with
# sends in flight, the restart and the reset each left frames flowing (pause=1 reset=1). The link
# comes up at 100/full on the fast-Ethernet parts (models 10-13, 18-32 and 60) and 1000/full on
# the others. The power features in effect after start-up (features=, FeaturesOnMask) are
# reported. The unsupported part (model=1) must be refused at start-up: link down, no frame.
# Every chip that carries a PHY or MAC microcontroller run-time patch must have loaded it at
# start-up: the PHY version marker its download leaves (phy_patch=), the PHY code words it
# wrote (phy_code=) and the code words of its MAC patch (mcu_patch=); the images are the
# synthetic ones (images=synthetic).
# The chip version the driver identified must equal the model's (chip=) and its description must
# be read back (vendor=). The configuration window must come from the platform's MCFG (ecam=).
# The PHY must have gone down during the sleep where the NDIS 6.0 power-off test allows it
# (dx_phy_off=).
# Wake-on-LAN (wake_magic=, wake_pattern=): armed through the OS's requests, put to sleep, a
# frame that matches nothing must not wake the chip and a magic packet (then a pattern) must,
# with PME. The chips that capture the wake packet (models 46, 57, 59, 61 and 62) report the
# wake reason and packet in the NDIS 6.30 and 6.40 builds (1); every other chip and build wakes
# without a reported reason (pme); model 0 offers no power management (none); the refused part
# is never started (-). ASF management frames from a peer (asf=kept/indicated/learnt).
# The management firmware's mailbox (fw_mailbox=generation:sent/replied/received): on an adapter
# of its own with the firmware enabled, a tool's 40-byte message reaches the firmware, its 24-byte
# reply and then a 60-byte request of the firmware's reach the tool, through the interrupt.
# Generation 1 (one slot each way) on models 51-54, generation 2 (two rings) on 55-57; every
# other chip has no mailbox (none).
# The DASH chips (models 51-57) carry their management firmware from power-on: it must see one
# start command for start-up and each return to D0 and one stop command for each sleep and the
# halt (fw_handshake=starts/stops): three sleeps (the set-power sleep and the two wakes), plus the
# ARP/NS sleep where the adapter offers protocol offload. The ARP/NS offload tables as the
# model's memory holds them during that sleep (arp_ns=layout:IPv4:NS positions): layout A on
# models 26-28 and 36-38, B on 29-32, C (EXT_MAC) on 39-46 and 55-62, in the NDIS 6.20 and later
# builds; none elsewhere.
# No deferred call or timer routine ran 10 ms or more (dpc_max_us), except where the hardware
# orders a longer wait (dpc_limits.sh).
set -u
frames=$1; chips=$2; shift 2
[ "${1:-}" = "--" ] && shift

. "$(dirname "$0")/dpc_limits.sh"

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
    want+=(link=down tx=0 tx_done=0 rx=0 rx_returned=0 chip=- vendor=- rx_queues=-)
  else
    want+=(tx="$frames" tx_done="$frames" rx="$frames" rx_returned="$frames" relink=1 resume=1 pause=1 reset=1 chip="$model")
    [ "${kv[vendor]:--}" != - ] || complain "model=$model: no vendor description"
    case $model in
      1[0-3]|1[89]|2[0-9]|3[0-2]|60) want+=(link=100/full) ;;
      *) want+=(link=1000/full) ;;
    esac
  fi
  want+=(images=synthetic)
  # Every build finds the configuration window the platform's MCFG declares (ecam=). The
  # keep-alive boards of models 42, 43, 58 and 59 (PCI revision 11, 17, 15, 20 with EXT_MAC byte
  # 0xE6 = 1), on a platform whose SMBIOS record allows the maker's helper library, publish its
  # path with the system drive's letter (helper=D:) in the NDIS 6.20 and later builds; no other
  # chip, and no NDIS 6.0 build, publishes one (helper=-).
  want+=(ecam=0xe0000000)
  if [[ " 42 43 58 59 " == *" $model "* && "${kv[deliverable]:-}" != qxe600* ]]; then
    want+=(helper=D:)
  else
    want+=(helper=-)
  fi
  if [ "$model" != 1 ]; then
    case $model in
      36|37|38) want+=(phy_patch=0x0057 mcu_patch=0) ;;
      39|40) want+=(phy_patch=0x0055 mcu_patch=0) ;;
      41|42|58) want+=(phy_patch=0x0044 mcu_patch=0) ;;
      43) want+=(phy_patch=0x0042 mcu_patch=201) ;;
      45) want+=(phy_patch=- mcu_patch=111) ;;
      46) want+=(phy_patch=0x0001 mcu_patch=131) ;;
      55) want+=(phy_patch=0x0015 mcu_patch=0) ;;
      56) want+=(phy_patch=0x0015 mcu_patch=235) ;;
      57) want+=(phy_patch=0x0015 mcu_patch=45) ;;
      59) want+=(phy_patch=0x0012 mcu_patch=111) ;;
      61|62) want+=(phy_patch=0x0018 mcu_patch=129) ;;
      *) want+=(phy_patch=- mcu_patch=0) ;;
    esac
    # PHY code words start-up wrote: the page-4 stream (26-30, 32, 60), the PCS RAM entries and
    # the UC RAM code words (36-42, 58; 38 takes variant B when eFuse byte 34 is not 12), or
    # the SRAM code port (43-62).
    case $model in
      2[6-9]|30) want+=(phy_code=510) ;;
      32) want+=(phy_code=431) ;;
      60) want+=(phy_code=423) ;;
      36) want+=(phy_code=582) ;;
      37) want+=(phy_code=836) ;;
      38) want+=(phy_code=1044) ;;
      39) want+=(phy_code=1398) ;;
      40) want+=(phy_code=777) ;;
      41) want+=(phy_code=767) ;;
      42) want+=(phy_code=245) ;;
      58) want+=(phy_code=455) ;;
      43) want+=(phy_code=436) ;;
      46|59) want+=(phy_code=7) ;;
      55) want+=(phy_code=443) ;;
      61) want+=(phy_code=16) ;;
      62) want+=(phy_code=9) ;;
      *) want+=(phy_code=0) ;;
    esac
  fi
  # The ASF engine's chips keep the peer's presence ping from the host, pass its open-session
  # request and its ARP request, and learn its hardware address; the others pass all three.
  case $model in
    1) want+=(asf=-) ;;
    3[6-8]|4[7-9]|50) want+=(asf=1/2/1) ;;
    *) want+=(asf=0/3/0) ;;
  esac
  case $model in
    5[1-4]) want+=(fw_mailbox=1:40/24/60) ;;
    5[5-7]) want+=(fw_mailbox=2:40/24/60) ;;
    *) want+=(fw_mailbox=none) ;;
  esac
  offload=-
  if [ "$model" != 1 ] && [[ "${kv[deliverable]:-}" != qxe600* ]]; then
    case $model in
      2[6-8]|3[6-8]) offload=A:10.0.0.2:2 ;;
      29|3[0-2]) offload=B:10.0.0.2:2 ;;
      39|4[0-6]|5[5-9]|6[0-2]) offload=C:10.0.0.2:2 ;;
    esac
  fi
  want+=(arp_ns=$offload)
  case $model in
    5[1-4]) want+=(fw_handshake=4/4) ;;
    5[5-7]) if [ "$offload" = - ]; then want+=(fw_handshake=4/4); else want+=(fw_handshake=5/5); fi ;;
    *) want+=(fw_handshake=-) ;;
  esac
  limit=$(dpc_limit_us "$model")
  if [ "${kv[dpc_max_us]:-missing}" = missing ] || [ "${kv[dpc_max_us]}" -ge "$limit" ]; then
    complain "model=$model: dpc_max_us=${kv[dpc_max_us]:-missing}, expected below $limit"
  fi
  for w in "${want[@]}"; do
    key=${w%%=*}
    [ "${kv[$key]:-missing}" = "${w#*=}" ] || complain "model=$model: $key=${kv[$key]:-missing}, expected ${w#*=}"
  done
  case $model in
    1) wake=- ;;
    0) wake=none ;;
    46|57|59|61|62)
      case ${kv[deliverable]:-} in
        qxe630*|qxe640*) wake=1 ;;
        *) wake=pme ;;
      esac ;;
    *) wake=pme ;;
  esac
  for key in wake_magic wake_pattern; do
    [ "${kv[$key]:-missing}" = "$wake" ] || complain "model=$model: $key=${kv[$key]:-missing}, expected $wake"
  done
  # The receive-queue counts run: one queue on adapter 0, then each further count on its own.
  if [ "$model" != 1 ] && ! [[ "${kv[rx_queues]:-}" =~ ^1(,[0-9]+)*$ ]]; then
    complain "model=$model: rx_queues=${kv[rx_queues]:-missing}, expected 1 and the further counts"
  fi
  # The sleep of the run: in the NDIS 6.0 deliverables nothing (no wake-up armed, no Teredo
  # packet, copper) keeps the PHY up but the ASF channel or the management firmware, so their own
  # power-off test lets it go down on every other chip whose power-down reaches the PHY (model
  # 0's does not). The later
  # deliverables report 0 or 1; "-" when no sleep ran (the refused part).
  dx=${kv[dx_phy_off]:-missing}
  if [ "$model" = 1 ]; then
    [ "$dx" = - ] || complain "model=$model: dx_phy_off=$dx, expected -"
  elif [[ "${kv[deliverable]:-}" == qxe600* && " 36 37 38 47 48 49 50 " == *" $model "* ]]; then
    # The run brings the ASF channel up on these chips: the channel keeps the PHY powered.
    [ "$dx" = 0 ] || complain "model=$model: dx_phy_off=$dx, expected 0 (ASF channel up)"
  elif [[ "${kv[deliverable]:-}" == qxe600* && " 51 52 53 54 55 56 57 " == *" $model "* ]]; then
    # The management firmware is enabled on these chips: it keeps the PHY powered.
    [ "$dx" = 0 ] || complain "model=$model: dx_phy_off=$dx, expected 0 (management firmware)"
  elif [[ "${kv[deliverable]:-}" == qxe600* && "$model" != 0 ]]; then
    [ "$dx" = 1 ] || complain "model=$model: dx_phy_off=$dx, expected 1"
  else
    [[ "$dx" =~ ^[01]$ ]] || complain "model=$model: dx_phy_off=$dx, expected 0 or 1"
  fi
  # FeaturesOnMask after start-up: a hex word for every chip the driver takes, "-" (not started)
  # for the refused part.
  if [ "$model" = 1 ]; then
    [ "${kv[features]:-missing}" = - ] || complain "model=$model: features=${kv[features]:-missing}, expected -"
  else
    [[ "${kv[features]:-missing}" =~ ^0x[0-9a-f]+$ ]] || complain "model=$model: features=${kv[features]:-missing}, expected a hex mask"
  fi
  unset kv
done <<<"$summaries"

if [ $fail -ne 0 ]; then
  echo "---- qxe-sim output"; echo "$out"
  exit 1
fi
echo "$summaries"
echo "check_summary: $count chip version(s), $frames frames each way, counts as expected"
