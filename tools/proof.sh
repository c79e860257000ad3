#!/usr/bin/env bash
# The proof build: one clang tree (build/proof) with AddressSanitizer, UndefinedBehaviorSanitizer
# and the fuzzers' coverage instrumentation, for the newest x86-64 deliverable. It runs the
# whole test suite under the sanitizers (any report fails), every fuzz target for its short
# budget from the seed corpus, and the static analysis of src/ (clang-tidy, cppcheck). A second,
# small tree (build/tsan: ThreadSanitizer, the same deliverable, qxe-stress only) runs the
# driver on several processors at once, on two adapters of different chips, with life events
# injected from a fixed seed; the same stress runs longer on the plain x86-64 build (stress).
#   bash tools/proof.sh [sanitize|fuzz|tidy|cppcheck|tsan|stress ...]   (default: all six)
#   bash tools/proof.sh --check [steps...]     only check the step names (exit status 2 naming one
#                                              that is not a step)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
out="$root/build/proof"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

configure_and_build() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DQXE_ARCH=x64 -DQXE_SANITIZE=ON -DQXE_FUZZ=ON \
      -DQXE_ONLY_DELIVERABLES=qxe640x64 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
  cmake --build "$out" -j "$jobs"
}

known=(sanitize fuzz tidy cppcheck tsan stress)
steps=("$@"); [ ${#steps[@]} -gt 0 ] || steps=("${known[@]}")
# Every step name is checked before anything is built: a misspelt one would otherwise stop the
# run only after the steps before it. --check checks the names only (tools/qxe.sh, before it
# installs anything).
check_only=''
if [ "${steps[0]}" = --check ]; then check_only=1; steps=("${steps[@]:1}"); fi
for step in ${steps[@]+"${steps[@]}"}; do
  [[ " ${known[*]} " == *" $step "* ]] ||
    { echo "proof.sh: no step is named \"$step\": the steps are ${known[*]}" >&2; exit 2; }
done
[ -z "$check_only" ] || exit 0
status=0
for step in "${steps[@]}"; do
  case "$step" in
    sanitize|fuzz)
      [ -f "$out/build.ninja" ] && [ -n "${built:-}" ] || { configure_and_build; built=1; }
      if [ "$step" = sanitize ]; then
        (cd "$out" && ctest -j "$jobs" --output-on-failure -E '^fuzz_') || status=1
      else
        (cd "$out" && ctest -j "$jobs" --output-on-failure -R '^fuzz_') || status=1
      fi
      ;;
    tidy)
      [ -f "$out/compile_commands.json" ] || CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja \
          -DQXE_ARCH=x64 -DQXE_SANITIZE=ON -DQXE_FUZZ=ON -DQXE_ONLY_DELIVERABLES=qxe640x64 \
          -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
      run-clang-tidy -p "$out" -j "$jobs" -quiet "$root/src/.*\\.cpp\$" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$out/clang-tidy.log" || true
      if grep -E ': (warning|error): ' "$out/clang-tidy.log" >/dev/null; then
        grep -E -A3 ': (warning|error): ' "$out/clang-tidy.log"; echo "clang-tidy: findings in src/"; status=1
      else
        echo "clang-tidy: src/ clean"
      fi
      ;;
    cppcheck)
      cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,portability -j "$jobs" \
          --std=c++20 --language=c++ -D__GNUC__ -DQXE_NDIS_VERSION=0x640 -DQXE_X86=0 \
          -DQXE_DRIVER_VERSION_MAJOR=10 -DQXE_DRIVER_VERSION_MINOR=12 \
          -I "$root/include" -I "$root/src" -I "$root/platform/include" \
          --suppressions-list="$root/tools/cppcheck.suppress" "$root/src" || { echo "cppcheck: findings in src/"; status=1; }
      ;;
    tsan)
      # Any report fails the run; the model's DMA copies are the only accesses left unchecked
      # (annotated in the platform). The seed is fixed for CI: QXE_STRESS_SEED overrides it.
      tsan_out="$root/build/tsan"
      CC=clang CXX=clang++ cmake -S "$root" -B "$tsan_out" -G Ninja -DQXE_ARCH=x64 -DQXE_TSAN=ON \
          -DQXE_ONLY_DELIVERABLES=qxe640x64 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
      cmake --build "$tsan_out" -j "$jobs" --target qxe-stress qxe640x64
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4" \
          "$tsan_out/tools/qxe-stress" --deliverable-dir "$tsan_out/deliverables" --threads 3 \
          --seed "${QXE_STRESS_SEED:-1}" --seconds "${QXE_STRESS_SECONDS:-30}" >"$tsan_out/stress.log" 2>&1 \
          && tail -1 "$tsan_out/stress.log" \
          || { grep -v -E '^[0-9]+ event ' "$tsan_out/stress.log" | tail -60; echo "threaded stress run: failed"; status=1; }
      ;;
    stress)
      # The plain build runs several times faster than the sanitizer's, so the same seconds
      # reach many more interleavings: the newest build, then the NDIS 6.0 one (paused before
      # each sleep), on the chips of the sanitizer's run. QXE_PLAIN_STRESS_SECONDS overrides.
      x64="$root/build/x64"
      cmake -S "$root" -B "$x64" -G Ninja -DQXE_ARCH=x64 >/dev/null
      cmake --build "$x64" -j "$jobs" --target qxe-stress qxe640x64 qxe600x64
      for run in "qxe640x64 ${QXE_PLAIN_STRESS_SECONDS:-40}" "qxe600x64 $(( (${QXE_PLAIN_STRESS_SECONDS:-40} + 1) / 2 ))"; do
        set -- $run
        "$x64/tools/qxe-stress" --deliverable-dir "$x64/deliverables" --deliverable "$1" --threads 3 \
            --seed "${QXE_STRESS_SEED:-1}" --seconds "$2" >"$x64/stress-$1.log" 2>&1 \
            && tail -1 "$x64/stress-$1.log" \
            || { grep -v -E '^[0-9]+ event ' "$x64/stress-$1.log" | tail -60; echo "plain stress run ($1): failed"; status=1; }
      done
      ;;
  esac
done
exit $status
