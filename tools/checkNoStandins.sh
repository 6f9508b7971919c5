#!/usr/bin/env bash
# Fails when a program carries a definition from the recording stand-ins.
#   checkNoStandins.sh PROGRAM OBJECT[:OBJECT...]
# The stand-in objects' own symbols are those they define outside COMDAT
# sections (inline functions and templates are shared with real modules).
# A strong one must not be defined by the program at all; a weak one must
# not be defined weak (a real module's definition is strong and replaces
# it, so a weak definition in the program is the stand-in's).
set -euo pipefail
program=$1
IFS=: read -r -a objects <<< "$2"
[ -f "$program" ] || { echo "no program $program"; exit 2; }
[ ${#objects[@]} -gt 0 ] || { echo "no stand-in objects"; exit 2; }

own=$(mktemp); defs=$(mktemp)
trap 'rm -f "$own" "$defs"' EXIT
for o in "${objects[@]}"; do
   [ -f "$o" ] || { echo "no object $o"; exit 2; }
   # objdump -t: address, binding flag (g/w/l), ..., section, size, name.
   objdump -t "$o" | awk '
      $2 ~ /^[gw]$/ && ($(NF-2) == ".text" || $(NF-2) == ".data" || $(NF-2) == ".bss" ||
                        $(NF-2) == ".rodata") { print $NF, ($2 == "w" ? "weak" : "strong") }'
done | sort -u > "$own"
[ -s "$own" ] || { echo "the stand-in objects define no symbols: wrong object list?"; exit 2; }
nm --defined-only "$program" | awk '{ print $NF, $(NF-1) }' | sort -u > "$defs"

found=$(awk 'NR == FNR { kind[$1] = $2; next }
             ($1 in kind) && (kind[$1] == "strong" || $2 == "W" || $2 == "V" || $2 == "w" || $2 == "v") {
                print $1 }' "$own" "$defs" | sort -u)
if [ -n "$found" ]; then
   echo "$program defines stand-in symbols:"
   echo "$found" | c++filt | sed 's/^/  /'
   exit 1
fi
echo "$program: none of the $(wc -l < "$own") stand-in symbols is defined"
