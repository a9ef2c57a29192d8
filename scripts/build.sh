#!/usr/bin/env bash
# Configures and builds everything in build/. VEXUL_WERROR=ON (as CI sets
# it) makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXUL_WERROR="${VEXUL_WERROR:-OFF}" >/dev/null
cmake --build build -j "$(nproc)"
