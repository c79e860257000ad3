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
