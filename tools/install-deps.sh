#!/usr/bin/env bash
# Installs what building and testing corvel needs on Debian 12, and only what
# is missing. With --test also the packages that only tests use.
set -euo pipefail

want=(libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers spirv-tools spirv-headers
      glslang-tools zlib1g-dev libpng-dev ninja-build pkg-config libgtest-dev libbenchmark-dev
      cmake g++ make clang libclang-rt-14-dev)
if [[ "${1:-}" == "--test" ]]; then
   want+=(libabsl-dev libvkd3d-dev)  # libvkd3d-dev: the shader benchmarks' peer baseline
fi

missing=()
for pkg in "${want[@]}"; do
   if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
   fi
done

if ((${#missing[@]})); then
   sudo=()
   if [[ $(id -u) -ne 0 ]]; then
      sudo=(sudo)
   fi
   echo "install-deps: installing ${missing[*]}"
   "${sudo[@]}" apt-get update -qq
   DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
   echo "install-deps: nothing to install"
fi

status=0
if ! command -v cmake >/dev/null; then
   echo "install-deps: cmake >= 3.25 is required and missing" >&2
   status=1
else
   v=$(cmake --version | head -n1 | sed 's/[^0-9.]*\([0-9.]*\).*/\1/')
   if [[ "$(printf '%s\n3.25\n' "$v" | sort -V | head -n1)" != "3.25" ]]; then
      echo "install-deps: cmake >= 3.25 is required, found $v" >&2
      status=1
   fi
fi
if ! echo 'int main() { return __cplusplus >= 202002L ? 0 : 1; }' | c++ -std=c++20 -x c++ - -o /tmp/corvel-cxx20-probe 2>/dev/null \
   || ! /tmp/corvel-cxx20-probe; then
   echo "install-deps: a C++20 compiler (c++ -std=c++20) is required" >&2
   status=1
fi
rm -f /tmp/corvel-cxx20-probe
exit $status
