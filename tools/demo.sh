#!/usr/bin/env bash
# Shows what the system does today, from a release build tree: the base
# layer's demonstration, the program's command line, a session of the
# program with the test peer on an emulated sandbox device, and every scene
# drawn through the program (images, references, a contact sheet and an
# index page in <build>/demo).
set -uo pipefail
build=${1:-build/release}
echo "=== corvel demo ($build) ==="

for f in qelbase_demo corvel corvel-testrender corvel-peer; do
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
testrender=$(cd "$build" && pwd)/corvel-testrender
peer=$(cd "$build" && pwd)/corvel-peer

# Demonstration steps of the modules, in name order.
for step in "$(dirname "$0")"/demo.d/*.sh; do
   [[ -f "$step" ]] || continue
   echo
   echo "=== $(basename "$step" .sh) ==="
   bash "$step" "$build"
done

echo
echo "=== corvel started by the test peer ==="
# Without a forced device corvel finds no supported GPU on this machine
# (lavapipe is never a supported device): its power-on stops at renderer
# selection and the process ends in order. When the peer sets
# "qel.vk.forceDevice" (the scenes step does), corvel starts the Vulkan
# renderer on lavapipe.
"$peer" --for 2 -- "$corvel" < <(sleep 30) | grep -E "corvel-peer|RenderMain|QELSandbox"
echo "(corvel-peer status ${PIPESTATUS[0]})"

echo
echo "=== corvel-testrender (a stand-in renderer in the Vulkan row) with the test peer for 2 seconds ==="
# The peer sends Exit after 2 s (or at the end of its standard input).
"$peer" --for 2 -- "$testrender" < <(sleep 30)
status=$?
echo "(corvel-peer status $status)"

echo
echo "=== every scene through corvel on lavapipe, against its CPU reference ==="
demo=$(cd "$build" && pwd)/demo
rm -rf "$demo"
"$peer" --scene all --out "$demo" -- "$corvel" | grep -E "^corvel-peer: (scene .* (does not )?match|.*(pass|FAIL)$|.* scenes failed|wrote|could not)"
scenes=${PIPESTATUS[0]}
echo "(corvel-peer status $scenes)"
echo
echo "contact sheet: $demo/scenes.png"
echo "index:         $demo/index.html"
if ((status == 0)); then
   status=$scenes
fi
exit $status
