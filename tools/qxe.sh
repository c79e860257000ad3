#!/usr/bin/env bash
# The two set-up commands of a fresh machine:
#   bash tools/qxe.sh sim [--arch x86] [qxe-sim options]
#                                             build the deliverables and run qxe-sim (x86-64, or
#                                             the 32-bit tool under emulation)
#   bash tools/qxe.sh test                    build all eight deliverables and run every test
#   bash tools/qxe.sh proof                   sanitizers, fuzzers and static analysis (CI)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

install_deps() {
  # python3-scapy and tshark are the offload tests' outside references.
  local pkgs=(cmake ninja-build g++ g++-multilib qemu-user googletest libgtest-dev
              libbenchmark-dev binutils python3 python3-scapy tshark
              clang clang-tidy libclang-rt-14-dev cppcheck)  # the proof build (tools/proof.sh)
  # The TAP traffic test: namespaces and links (iproute2), ping, iperf3.
  pkgs+=(iproute2 iputils-ping iperf3)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    # tshark asks whether to install its capture helper set-uid; it needs none here.
    echo 'wireshark-common wireshark-common/install-setuid boolean false' | $sudo debconf-set-selections
    # iperf3 asks whether to start its server as a system daemon; the test starts its own.
    echo 'iperf3 iperf3/start_daemon boolean false' | $sudo debconf-set-selections
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

build() {  # build ARCH [targets...]
  local arch=$1; shift
  cmake -S "$root" -B "$root/build/$arch" -G Ninja -DQXE_ARCH="$arch" >/dev/null
  cmake --build "$root/build/$arch" -j "$jobs" -- "$@"
}

cmd=${1:-}; [ $# -gt 0 ] && shift
case "$cmd" in
  sim)
    arch=x64
    if [ "${1:-}" = "--arch" ]; then
      arch=${2:-}
      shift $(( $# < 2 ? $# : 2 ))
    fi
    case "$arch" in
      x64) run=() ;;
      # This machine's kernel runs no 32-bit program: the shell would read the tool as a script.
      x86) run=(qemu-i386 -L /usr/lib32) ;;
      *) echo "qxe.sh sim: --arch takes x64 or x86, not \"$arch\"" >&2; exit 2 ;;
    esac
    install_deps
    build "$arch"
    exec "${run[@]}" "$root/build/$arch/tools/qxe-sim" --deliverable-dir "$root/build/$arch/deliverables" "$@"
    ;;
  test)
    install_deps
    build x64
    build x86
    status=0
    (cd "$root/build/x64" && ctest -j "$jobs" --output-on-failure) || status=1
    (cd "$root/build/x86" && ctest -j "$jobs" --output-on-failure) || status=1
    # The README's examples as written, on both trees just built.
    python3 "$root/tools/qxe-sim/check_readme.py" || status=1
    exit $status
    ;;
  proof)
    install_deps
    exec bash "$root/tools/proof.sh" "$@"
    ;;
  *)
    echo "usage: bash tools/qxe.sh sim [--arch x86] [qxe-sim options] | bash tools/qxe.sh test | bash tools/qxe.sh proof" >&2
    exit 2
    ;;
esac
