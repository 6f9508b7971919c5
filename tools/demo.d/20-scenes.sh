#!/usr/bin/env bash
# The test peer's scenes: corvel on lavapipe (the peer sets
# "qel.vk.forceDevice" to "llvmpipe") is sent each scene as a guest command
# stream (DX commands; the legacy scenes' are pre-DX); the peer downloads the
# render target, compares it with the scene's CPU reference and writes it to
# <build>/demo/<scene>.png (and <scene>.png.diff.png on a mismatch).
set -uo pipefail
build=${1:-build/release}
peer="$build/corvel-peer"
corvel="$build/corvel"
if [[ ! -x "$peer" || ! -x "$corvel" ]]; then
   echo "corvel-peer or corvel is not built in $build"
   exit 0
fi
corvel=$(cd "$build" && pwd)/corvel
out="$build/demo"
mkdir -p "$out"
for scene in triangle quad legacy legacy-textured; do
   echo "--- scene $scene"
   "$peer" --scene "$scene" --png "$out/$scene.png" -- "$corvel" |
      grep -E "^corvel-peer: (scene|fence)|PANIC|VERIFY"
   status=${PIPESTATUS[0]}
   if [[ $status -eq 0 ]]; then
      echo "--- $scene matches its reference ($out/$scene.png)"
   else
      echo "--- $scene does not match its reference yet (corvel-peer status $status)"
   fi
done
exit 0
