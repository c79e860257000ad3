#!/usr/bin/env bash
# The set-up commands of a fresh machine:
#   bash tools/qxe.sh sim [--arch x64|x86] [qxe-sim options]
#                                             build qxe-sim and the deliverables it loads (no
#                                             test suite) and run it (x86-64, or the 32-bit tool
#                                             under emulation)
#   bash tools/qxe.sh test                    build all eight deliverables and run every test
#   bash tools/qxe.sh proof                   sanitizers, fuzzers and static analysis (CI)
#   bash tools/qxe.sh --help                  what each command does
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

build() {  # build ARCH [targets...] (every target when none is named)
  local arch=$1; shift
  cmake -S "$root" -B "$root/build/$arch" -G Ninja -DQXE_ARCH="$arch" >/dev/null
  cmake --build "$root/build/$arch" -j "$jobs" ${1+--target "$@"}
}

usage() {
  cat <<'EOF'
usage: bash tools/qxe.sh sim [--arch x64|x86] [qxe-sim options]
       bash tools/qxe.sh test
       bash tools/qxe.sh proof [sanitize|fuzz|tidy|cppcheck|tsan|stress ...]
       bash tools/qxe.sh --help

Each command first installs the Debian packages it needs when they are missing (apt-get).

  sim     builds qxe-sim and the deliverables it loads, no test suite, in build/x64 (with
          --arch x86 in build/x86, the tool then run under qemu-i386), and runs qxe-sim with
          the options given; --arch may stand anywhere among them, the others go to qxe-sim
          (bash tools/qxe.sh sim --help lists them)
  test    builds all eight deliverables and every test suite of both architectures, runs
          every test, then the README's examples (CI's first half)
  proof   the sanitizer suite, the fuzz targets, clang-tidy, cppcheck and the threaded stress
          runs, under the thread sanitizer and plain (CI's second half); only the steps
          named, when some are
  --help  this text

Exit status: the command's; 2 when this command line is refused: nothing is built then, but for
a qxe-sim command line that the tool refuses, which stops once the tool is built, before the
deliverables.
EOF
}

# A command line this script does not take: the reason and the usage, before anything is built.
refuse() {
  echo "qxe.sh: $1" >&2
  echo "usage: bash tools/qxe.sh sim [--arch x64|x86] [qxe-sim options] | test | proof [steps] | --help" >&2
  exit 2
}

cmd=${1:-}; [ $# -gt 0 ] && shift
case "$cmd" in
  sim)
    # --arch is this script's wherever it stands among qxe-sim's options (qxe-sim has none of
    # that name); the others go to qxe-sim as given.
    arch='' tool_args=()
    while [ $# -gt 0 ]; do
      case "$1" in
        --arch|--arch=*)
          [ -z "$arch" ] || refuse "--arch is given twice: give it once"
          if [ "$1" = --arch ]; then
            [ $# -ge 2 ] || refuse "--arch lacks its value: x64 or x86"
            arch=$2; shift 2
          else
            arch=${1#--arch=}; shift
          fi
          [ "$arch" = x64 ] || [ "$arch" = x86 ] || refuse "--arch takes x64 or x86, not \"$arch\""
          ;;
        *) tool_args+=("$1"); shift ;;
      esac
    done
    case "${arch:=x64}" in
      x64) run=() ;;
      # Under emulation, as the 32-bit tests run: a kernel built without 32-bit support would
      # refuse the tool, and the shell would then read it as a script.
      x86) run=(qemu-i386 -L /usr/lib32) ;;
    esac
    install_deps
    tool=(${run[@]+"${run[@]}"} "$root/build/$arch/tools/qxe-sim" --deliverable-dir "$root/build/$arch/deliverables"
          ${tool_args[@]+"${tool_args[@]}"})
    # The tool first, which checks its command line (its --help reads and checks every option
    # before it prints), so that a mistake stops before the deliverables are built; then the
    # deliverables it loads. The test suites (half an hour under emulation) are the test command's.
    build "$arch" qxe-sim
    if [[ " ${tool_args[*]-} " != *" --help "* && " ${tool_args[*]-} " != *" -h "* ]]; then
      "${tool[@]}" --help >/dev/null || exit 2
    fi
    cmake --build "$root/build/$arch" -j "$jobs" --target qxe-sim-deliverables
    exec "${tool[@]}"
    ;;
  test)
    [ $# -eq 0 ] || refuse "test takes no option, not \"$1\""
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
    # Every step name before anything is installed or built.
    bash "$root/tools/proof.sh" --check "$@" || exit 2
    install_deps
    exec bash "$root/tools/proof.sh" "$@"
    ;;
  --help|-h|help)
    usage
    exit 0
    ;;
  --arch|--arch=*)
    refuse "--arch is the sim command's: bash tools/qxe.sh sim --arch x86 [qxe-sim options]"
    ;;
  '')
    refuse "no command given"
    ;;
  *)
    refuse "no command is named \"$cmd\""
    ;;
esac
