#!/usr/bin/env bash
# Usage: check_refusals.sh SCRIPTS_DIR -- QXE_SIM [command prefix and path...]
# Runs qxe-sim the ways a new user might get wrong and checks that each is refused: exit status
# 2, the reason on standard error, and (for the files it is given) nothing loaded before the
# refusal. `--help` lists the options and exit statuses and exits 0. Runs that cannot do what
# was asked say why (exit status 1). Then what a new user meets in the output: lines as they are
# made, progress on a terminal, a soak that replays as a script, status names, a trace of
# several chips.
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
  local out status shown="${*: -3}"
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "check_refusals: qxe-sim ${shown:0:300}: status $status (expected $want), output:"; echo "$out" | head -20 | cut -c1-300
    fail=1
  elif [ "$want" -eq 2 ] && grep -q '^loaded ' <<<"$out" && [[ "$pattern" != *trace* ]]; then
    echo "check_refusals: qxe-sim ${shown:0:300}: the driver was loaded before the refusal"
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
# Registry numbers are decimal or 0x hexadecimal (the command line's are decimal only); anything
# else is refused with its line number and reason, and so is a value set twice in one key, by
# either line (FILE-BODY|REASON).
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
[adapter]\nA = dword 1\n*JumboPacket = dword 1514\n*jumbopacket = dword 9014\n|4: \*jumbopacket is set again: line 3 sets it in the same key already
[service]\nB = dword 1\n[adapter 0]\nB = dword 1\n[adapter]\nB = sz x\n|6: B is set again: line 4 sets it
[adapter]\nA = dword 1\n[adapter]\nA = dword 1\n|4: A is set again: line 2 sets it
CASES
# The same name in the service key and the adapter's is two values; a UTF-8 byte-order mark
# (an editor's) opens a registry file or a script without being part of its first line.
printf '\xef\xbb\xbf[service]\nA = dword 1\n[adapter]\nA = dword 1\n' >"$dir/bom.reg"
printf '\xef\xbb\xbfstart\nhalt => halted\n' >"$dir/bom.script"
expect 0 '^registry: 2 values from ' "${sim[@]}" --registry "$dir/bom.reg" --script "$dir/bom.script"
expect 0 '^summary .* script=pass steps=2 mismatches=0 ' "${sim[@]}" --registry "$dir/bom.reg" --script "$dir/bom.script"
expect 2 '^qxe-sim: --script and --soak' "${sim[@]}" --script "$life" --soak 5
expect 2 '^qxe-sim: --tap .*: --script is not used' "${sim[@]}" --tap --script "$life"
expect 2 '^qxe-sim: --tap .*: --chips is not used' "${sim[@]}" --tap --chips 2,3
expect 2 '^qxe-sim: --seed is the soak' "${sim[@]}" --seed 7
expect 2 '^qxe-sim: --frames counts the default run' "${sim[@]}" --frames 5 --script "$life"
expect 2 '^qxe-sim: --frames counts the default run' "${sim[@]}" --frames 5 --soak 3
expect 2 '^qxe-sim: --chip takes a decimal number from 0 to 62 without leading zeros, not "010"' "${sim[@]}" --chip 010
expect 2 '^qxe-sim: --frames takes a decimal number from 1 ' "${sim[@]}" --frames 0
expect 2 '^qxe-sim: --chip and --chips' "${sim[@]}" --chip 2 --chips 3
# --help lists every option with its meaning, the exit statuses and where the actions are told.
for option in --deliverable --deliverable-dir --chip --chips --registry --trace --frames --script --soak --seed \
              --tap --tap-command --help; do
  expect 0 "^  $option( [A-Z]+)? +[a-z]" "${sim[@]}" --help
done
for pattern in '^usage: qxe-sim ' '^  0  everything asked for happened$' '^  1  a run went wrong' \
               '^     a verifier failure, a halt that never ran, a script outcome other' \
               '^  2  the tool could not do what it was asked' '^The script actions' 'README.md .*section "qxe-sim"'; do
  expect 0 "$pattern" "${sim[@]}" --help
done
expect 2 '^qxe-sim: unknown option --frames=5: write the value after a space, --frames 5$' "${sim[@]}" --frames=5
# An empty value is refused, not taken for the option left out: a shell variable left empty
# would otherwise run the default run in place of the script, and pass.
for option in --script --registry --trace --deliverable --deliverable-dir --tap-command --chips --soak --frames; do
  expect 2 "^qxe-sim: $option is given an empty value: it takes [A-Z]+$" "${sim[@]}" "$option" ''
