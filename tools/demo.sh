#!/usr/bin/env bash
# Shows what the system does today, from a release build tree.
set -euo pipefail
build=${1:-build/release}
echo "corvel demo ($build)"
ran=0
for demo in "$build"/platform/qelbase_demo "$build"/qelbase_demo; do
   if [[ -x "$demo" ]]; then
      "$demo"
      ran=1
      break
   fi
done
if [[ $ran -eq 0 ]]; then
   echo "no demonstration program is built yet"
fi
echo "The corvel process itself is not built yet."
