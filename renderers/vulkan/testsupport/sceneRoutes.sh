#!/bin/bash
# Draws one test-peer scene on lavapipe on both shader routes: the renderer
# translating Shim3D's TARGI programs, and Shim3D emitting SPIR-V (host caps
# byte 11, the settings record's byte 0x58B) that the renderer specialises per variant.
# Both must match the scene's reference without a validation message, the
# second must run on the SPIR-V route, and the two PNG files must be equal
# byte for byte.
#   sceneRoutes.sh PEER CORVEL SCENE OUTDIR
set -u
peer=$1
corvel=$2
scene=$3
out=$4
fail() {
   echo "FAILED: $*"
   exit 1
}
run() {
   local route=$1
   shift
   "$peer" --scene "$scene" --png "$out/route_${scene}_${route}.png" "$@" -- "$corvel" \
      > "$out/route_${scene}_${route}.log" 2>&1
   local rc=$?
   cat "$out/route_${scene}_${route}.log"
   [ $rc -eq 0 ] || fail "the $route route exited with $rc"
   grep -q "scene $scene matches its reference" "$out/route_${scene}_${route}.log" ||
      fail "the $route route does not match the reference"
   ! grep -qE "Validation Error|VUID-" "$out/route_${scene}_${route}.log" ||
      fail "validation messages on the $route route"
}
run targi
run spirv --record-byte 0x58B=1
grep -q "Shim3D: Emitting spirv shaders." "$out/route_${scene}_spirv.log" ||
   fail "the SPIR-V route was not taken"
cmp "$out/route_${scene}_targi.png" "$out/route_${scene}_spirv.png" ||
   fail "the PNG files differ"
echo "scene $scene: both shader routes write the same PNG"