done
refused=$scripts/refused.script
# A trace over a file the run reads, by any name, is refused before anything is written.
cp "$life" "$dir/in.script"
printf '[service]\nDrvOption = dword 0x2\n' >"$dir/in.reg"
printf 'not a driver' >"$dir/fake.so"
ln -s fake.so "$dir/alias.so"
expect 2 "^qxe-sim: --trace $dir/in.script is the script of this run" "${sim[@]}" --script "$dir/in.script" --trace "$dir/in.script"
expect 2 "^qxe-sim: --trace in.reg is the registry file of this run \($dir/./in.reg\)" "${sim[@]}" --registry "$dir/./in.reg" --trace in.reg
expect 2 "^qxe-sim: --trace $dir/alias.so is the deliverable of this run" "${sim[@]}" --deliverable-dir "$dir" --deliverable fake --trace "$dir/alias.so"
# A FIFO or standard input named as both would be read and written by the run at once: it never
# ends. Refused as the same file (or, where it cannot be looked up, by the same name).
mkfifo "$dir/fifo"
expect 2 "^qxe-sim: --trace $dir/fifo is the script of this run" timeout 20 "${sim[@]}" --script "$dir/fifo" --trace "$dir/fifo"
expect 2 "^qxe-sim: --trace /dev/stdin is the registry file of this run" \
  timeout 20 "${sim[@]}" --registry /dev/stdin --trace /dev/stdin < <(printf '[service]\nA = dword 1\n')
expect 2 "^qxe-sim: --trace /dev/stdin is the script of this run" timeout 20 "${sim[@]}" --script /dev/stdin --trace /dev/stdin </dev/null
cmp -s "$life" "$dir/in.script" && [ "$(cat "$dir/fake.so")" = 'not a driver' ] &&
  [ "$(cat "$dir/in.reg")" = "$(printf '[service]\nDrvOption = dword 0x2')" ] ||
  { echo "check_refusals: an input named as the trace was written"; fail=1; }
# An option's value is never the next option; an option comes once.
expect 2 '^qxe-sim: --trace lacks its value: --chip is an option' "${sim[@]}" --soak 1 --seed 1 --trace --chip
[ ! -e "$dir/--chip" ] || { echo "check_refusals: --trace --chip wrote a file named --chip"; fail=1; }
expect 2 '^qxe-sim: --chip is given twice' "${sim[@]}" --chip 3 --chip 4
expect 2 '^qxe-sim: --script is given twice' "${sim[@]}" --script "$refused" --script "$life"
expect 2 '^qxe-sim: --chips takes all or a list .*: chip version 1 comes twice in "1,1"$' "${sim[@]}" --chips 1,1
expect 2 '^qxe-sim: --chips takes all or a list .*: chip version 3 comes twice in "2-5,3"$' "${sim[@]}" --chips 2-5,3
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
expect 2 "^  $refused:11: \"hqp\" is not hpq or nowait; expected send N " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:12: MS is missing; expected wait MS " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:13: ffffffffffff0 has an odd number of hex digits .*; expected wake-frame HEX " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:14: the frame is 6 bytes; expected wake-frame HEX .*14 to 1514 bytes" "${sim[@]}" --script "$refused"
expect 2 "^  $refused:15: \"now\" is a word too many; expected wake-reason$" "${sim[@]}" --script "$refused"
# An OID with a leading zero (headers write them so, in hexadecimal) would read as another OID in
# decimal; a count of nothing to send, refused as --frames 0 is; the bytes of a set written apart.
expect 2 "^  $refused:16: the OID 00010114 has a leading zero .*: 0x00010114\\); expected query " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:17: 0 is below 1; expected send N " "${sim[@]}" --script "$refused"
expect 2 "^  $refused:18: the bytes are one word of hex digits, without spaces: 0b000000; expected set OID HEX " "${sim[@]}" --script "$refused"
# Bytes a terminal would act on, or a NUL that would cut the report, are printed escaped.
printf 'start\nst\0art\nsend \033[2J5\nhalt\n' >"$dir/control.script"
expect 2 "^  $dir/control.script:2: no action is named st\\\\x00art$" "${sim[@]}" --script "$dir/control.script"
expect 2 "^  $dir/control.script:3: \"\\\\x1b\\[2J5\" is not a number; expected send " "${sim[@]}" --script "$dir/control.script"
# So are bytes that are not UTF-8 (a binary file) and a byte-order mark inside a line (two files
# joined), which would show as nothing; a character of another alphabet prints as itself.
printf 'start\n\xef\xbb\xbfstart\nst\xffart\ncaf\xc3\xa9\nhalt\n' >"$dir/bytes.script"
expect 2 "^  $dir/bytes.script:2: no action is named \\\\xef\\\\xbb\\\\xbfstart$" "${sim[@]}" --script "$dir/bytes.script"
expect 2 "^  $dir/bytes.script:3: no action is named st\\\\xffart$" "${sim[@]}" --script "$dir/bytes.script"
expect 2 "^  $dir/bytes.script:4: no action is named café$" "${sim[@]}" --script "$dir/bytes.script"
# A binary file given as a script (the tool itself): its first refusals, then how many more.
binary=$("${sim[@]}" --script "${sim[-1]}" 2>&1); status=$?
[ "$status" -eq 2 ] && [ "$(grep -c '^  .*: ' <<<"$binary")" -le 21 ] && grep -qE '^  \.\.\. and [0-9]+ more lines refused$' <<<"$binary" ||
  { echo "check_refusals: the tool given as a script: status $status, $(wc -l <<<"$binary") lines, $(wc -c <<<"$binary") bytes"; fail=1; }
