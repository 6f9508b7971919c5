#!/usr/bin/env bash
# Shows what the system does today, from a release build tree.
set -euo pipefail
build=${1:-build/release}
echo "corvel demo ($build)"
demo="$build/qelbase_demo"
if [[ ! -x "$demo" ]]; then
   echo "demo: $demo is missing; build the release preset first" >&2
   exit 1
fi
"$demo"
echo "The corvel process itself is not built yet."
