#!/usr/bin/env bash
# The corvel program without a peer: its usage exit and the features-output
# run, each in an empty directory, with output and exit status.
set -uo pipefail
build=${1:-build/release}
corvel="$build/corvel"
if [[ ! -x "$corvel" ]]; then
   echo "corvel is not built in $build"
   exit 0
fi
corvel=$(cd "$(dirname "$corvel")" && pwd)/corvel
for args in "-h" "-o"; do
   dir=$(mktemp -d)
   echo "--- corvel $args (in an empty directory)"
   (cd "$dir" && "$corvel" $args)
   echo "--- exit status $?"
   rm -rf "$dir"
done