# The unsupported part (chip 1): start-up must refuse it, and every run checks that as the default
# run does, with one exit status: the soak runs no event and passes, so a soak over every chip
# soaks the others.
expect 0 '^soak: start-up refused the unsupported part \(0x[0-9a-f]{8}\), as it must: no event ran$' "${sim[@]}" --chip 1 --soak 5 --seed 1
expect 0 '^summary .* chip=- .* rx_queues=- .* soak=5 seed=1 events=0 .* fw_mailbox=- ' "${sim[@]}" --chip 1 --soak 5 --seed 1
expect 0 '^summary .* model=62 .* soak=2 seed=1 events=2 ' "${sim[@]}" --soak 2 --seed 1 --chips all
expect 0 '^summary .* link=down .* frames=1 model=1 ' "${sim[@]}" --chip 1 --frames 1
# A reset that arrives in low power ends at once (soft errors, the hardware untouched), so the
# halt after it runs and nothing is counted as left behind by a halt the host held back. (No
# script action leaves a request unfinished any more: the host's report of a held-back halt has
# no script to show it.)
printf 'start\nlink up\npower D3\nreset => pending soft-errors\nhalt => halted\n' >"$dir/held.script"
expect 0 '^summary .* leaks=0 .* script=pass .* leaks_unhalted=0$' "${sim[@]}" --script "$dir/held.script"
if "${sim[@]}" --script "$dir/held.script" 2>&1 | grep -E '^halt: never ran|\[leak\] at unload|^leaks:'; then
  echo "check_refusals: the reset in low power held the halt back or left something behind"; fail=1
fi

# A refusal echoing a number of 100,000 digits cuts it, so that its reason stays readable.
long=$(head -c 100000 /dev/zero | tr '\0' 7)
expect 2 '^qxe-sim: --chip takes a decimal number from 0 to 62 without leading zeros, not "7{24}\.\.\. \(100000 characters\)"$' \
  "${sim[@]}" --chip "$long"
printf 'start\nsend %s\n' "$long" >"$dir/long.script"
expect 2 "^  $dir/long.script:2: 7{24}\\.\\.\\. \\(100000 characters\\) is above 100000; expected send N \\[hpq\\] \\[nowait\\] \\(N from 1 to 100000\\)$" \
  "${sim[@]}" --script "$dir/long.script"
printf '[adapter]\nA = dword %s\n' "$long" >"$dir/long.reg"
expect 2 "^qxe-sim: $dir/long.reg:2: A: 7{24}\\.\\.\\. \\(100000 characters\\) does not fit in 32 bits$" "${sim[@]}" --registry "$dir/long.reg"

# A 32-bit driver file (its ELF header's class byte 1) given to this x86-64 tool: the tool that
# runs it is named, not the loader's "wrong ELF class".
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\003\000\003\000' >"$dir/x86.so"
expect 2 "^qxe-sim: cannot load $dir/x86.so: it is a 32-bit driver file and this is the x86-64 qxe-sim: run it with the 32-bit tool under emulation, qemu-i386 -L /usr/lib32 build/x86/tools/qxe-sim \(or bash tools/qxe.sh sim --arch x86\)$" \
  "${sim[@]}" --deliverable-dir "$dir" --deliverable x86 --soak 1 --seed 1

