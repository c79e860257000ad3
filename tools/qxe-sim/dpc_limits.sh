# Sourced by check_summary.sh and check_dpc.sh: the longest a deferred call or timer routine
# may run on a chip version (dpc_max_us of qxe-sim's summary), in virtual microseconds. A
# routine at DISPATCH_LEVEL holds its processor: 10 ms is the limit, except where the hardware
# orders a longer wait.
dpc_limit_us() {
  case $1 in
    # Every access of the management firmware's window waits 2 ms after its kick (CtrlReg7C),
    # and the link loss's receiver stop and firmware handshake make about 16 of them.
    51) echo 40000 ;;
    *) echo 10000 ;;
  esac
}

# The reason printed with a chip's longer limit.
dpc_limit_reason() {
  case $1 in
    51) echo "each access of the firmware's window waits 2 ms after its kick" ;;
    *) echo "" ;;
  esac
}

# The scripts that make the management firmware misbehave (it holds a semaphore for ever, never
# answers, is dead): such a firmware costs a routine one bounded wait, about 20 ms for an
# acquire of either semaphore that runs out and at most about 200 ms for the acknowledge
# handshake of ChipType 51 and 52 (on 51 its window's 2 ms kicks counted in); with the rest of a
# link loss's work that stays below 250 ms, on every chip.
dpc_firmware_fault_limit_us=250000
dpc_firmware_fault_reason="a misbehaving firmware costs a routine one bounded wait: 20 ms per semaphore, 200 ms for the acknowledge handshake"
