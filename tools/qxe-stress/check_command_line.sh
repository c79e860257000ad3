#!/usr/bin/env bash
# Usage: check_command_line.sh QXE_STRESS
# qxe-stress's command line as a new user meets it: each mistake refused with the word at fault
# and the form expected (exit status 2, nothing run), a chip the model lacks refused with the
# chips there are, --help with every option and exit 0, and a short run with a hexadecimal chip.
set -u
stress=$1
fail=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# expect STATUS REGEX ARGS...: the exit status and a line of the output matching REGEX; a refusal
# starts no run.
expect() {
  local want=$1 pattern=$2; shift 2
  local out status
  out=$("$stress" "$@" 2>&1); status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "check_command_line: qxe-stress $*: status $status (expected $want), output:"; echo "$out" | head -8 | cut -c1-300
    fail=1
  elif [ "$want" -eq 2 ] && grep -q '^qxe-stress: seed ' <<<"$out" && [[ "$pattern" != *load* ]]; then
    echo "check_command_line: qxe-stress $*: the run started before the refusal"
    fail=1
  fi
}

form='\(decimal, or hexadecimal after 0x; no leading zeros\)'
expect 2 "^qxe-stress: --chip takes a chip version the model has, from 0 to 62 $form, not \"63\"$" --chip 63 --seconds 1
expect 2 "^qxe-stress: --second-chip takes a chip version the model has, from 0 to 62 $form, not \"63\"$" --second-chip 63
expect 2 "^qxe-stress: --chip takes .* not \"010\"$" --chip 010
expect 2 "^qxe-stress: --threads takes a thread count from 1 to 16 $form, not \"0\"$" --threads 0
expect 2 "^qxe-stress: --seed takes a seed from 0 to 4294967295 $form, not \"99999999999\"$" --seed 99999999999
expect 2 '^qxe-stress: --seconds takes a number of seconds above 0 and at most 3600, decimal with at most 6 digits after the point \(such as 30 or 0.5\), not "abc"$' --seconds abc
expect 2 '^qxe-stress: --seconds takes .* not "1e3"$' --seconds 1e3
expect 2 '^qxe-stress: unknown option --bogus$' --bogus
expect 2 '^qxe-stress: unknown option --seconds=1: write the value after a space, --seconds 1$' --seconds=1
expect 2 '^qxe-stress: --chip is given an empty value: it takes N$' --chip ''
expect 2 '^qxe-stress: --threads is given twice: give it once$' --threads 2 --threads 3
expect 2 '^qxe-stress: --seed lacks its value: --threads is an option, not its value$' --seed --threads 2
expect 2 '^qxe-stress: missing value for --second-chip$' --second-chip
expect 2 '^usage: qxe-stress ' --bogus
# --help: every option with its meaning, the result line's fields and the exit statuses.
for option in --deliverable --deliverable-dir --chip --second-chip --threads --seed --seconds --help; do
  expect 0 "^  $option( [A-Za-z|]+)? +[a-z]" --help
done
for pattern in '^usage: qxe-stress ' 'tool<i>=A/S' '^  0  ' '^  1  ' '^  2  the tool could not do what it was asked'; do
  expect 0 "$pattern" --help
done
# A driver file of the other architecture names the tool that runs it; a name given with .so
# is hinted without it.
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\003\000\003\000' >"$dir/x86.so"
expect 2 "^qxe-stress: cannot load $dir/x86.so: it is a 32-bit driver file and this is the x86-64 qxe-stress: run it with the 32-bit tool under emulation, qemu-i386 -L /usr/lib32 build/x86/tools/qxe-stress$" \
  --deliverable-dir "$dir" --deliverable x86 --seconds 1
expect 2 "^qxe-stress: cannot load .*/qxe640x64\\.so\\.so: .* \\(--deliverable takes the name without \\.so: --deliverable qxe640x64\\)$" \
  --deliverable qxe640x64.so --seconds 1
# --help reads the whole command line first, and points to the README's own section.
expect 2 '^qxe-stress: unknown option extra$' --help extra
expect 0 'README.md .*\(section "qxe-stress"\)' --help
# --deliverable takes a name (the folder is --deliverable-dir's); a 32-bit name given to this
# x86-64 tool names the tool that runs it; a file cut short is refused before it is mapped.
expect 2 "^qxe-stress: --deliverable takes a driver file's name, not a path: give its folder with --deliverable-dir, --deliverable-dir $dir --deliverable x86$" \
  --deliverable "$dir/x86.so"
expect 2 "^qxe-stress: cannot load .*/qxe640x86\\.so: .*; qxe640x86 names a 32-bit driver file and this is the x86-64 qxe-stress: run it with the 32-bit tool under emulation, qemu-i386 -L /usr/lib32 build/x86/tools/qxe-stress$" \
  --deliverable qxe640x86 --seconds 1
# The cut falls inside the second segment, wherever the linker's layout puts it.
whole="$(cd "$(dirname "$stress")/../deliverables" && pwd)/qxe640x64.so"
read -r offset size < <(readelf -lW "$whole" | awk '$1 == "LOAD" && ++n == 2 { print $2, $5 }')
cut=$(( offset + size / 2 ))
head -c "$cut" "$whole" >"$dir/cut.so"
expect 2 "^qxe-stress: cannot load $dir/cut.so: it is $cut bytes long, but its segment 1 \\(bytes $((offset)) to $((offset + size))\\) runs past its end" \
  --deliverable-dir "$dir" --deliverable cut --seconds 1
