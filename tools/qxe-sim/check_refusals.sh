#!/usr/bin/env bash
# Usage: check_refusals.sh SCRIPTS_DIR -- QXE_SIM [command prefix and path...]
# Runs qxe-sim the ways a new user might get wrong and checks that each is refused: exit status
# 2, the reason on standard error, and (for the files it is given) nothing loaded before the
# refusal. `--help` prints the usage and exits 0. Runs that cannot do what was asked say why
# (exit status 1).
set -u
scripts=$(cd "$1" && pwd); shift
[ "${1:-}" = "--" ] && shift
fail=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# expect STATUS REGEX ARGS...: the exit status and a line of the output matching REGEX; a
# refusal loads no driver.
expect() {
  local want=$1 pattern=$2; shift 2
  local out status
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "check_refusals: qxe-sim ${*: -3}: status $status (expected $want), output:"; echo "$out" | head -20
    fail=1
  elif [ "$want" -eq 2 ] && grep -q '^loaded ' <<<"$out" && [[ "$pattern" != *trace* ]]; then
    echo "check_refusals: qxe-sim ${*: -3}: the driver was loaded before the refusal"
    fail=1
  fi
}

sim=("$@")
for i in "${!sim[@]}"; do [[ -e "${sim[$i]}" && "${sim[$i]}" != /* ]] && sim[$i]=$PWD/${sim[$i]}; done
life=$scripts/life.script
# A value taken for a file name would be written here.
cd "$dir" || exit 1
expect 2 'cannot write the trace to /dev/full: No space left' "${sim[@]}" --trace /dev/full --soak 1 --seed 1
expect 2 "$dir is a directory" "${sim[@]}" --script "$dir"
expect 2 "$dir is a directory" "${sim[@]}" --registry "$dir"
expect 2 "cannot open $dir/none: No such file" "${sim[@]}" --script "$dir/none"
printf '[adapter 1]\n*JumboPacket = dword 9014\n' >"$dir/second.reg"
expect 2 "$dir/second.reg:2: \\*JumboPacket in \\[adapter 1\\]: the registry file sets adapter 0 only" "${sim[@]}" --registry "$dir/second.reg"
# Registry numbers are decimal or 0x hexadecimal, as on the command line; anything else is
# refused with its line number and reason (FILE-BODY|REASON).
while IFS='|' read -r body reason; do
  printf "$body" >"$dir/bad.reg"
  expect 2 "^qxe-sim: $dir/bad.reg:$reason" "${sim[@]}" --registry "$dir/bad.reg" --soak 1 --seed 1
done <<'CASES'
[adapter]\n*JumboPacket = dword 011064\n|2: \*JumboPacket: 011064 has a leading zero, which would read as octal
[adapter]\n*JumboPacket = dword 09014\n|2: \*JumboPacket: 09014 has a leading zero
# adapter 8?\n[adapter 010]\nA = dword 1\n|2: \[adapter 010\]: the adapter number 010 has a leading zero
[adapter 0 1]\nA = dword 1\n|1: \[adapter 0 1\]: expected \[service\], \[adapter\] or \[adapter N\]$
[adapter]\nA = dword 0x100000000\n|2: A: 0x100000000 does not fit in 32 bits
[adapter]\nA = dword +7\n|2: A: "\+7" is not a number
CASES
expect 2 '^qxe-sim: --script and --soak' "${sim[@]}" --script "$life" --soak 5
expect 2 '^qxe-sim: --tap .*: --script is not used' "${sim[@]}" --tap --script "$life"
expect 2 '^qxe-sim: --tap .*: --chips is not used' "${sim[@]}" --tap --chips 2,3
expect 2 '^qxe-sim: --seed is the soak' "${sim[@]}" --seed 7
expect 2 '^qxe-sim: --frames counts the default run' "${sim[@]}" --frames 5 --script "$life"
expect 2 '^qxe-sim: --frames counts the default run' "${sim[@]}" --frames 5 --soak 3
expect 2 '^qxe-sim: --chip takes a decimal number from 0 to 62 without leading zeros, not "010"' "${sim[@]}" --chip 010
expect 2 '^qxe-sim: --frames takes a decimal number from 1 ' "${sim[@]}" --frames 0
expect 2 '^qxe-sim: --chip and --chips' "${sim[@]}" --chip 2 --chips 3
expect 0 '^usage: qxe-sim ' "${sim[@]}" --help
refused=$scripts/refused.script
# A trace over a file the run reads, by any name, is refused before anything is written.
cp "$life" "$dir/in.script"
printf '[service]\nDrvOption = dword 0x2\n' >"$dir/in.reg"
printf 'not a driver' >"$dir/fake.so"
ln -s fake.so "$dir/alias.so"
expect 2 "^qxe-sim: --trace $dir/in.script is the script of this run" "${sim[@]}" --script "$dir/in.script" --trace "$dir/in.script"
expect 2 "^qxe-sim: --trace in.reg is the registry file of this run \($dir/./in.reg\)" "${sim[@]}" --registry "$dir/./in.reg" --trace in.reg
expect 2 "^qxe-sim: --trace $dir/alias.so is the deliverable of this run" "${sim[@]}" --deliverable-dir "$dir" --deliverable fake --trace "$dir/alias.so"
cmp -s "$life" "$dir/in.script" && [ "$(cat "$dir/fake.so")" = 'not a driver' ] &&
  [ "$(cat "$dir/in.reg")" = "$(printf '[service]\nDrvOption = dword 0x2')" ] ||
  { echo "check_refusals: an input named as the trace was written"; fail=1; }
# An option's value is never the next option; an option comes once.
expect 2 '^qxe-sim: --trace lacks its value: --chip is an option' "${sim[@]}" --soak 1 --seed 1 --trace --chip
[ ! -e "$dir/--chip" ] || { echo "check_refusals: --trace --chip wrote a file named --chip"; fail=1; }
expect 2 '^qxe-sim: --chip is given twice' "${sim[@]}" --chip 3 --chip 4
expect 2 '^qxe-sim: --script is given twice' "${sim[@]}" --script "$refused" --script "$life"
expect 2 '^qxe-sim: --chips takes all or a list of chip versions and ranges .*, not an empty list' "${sim[@]}" --chips ''
expect 2 '^qxe-sim: --chips takes all or a list .*: "2,,3" has an empty item' "${sim[@]}" --chips 2,,3
expect 2 '^qxe-sim: --chips takes all or a list .*: "63" in "2,60-63" is not a chip version' "${sim[@]}" --chips 2,60-63
# Every refused script line with its reason.
expect 2 "^  $refused:3: no action is named launch$" "${sim[@]}" --script "$refused"
expect 2 "^  $refused:4: 010 has a leading zero \\(numbers are decimal, without leading zeros\\); expected send N " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:5: no OID is named OID_NO_SUCH_THING; expected query " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:6: processors comes once, before the first action" "${sim[@]}" --script "$refused"
expect 2 "^  $refused:7: 100001 is above 100000; expected send N " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:8: the OID 0x1FFFFFFFF is above 0xffffffff .*; expected query " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:9: nothing follows =>" "${sim[@]}" --script "$refused"
expect 2 "^  $refused:10: \"sideways\" is not up, down or flap; expected link up " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:11: \"hqp\" is not hpq; expected send N " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:12: MS is missing; expected wait MS " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:13: ffffffffffff0 has an odd number of hex digits .*; expected wake-frame HEX " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:14: the frame is 6 bytes; expected wake-frame HEX .*14 to 1514 bytes" "${sim[@]}" --script "$refused"
expect 2 "^  $refused:15: \"now\" is a word too many; expected wake-reason$" "${sim[@]}" --script "$refused"
# Bytes a terminal would act on, or a NUL that would cut the report, are printed escaped.
printf 'start\nst\0art\nsend \033[2J5\nhalt\n' >"$dir/control.script"
expect 2 "^  $dir/control.script:2: no action is named st\\\\x00art$" "${sim[@]}" --script "$dir/control.script"
expect 2 "^  $dir/control.script:3: \"\\\\x1b\\[2J5\" is not a number; expected send " "${sim[@]}" --script "$dir/control.script"
# A soak whose adapter never starts says so.
expect 1 '^soak: the adapter did not start \(' "${sim[@]}" --chip 1 --soak 5 --seed 1
expect 1 '^summary .* chip=- .* rx_queues=- .* soak=5 seed=1 events=0 .* fw_mailbox=- ' "${sim[@]}" --chip 1 --soak 5 --seed 1
# A reset that arrives in low power ends at once (soft errors, the hardware untouched), so the
# halt after it runs and nothing is counted as left behind by a halt the host held back. (No
# script action leaves a request unfinished any more: the host's report of a held-back halt has
# no script to show it.)
printf 'start\nlink up\npower D3\nreset => pending soft-errors\nhalt => halted\n' >"$dir/held.script"
expect 0 '^summary .* leaks=0 .* script=pass .* leaks_unhalted=0$' "${sim[@]}" --script "$dir/held.script"
if "${sim[@]}" --script "$dir/held.script" 2>&1 | grep -E '^halt: never ran|\[leak\] at unload|^leaks:'; then
  echo "check_refusals: the reset in low power held the halt back or left something behind"; fail=1
fi

[ $fail -eq 0 ] && echo "check_refusals: every wrong invocation refused with its reason"
exit $fail