# A driver file cut short (a copy broken off) is refused before the loader maps it, naming what
# lies past its end; one without its version data or lock order names what it lacks (the lock
# order check would be reduced to cycles); stripped files keep both and load.
deliverable=$(cd "$(dirname "${sim[-1]}")/../deliverables" && pwd)/qxe640x64.so
mkdir -p "$dir/cut"
# Where the segments lie is the linker's layout (a sanitizer build's first one holds the code):
# the cuts inside the second segment and just past the last are read off the program headers.
loads=() last=0
while read -r offset size; do
  loads+=("$((offset)) $((offset + size))"); ((offset + size > last)) && last=$((offset + size))
done < <(readelf -lW "$deliverable" | awk '$1 == "LOAD" { print $2, $5 }')
read -r second_start second_end <<<"${loads[1]}"
mid=$(( (second_start + second_end) / 2 ))
while IFS='|' read -r size said; do
  head -c "$size" "$deliverable" >"$dir/cut/cut$size.so"
  expect 2 "^qxe-sim: cannot load $dir/cut/cut$size.so: it is $size bytes long, but its $said" \
    "${sim[@]}" --deliverable-dir "$dir/cut" --deliverable "cut$size" --frames 1
done <<CASES
1000|segment 0 \(bytes 0 to [0-9]+\) runs past its end: the file is cut short or damaged$
4096|segment 0 \(bytes 0 to [0-9]+\) runs past its end
$mid|segment 1 \(bytes $second_start to $second_end\) runs past its end
$last|section headers \(bytes [0-9]+ to [0-9]+\) lie past its end: the file is cut short or damaged$
CASES
strip -o "$dir/cut/stripped.so" "$deliverable" && strip --strip-debug -o "$dir/cut/debugless.so" "$deliverable" &&
  objcopy --remove-section .qxe_lockorder "$deliverable" "$dir/cut/unordered.so" &&
  objcopy --remove-section .qxe_version --remove-section .qxe_lockorder "$deliverable" "$dir/cut/bare.so" ||
  { echo "check_refusals: strip or objcopy failed"; fail=1; }
for name in stripped debugless; do
  expect 0 "^loaded $dir/cut/$name.so \\(version data \"qxe640x64 [0-9.]+\"; locks checked against its lock order\\)$" \
    "${sim[@]}" --deliverable-dir "$dir/cut" --deliverable "$name" --soak 1 --seed 1
done
expect 2 "^qxe-sim: cannot load $dir/cut/unordered.so: it carries no lock order \\(section .qxe_lockorder\\): " \
  "${sim[@]}" --deliverable-dir "$dir/cut" --deliverable unordered --soak 1 --seed 1
expect 2 "^qxe-sim: cannot load $dir/cut/bare.so: it carries no version data \\(section .qxe_version\\) and no lock order " \
  "${sim[@]}" --deliverable-dir "$dir/cut" --deliverable bare --soak 1 --seed 1
# --deliverable takes a name: a path is refused with the options that name it; a 32-bit name
# given to this x86-64 tool names the tool that runs it.
expect 2 "^qxe-sim: --deliverable takes a driver file's name, not a path: give its folder with --deliverable-dir, --deliverable-dir $dir/cut --deliverable stripped$" \
  "${sim[@]}" --deliverable "$dir/cut/stripped.so"
expect 2 "^qxe-sim: cannot load .*/qxe640x86\\.so: .*; qxe640x86 names a 32-bit driver file and this is the x86-64 qxe-sim: run it with the 32-bit tool under emulation, qemu-i386 -L /usr/lib32 build/x86/tools/qxe-sim " \
  "${sim[@]}" --deliverable qxe640x86 --soak 1 --seed 1
# --help reads the whole command line first: a word it does not take is refused.
expect 2 '^qxe-sim: unknown option extra$' "${sim[@]}" --help extra
expect 2 '^qxe-sim: --chip takes a decimal number from 0 to 62 without leading zeros, not "63"$' "${sim[@]}" --chip 63 --help

# A write to standard output that fails fails the run, said on standard error: the default run, a
# script, the help.
for run in "--frames 1" "--script $dir/held.script" "--help"; do
  out=$("${sim[@]}" $run 2>&1 >/dev/full); status=$?
  [ "$status" -eq 2 ] && grep -q '^qxe-sim: cannot write standard output: No space left on device$' <<<"$out" ||
    { echo "check_refusals: qxe-sim $run >/dev/full: status $status: $(head -2 <<<"$out")"; fail=1; }
