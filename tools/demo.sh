#!/usr/bin/env bash
# Shows what the system does today, from a release build tree: the base
# layer's demonstration, the program's command line, and a session of the
# program with the test peer on an emulated sandbox device.
set -uo pipefail
build=${1:-build/release}
echo "=== corvel demo ($build) ==="

for f in qelbase_demo corvel corvel-peer; do
   if [[ ! -x "$build/$f" ]]; then
      echo "demo: $build/$f is missing; build the release preset first" >&2
      exit 1
   fi
done

echo
echo "=== the base layer ==="
"$build/qelbase_demo" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corvel=$(cd "$build" && pwd)/corvel
peer=$(cd "$build" && pwd)/corvel-peer

echo
echo "=== corvel -h ==="
(cd "$work" && "$corvel" -h)
echo "(status $?)"

echo
echo "=== corvel -o (features-output mode, no peer) ==="
(cd "$work" && "$corvel" -o 2>&1 | tail -n 12)
echo "(status ${PIPESTATUS[0]})"

echo
echo "=== corvel started by the test peer for 2 seconds ==="
# The peer sends Exit after 2 s (or at the end of its standard input).
"$peer" --for 2 -- "$corvel" < <(sleep 30)
status=$?
echo "(corvel-peer status $status)"
exit $status
