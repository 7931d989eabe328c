#!/usr/bin/env bash
# check_pe.sh OBJDUMP PLUGIN.prm SUPPORT_LIBRARY_NAME
# Reads a Windows plug-in's headers with objdump and checks what the host relies on:
#   - a 32-bit PE library;
#   - one export, xFilter, under that plain name, returning with a plain `ret` (the caller
#     removes the arguments: the C calling convention);
#   - imports from system libraries and the support library only (the runtime is linked in),
#     and from the support library exactly ordinals 235 and 378, without names.
set -euo pipefail
objdump=$1 prm=$2 support=$3
fail=0 passed=0
check() {  # check CONDITION-RESULT MESSAGE
  if [ "$1" = 0 ]; then passed=$((passed + 1)); else echo "FAILED: $prm: $2"; fail=$((fail + 1)); fi
}
headers=$("$objdump" -p "$prm")

grep -q 'file format pei-i386' <<<"$headers"; check $? "not a 32-bit PE file"
characteristics=$(awk '/^Characteristics/ {print $2; exit}' <<<"$headers")
[ $(( characteristics & 0x2000 )) -ne 0 ]; check $? "not a library (characteristics $characteristics)"

# Export names, from the name pointer table; and the address table's entries.
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk '/^\t\[/ {print $3}')
[ "$names" = "xFilter" ]; check $? "exports '$(tr '\n' ' ' <<<"$names")' instead of xFilter alone"
addresses=$(sed -n '/^Export Address Table --/,/^$/p' <<<"$headers" | grep -c 'Export RVA' || true)
[ "$addresses" = 1 ]; check $? "$addresses entries in the export address table"
returns=$("$objdump" -d --disassemble=_xFilter "$prm" | grep -E '\sret' || true)
[ -n "$returns" ] && ! grep -q 'ret *\$' <<<"$returns"; check $? "xFilter does not return with a plain ret: $returns"

# Imported libraries.
system_libraries=" kernel32.dll user32.dll gdi32.dll comctl32.dll msvcrt.dll advapi32.dll "
support_lower=$(tr 'A-Z' 'a-z' <<<"$support")
while read -r dll; do
  [ -z "$dll" ] && continue
  lower=$(tr 'A-Z' 'a-z' <<<"$dll")
  [[ "$system_libraries" == *" $lower "* || "$lower" == "$support_lower" ]]
  check $? "imports from $dll, which is neither a system library nor $support"
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")

# The support library's imports: lines "vma  ordinal  <none>" under its DLL Name.
imports=$(awk -v dll="$support" '
  /DLL Name:/ { inside = ($3 == dll); next }
  inside && /^\t[0-9a-f]+\t/ { print $2, $3 }
  inside && /^$/ { inside = 0 }' <<<"$headers" | sort -n)
[ "$imports" = $'235 <none>\n378 <none>' ]; check $? "imports from $support: '$(tr '\n' ',' <<<"$imports")' instead of ordinals 235 and 378 without names"

echo "$passed passed, $fail failed"
[ "$fail" = 0 ]