done
# A run started with Ctrl-C ignored (a background job of a script) keeps ignoring it.
"${sim[@]}" --chip 62 --frames 100000 --trace "$dir/kept.trace" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do [ "$(stat -c %s "$dir/kept.trace" 2>/dev/null || echo 0)" -gt 300000 ] && break; sleep 0.1; done
kill -INT "$pid"; sleep 1
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"; wait "$pid"
else
  wait "$pid"; echo "check_refusals: a run started ignoring SIGINT was stopped by it: status $?"; fail=1
fi
# A trace that takes nothing stops a long run at its first write, not at its end.
expect 2 '^qxe-sim: cannot write the trace to /dev/full: No space left on device; the run stops here$' \
  timeout 60 "${sim[@]}" --frames 100000000 --trace /dev/full
# A trace over standard error would bury the messages: refused, as over standard output.
out=$("${sim[@]}" --soak 1 --seed 1 --trace "$dir/err.txt" 2>"$dir/err.txt"); status=$?
[ "$status" -eq 2 ] && grep -q "^qxe-sim: --trace $dir/err.txt is the standard error of this run" "$dir/err.txt" &&
  [ -z "$out" ] && ! grep -q ' MMIO ' "$dir/err.txt" ||
  { echo "check_refusals: --trace F 2>F: status $status: $(head -2 "$dir/err.txt")"; fail=1; }
# Stopped by a signal, the run ends with the signal's status and its trace on a whole line. (A
# background job of a script starts with Ctrl-C ignored, and the tool keeps it so: here it is
# given the default action, as a job run from a terminal has it.)
for sig in INT TERM; do
  rm -f "$dir/stopped.trace"
  env --default-signal=INT "${sim[@]}" --chip 62 --frames 100000 --trace "$dir/stopped.trace" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do [ "$(stat -c %s "$dir/stopped.trace" 2>/dev/null || echo 0)" -gt 300000 ] && break; sleep 0.1; done
  kill -"$sig" "$pid"; wait "$pid"; status=$?
  last=$(tail -c 1 "$dir/stopped.trace" | od -An -c | tr -d ' ')
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ] && [ "$last" = '\n' ] &&
    tail -1 "$dir/stopped.trace" | grep -qE '^[0-9]+ [A-Z]' ||
    { echo "check_refusals: SIG$sig: status $status, the trace ends: $(tail -c 40 "$dir/stopped.trace" | od -An -c | tr -s ' ' | tail -2)"; fail=1; }
done

# Several chips' runs in one trace: each begins with its chip.
expect 0 '^summary .* model=3 ' "${sim[@]}" --chips 2,3 --soak 1 --seed 1 --trace "$dir/two.trace"
marks=$(grep -n 'EVT qxe-sim chip version' "$dir/two.trace" | cut -d: -f1 | tr '\n' ' ')
[[ "$(head -1 "$dir/two.trace")" == "0 EVT qxe-sim chip version 2" && "$marks" =~ ^1\ [0-9]+\ $ ]] &&
  grep -q '^0 EVT qxe-sim chip version 3$' "$dir/two.trace" ||
  { echo "check_refusals: --chips 2,3 --trace: the chips' starts are not marked (marks at lines $marks)"; fail=1; }

# Standard output line by line into a file: a long run shows its first lines long before its
# end (the run is stopped once they are there, or after a minute).
"${sim[@]}" --chip 62 --frames 100000000 >"$dir/long.out" 2>/dev/null &
pid=$!
for _ in $(seq 600); do grep -q '^loaded ' "$dir/long.out" && break; sleep 0.1; done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
grep -q '^loaded ' "$dir/long.out" ||
  { echo "check_refusals: a redirected run showed nothing while it ran: $(wc -c <"$dir/long.out") bytes"; fail=1; }