# Seconds finer than the run's microseconds are refused saying so; what is taken is echoed as given.
expect 2 '^qxe-stress: --seconds takes .*, not "0.0000001": 7 digits after the point, finer than the microsecond the run counts$' \
  --seconds 0.0000001
out=$("$stress" --second-chip none --threads 1 --seconds 0.001 2>&1); status=$?
[ "$status" -le 1 ] && grep -q '^qxe-stress: seed 1, 1 processor threads, 0.001 s, chip 46$' <<<"$out" ||
  { echo "check_command_line: qxe-stress --seconds 0.001: status $status: $(head -1 <<<"$out")"; fail=1; }
# The unsupported part must be refused at start-up; it then takes no part in the run, which passes
# as qxe-sim's runs on it do.
out=$("$stress" --chip 1 --second-chip none --seconds 0.2 2>&1); status=$?
[ "$status" -eq 0 ] &&
  grep -qE '^adapter 0 \(chip 1\): start-up refused the unsupported part \(0x[0-9a-f]{8}\), as it must: it takes no part in the run$' <<<"$out" &&
  grep -qE '^stress seed=1 threads=4 chip0=1 irq0=line sent0=0 completed0=0 .* result=pass$' <<<"$out" ||
  { echo "check_command_line: qxe-stress --chip 1: status $status (expected 0): $(tail -2 <<<"$out")"; fail=1; }
# Beside an adapter that runs, the refused one does not keep the run from ending once the other
# adapter is halted.
out=$(timeout 300 "$stress" --chip 46 --second-chip 1 --threads 1 --seconds 0.3 2>&1); status=$?
[ "$status" -le 1 ] &&
  grep -qE '^stress seed=1 threads=1 chip0=46 .* chip1=1 irq1=line sent1=0 completed1=0 .* events1=0 verifier=[0-9]+ .* result=(pass|fail)$' <<<"$out" ||
  { echo "check_command_line: qxe-stress --chip 46 --second-chip 1: status $status: $(tail -2 <<<"$out")"; fail=1; }
# A result line that cannot be written fails the run, said on standard error.
out=$("$stress" --second-chip none --threads 1 --seconds 0.2 2>&1 >/dev/full); status=$?
[ "$status" -eq 2 ] && grep -q '^qxe-stress: cannot write standard output: No space left on device$' <<<"$out" ||
  { echo "check_command_line: qxe-stress >/dev/full: status $status: $(head -2 <<<"$out")"; fail=1; }
# A short run on one adapter of a chip given in hexadecimal (0x2e: 46) runs to its result line
# (whether it passes is the stress run's own check, in the proof build): seed 1 grants it one
# message through plain MSI, and it counts its life events, the removal and the halt at least.
out=$("$stress" --chip 0x2e --second-chip none --threads 1 --seed 1 --seconds 0.3 2>&1); status=$?
[ "$status" -le 1 ] && grep -qE '^stress seed=1 threads=1 chip0=46 irq0=msi:1 sent0=[0-9]+ .* tool0=[0-9]+/[0-9]+ events0=([2-9]|[1-9][0-9]+) verifier=[0-9]+ .* result=(pass|fail)$' <<<"$out" ||
  { echo "check_command_line: qxe-stress --chip 0x2e ...: status $status: $(tail -2 <<<"$out")"; fail=1; }
# The log numbers each life event of the adapter once, from 1, without a gap, the system shutdown
# (seed 138 shuts adapter 0 down), the removal and the halt among them, and the result line counts
# them; an event that cannot happen to the adapter is never picked: a lost configuration on a PCI
# part (ChipType 3), which keeps no copy of it to restore (seed 138 would pick it first). Whether
# the run passes is not judged here; a run that fails before its result line ends with a numbered
# "failure: " line.
out=$("$stress" --chip 3 --second-chip none --threads 1 --seed 138 --seconds 0.3 2>&1); status=$?
numbers=$(sed -nE 's/^(failure: )?0 event ([0-9]+):.*/\2/p' <<<"$out" | tr '\n' ' ')
count=$(sed -nE 's/^stress .* events0=([0-9]+) .*/\1/p' <<<"$out")
last=$(wc -w <<<"$numbers")
{ [ "$status" -le 1 ] && [ "$last" -ge 3 ] && [ "$numbers" = "$(seq -s ' ' 1 "$last") " ] &&
  { [ -z "$count" ] || [ "$count" -eq "$last" ]; } &&
  grep -qE '^0 event [0-9]+: (power-off shutdown|crashing shutdown at IRQL [0-9]+), meeting ' <<<"$out" &&
  ! grep -q '^0 event [0-9]*: configuration lost' <<<"$out"; } ||
  { echo "check_command_line: qxe-stress --chip 3 --seed 138: status $status, events numbered $numbers(counted ${count:-none}):"
    grep -E 'event|failure' <<<"$out" | head -12 | cut -c1-200; fail=1; }

[ $fail -eq 0 ] && echo "check_command_line: every wrong qxe-stress command line refused with its reason"
exit $fail
