#!/usr/bin/env bash
# Usage: check_symbols.sh DELIVERABLE.so libqxe_platform.a
# Passes when the deliverable exports DriverEntry, every undefined dynamic symbol is a function
# the platform library defines (or a compiler-emitted memcpy/memmove/memset/memcmp), and it names no other deliverable.
set -u
so=$1; platform=$2; fail=0
name=$(basename "$so" .so)

exports=$(nm -D --defined-only "$so" | awk '$2 ~ /[TWi]/ {print $3}')
if ! grep -qx DriverEntry <<<"$exports"; then
  echo "$name: DriverEntry is not exported"; fail=1
fi
extra=$(grep -vx DriverEntry <<<"$exports" || true)
if [ -n "$extra" ]; then
  echo "$name: exports more than DriverEntry:"; echo "$extra"; fail=1
fi

# Platform API: the functions and exported variables (e.g. Mm64BitPhysicalAddress) it defines.
provided=$( { nm --defined-only "$platform" 2>/dev/null | awk '$2 ~ /[TWDBR]/ {print $3}'; printf 'memcpy\nmemset\nmemcmp\nmemmove\n'; } | sort -u)
imports=$(nm -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
unknown=$(comm -23 <(echo "$imports") <(echo "$provided"))
if [ -n "$unknown" ]; then
  echo "$name: imports that are not platform functions:"; echo "$unknown"; fail=1
fi

needed=$(readelf -d "$so" | grep NEEDED || true)
if grep -q 'qxe[0-9]' <<<"$needed"; then
  echo "$name: depends on another deliverable: $needed"; fail=1
fi
for other in qxe640x64 qxe640x86 qxe630x64 qxe630x86 qxe620x64 qxe620x86 qxe600x64 qxe600x86; do
  if [ "$other" != "$name" ] && strings -a "$so" | grep -qF "$other"; then
    echo "$name: names another deliverable ($other)"; fail=1
  fi
done

[ $fail -eq 0 ] && echo "$name: $(wc -l <<<"$imports") imports, all platform functions"
exit $fail