# Progress on standard error while it is a terminal (a pseudo-terminal here), none otherwise.
quoted=$(printf '%q ' "${sim[@]}")
for run in "--chip 2 --frames 20|frames sent 0 of 20" "--chip 2 --soak 3 --seed 1|soak events 0 of 3"; do
  shown=$(script -qec "$quoted ${run%|*} >/dev/null" /dev/null </dev/null)
  grep -q "qxe-sim: ${run#*|}" <<<"$shown" ||
    { echo "check_refusals: ${run%|*} on a terminal showed no progress: $(tr -d '\r' <<<"$shown" | head -3)"; fail=1; }
  hidden=$("${sim[@]}" ${run%|*} 2>&1 >/dev/null)
  [ -z "$hidden" ] || { echo "check_refusals: ${run%|*} wrote to a standard error that is no terminal: $hidden"; fail=1; }
done

# Each soak event is printed as the script lines that replay it: replayed, every outcome matches
# and the same lists are sent.
"${sim[@]}" --soak 40 --seed 11 >"$dir/soak.out" 2>&1
sed -n 's/^soak [0-9]*: //p' "$dir/soak.out" >"$dir/replay.script"
sent=$(grep -o ' soak=40 seed=11 events=40 sent=[0-9]*' "$dir/soak.out" | sed 's/.*sent=//')
expect 0 "^summary .* script=pass steps=$(wc -l <"$dir/replay.script") mismatches=0 sent=${sent:-none} lost=0 twice=0 " \
  "${sim[@]}" --script "$dir/replay.script"

# Sends the driver completes otherwise name their status: while the adapter sleeps, and when a
# configuration lost behind the driver makes it take its sends back (aborted, which NDIS codes
# as it codes an aborted request).
printf 'start\nlink up\npower D3\nsend 4\npower D0\nlink up\nknob lose-config\nsend 16\nhalt\n' >"$dir/statuses.script"
expect 0 '^script 4: send 4 +=> 0 low-power-state=4$' "${sim[@]}" --script "$dir/statuses.script"
expect 0 '^script 8: send 16 +=> 0 send-aborted=16$' "${sim[@]}" --script "$dir/statuses.script"

# A trace file is not touched before the run can start: a deliverable that does not load (missing,
# or of the other architecture) leaves an existing file as it was.
echo precious >"$dir/keep.txt"
expect 2 "^qxe-sim: cannot load $dir/nope.so: " "${sim[@]}" --trace "$dir/keep.txt" --deliverable-dir "$dir" --deliverable nope
expect 2 "^qxe-sim: cannot load $dir/x86.so: it is a 32-bit" "${sim[@]}" --trace "$dir/keep.txt" --deliverable-dir "$dir" --deliverable x86
[ "$(cat "$dir/keep.txt")" = precious ] ||
  { echo "check_refusals: a run that could not load its driver emptied its trace file: $(wc -c <"$dir/keep.txt") bytes"; fail=1; }
# A trace that is the standard output would bury the lines and the summary: refused, nothing written.
out=$("${sim[@]}" --soak 1 --seed 1 --trace "$dir/both.txt" 2>&1 >"$dir/both.txt"); status=$?
[ "$status" -eq 2 ] && grep -q "^qxe-sim: --trace $dir/both.txt is the standard output of this run" <<<"$out" &&
  [ ! -s "$dir/both.txt" ] ||
  { echo "check_refusals: --trace F >F: status $status, $(wc -l <"$dir/both.txt") lines in F: $(head -2 <<<"$out")"; fail=1; }
# A deliverable named with .so: the name without it is hinted.
expect 2 "^qxe-sim: cannot load .*/qxe640x64\.so\.so: .* \(--deliverable takes the name without \.so: --deliverable qxe640x64\)$" \
  "${sim[@]}" --deliverable qxe640x64.so --soak 1 --seed 1

# A misspelt outcome is refused with the other faults of the script, before anything runs; each
# names the outcomes the action has.
printf 'start => sucess\nlink up => connected\nsend 4 => 4 low-power-stat=4\nhalt => halted\n' >"$dir/outcome.script"
expect 2 "^  $dir/outcome.script:1: \"sucess\" is not an outcome of start; expected STATUS \| already-started; STATUS: success, " \
  "${sim[@]}" --script "$dir/outcome.script"
expect 2 "^  $dir/outcome.script:3: \"4 low-power-stat=4\" is not an outcome of send; expected N \[SEND-STATUS=N\]\.\.\. .*, low-power-state, " \
  "${sim[@]}" --script "$dir/outcome.script"

# A registry value the driver never reads (a misspelt keyword) is named; one it reads is not.
printf '[adapter]\n*JumboPaket = dword 9014\n*JumboPacket = dword 9014\n' >"$dir/typo.reg"
expect 0 "^registry: $dir/typo.reg:2: the driver did not read \*JumboPaket in this run " "${sim[@]}" --registry "$dir/typo.reg" --soak 1 --seed 1
if "${sim[@]}" --registry "$dir/typo.reg" --soak 1 --seed 1 2>&1 | grep -q 'did not read \*JumboPacket '; then
  echo "check_refusals: a keyword the driver reads was named as never read"; fail=1
fi

# --frames N holds no frame for the whole run: ten times the frames take no more memory.
rss() {  # the most memory (KB) the command took
  # Under AddressSanitizer freed memory waits in a quarantine (256 MB) before reuse: measured with
  # it, any run that allocates and frees as it goes would seem to grow.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:thread_local_quarantine_size_kb=0" python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
small=$(rss "${sim[@]}" --chip 62 --frames 2000) large=$(rss "${sim[@]}" --chip 62 --frames 20000)
[ $((large - small)) -lt 8192 ] ||
  { echo "check_refusals: --frames 20000 took $large KB, --frames 2000 $small KB: the memory grows with the frames"; fail=1; }

# A soak over several chips names each line's chip, and one chip's lines replay on that chip.
"${sim[@]}" --soak 12 --seed 5 --chips 2,3 >"$dir/soak23.out" 2>&1
sed -n 's/^soak [0-9]* chip 3: //p' "$dir/soak23.out" >"$dir/chip3.script"
sent=$(grep ' model=3 ' "$dir/soak23.out" | grep -o ' soak=12 seed=5 events=12 sent=[0-9]*' | sed 's/.*sent=//')
if grep -q '^soak [0-9]*: ' "$dir/soak23.out" || [ "$(grep -c '^soak [0-9]* chip 2: ' "$dir/soak23.out")" -lt 3 ]; then
  echo "check_refusals: --soak --chips 2,3: a line does not name its chip"; fail=1
fi
expect 0 "^summary .* model=3 .* script=pass steps=$(wc -l <"$dir/chip3.script") mismatches=0 sent=${sent:-none} lost=0 twice=0 " \
  "${sim[@]}" --chip 3 --script "$dir/chip3.script"

# bash tools/qxe.sh: a help; a command line it refuses stops before any build; sim builds the tool
# and the deliverables only, and takes --arch anywhere among qxe-sim's options. Run on a copy
# whose cmake, package query, emulator and tool only log how they were called (the tool, and the
# emulator running it, refuse --chip 63 as qxe-sim does).
tree=$dir/qxe.sh-tree
mkdir -p "$tree/tools" "$tree/bin" "$tree/build/x64/tools"
cp "$scripts/../../qxe.sh" "$scripts/../../proof.sh" "$tree/tools/"
for stub in cmake qemu-i386 apt-get "build/x64/tools/qxe-sim"; do
  target=$tree/bin/$stub; [[ $stub == */* ]] && target=$tree/$stub
  printf '#!/bin/sh
echo "%s $*" >>"%s/log"
case " $* " in *" --chip 63 "*) echo "qxe-sim: --chip takes a decimal number from 0 to 62" >&2; exit 2 ;; esac
' "${stub##*/}" "$tree" >"$target"; chmod +x "$target"
done
printf '#!/bin/sh
echo "install ok installed"
' >"$tree/bin/dpkg-query"; chmod +x "$tree/bin/dpkg-query"
qxe_sh() {  # qxe_sh ARGS...: status and output of the copy, its log in $tree/log
  rm -f "$tree/log"
  out=$(PATH="$tree/bin:$PATH" bash "$tree/tools/qxe.sh" "$@" 2>&1); status=$?
}
qxe_sh --help
[ "$status" -eq 0 ] && grep -q '^usage: bash tools/qxe.sh sim ' <<<"$out" && grep -q '^  sim ' <<<"$out" && grep -q -- '--arch' <<<"$out" ||
  { echo "check_refusals: bash tools/qxe.sh --help: status $status: $(head -3 <<<"$out")"; fail=1; }
# The tool is built first and checks the options (its --help checks them all), then the
# deliverables are built and the tool runs.
for args in "sim --arch x86 --frames 100" "sim --frames 100 --arch x86" "sim --frames 100 --arch=x86"; do
  qxe_sh $args
  run="qemu-i386 -L /usr/lib32 $tree/build/x86/tools/qxe-sim --deliverable-dir $tree/build/x86/deliverables --frames 100"
  want=$(printf '%s\n' "cmake --build $tree/build/x86 -j N --target qxe-sim" "$run --help" \
                       "cmake --build $tree/build/x86 -j N --target qxe-sim-deliverables" "$run")
  ran=$(grep -E -- '--build|qxe-sim ' "$tree/log" 2>/dev/null | sed -E 's/-j [0-9]+/-j N/')
  [ "$status" -eq 0 ] && [ "$ran" = "$want" ] ||
    { echo "check_refusals: bash tools/qxe.sh $args: status $status, ran:"; cat "$tree/log" 2>/dev/null; echo "$out" | head -3; fail=1; }
done
# A command line the tool refuses stops before the deliverables are built; a proof step that is
# no step stops before anything is installed or built.
for arch in x64 x86; do
  qxe_sh sim --arch "$arch" --chip 63
  [ "$status" -eq 2 ] && grep -q '^qxe-sim: --chip takes' <<<"$out" && ! grep -q 'qxe-sim-deliverables\|--chip 63$' "$tree/log" ||
    { echo "check_refusals: bash tools/qxe.sh sim --arch $arch --chip 63: status $status (expected 2), ran:"; cat "$tree/log"; fail=1; }
done
for args in "proof sanitize bogus" "proof bogus"; do
  qxe_sh $args
  [ "$status" -eq 2 ] && grep -q '^proof.sh: no step is named "bogus": the steps are sanitize fuzz tidy cppcheck tsan stress$' <<<"$out" &&
    [ ! -e "$tree/log" ] ||
    { echo "check_refusals: bash tools/qxe.sh $args: status $status (expected 2, nothing run): $(head -1 <<<"$out")"; fail=1; }
done
qxe_sh sim --chip 3
grep -qx -- "qxe-sim --deliverable-dir $tree/build/x64/deliverables --chip 3" "$tree/log" ||
  { echo "check_refusals: bash tools/qxe.sh sim --chip 3 ran:"; cat "$tree/log" 2>/dev/null; fail=1; }
while IFS='|' read -r args reason; do
  qxe_sh $args
  [ "$status" -eq 2 ] && grep -q "^qxe.sh: $reason" <<<"$out" && [ ! -e "$tree/log" ] ||
    { echo "check_refusals: bash tools/qxe.sh $args: status $status (expected 2, nothing run): $(head -1 <<<"$out")"; fail=1; }
done <<'CASES'
sim --arch x32 --frames 100|--arch takes x64 or x86, not "x32"
sim --arch x86 --frames 100 --arch x64|--arch is given twice
sim --frames 100 --arch|--arch lacks its value
--arch x86 sim|--arch is the sim command's
simulate|no command is named "simulate"
|no command given
CASES
# What sim builds: the tool's and the deliverables' objects, no test suite.
build=$(cd "$(dirname "${sim[-1]}")/.." && pwd)
if [ -f "$build/build.ninja" ]; then
  commands=$(ninja -C "$build" -t commands qxe-sim-deliverables 2>&1)
  tests=$(grep -oE '(^|[ /])tests/[^ ]*\.cpp\.o\b' <<<"$commands" | sort -u | head -3)
  grep -qE -- '-o tools/qxe-sim( |$)' <<<"$commands" && grep -q 'deliverables/qxe640' <<<"$commands" && [ -z "$tests" ] ||
    { echo "check_refusals: the target qxe-sim-deliverables does not build just the tool and the deliverables: ${tests:-$(tail -1 <<<"$commands")}"; fail=1; }
else
  echo "check_refusals: not run: what qxe.sh sim builds (no build.ninja beside the tool)"
fi

# Without the privilege for namespaces, --tap says it could not make one and nothing about
# removing namespaces it never made. (Run where an unprivileged user can reach the tool.)
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" -eq 0 ] && "${nobody[@]}" test -x "${sim[-1]}" 2>/dev/null; then
  expect 2 '^qxe-sim: cannot create network namespace qxe-tap-[0-9]+-protocol$' "${nobody[@]}" "${sim[@]}" --tap
  named=$("${nobody[@]}" "${sim[@]}" --tap 2>&1 | grep -c 'qxe-tap-')
  [ "$named" -eq 1 ] || { echo "check_refusals: an unprivileged --tap named its namespaces $named times"; fail=1; }
else
  echo "check_refusals: not run: an unprivileged --tap (needs root to drop to, and a tool an unprivileged user can run)"
fi

[ $fail -eq 0 ] && echo "check_refusals: every wrong invocation refused with its reason"
exit $fail
