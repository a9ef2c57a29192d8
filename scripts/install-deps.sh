#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need,
# those that are missing only. With the argument "fuzz", also what the fuzz
# campaigns need: clang and its libFuzzer and sanitizer runtimes. The AVR
# tool chain builds the bridge board's firmware; simavr (whose pkg-config
# file wants libelf and libGL) runs it in the tests and vexul-bridge-sim.
# cpp-httplib serves vexul-view's live page; Chromium opens that page headless
# in its test. strace sends a test's signal at a chosen system call of
# vexul-plan.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev tmux
  scdoc man-db dpkg-dev lintian libexpat1-dev librsvg2-bin libssl-dev
  gcc-avr binutils-avr avr-libc simavr libsimavr-dev libelf-dev libgl-dev strace
  libcpp-httplib-dev chromium)
[ "${1:-}" = fuzz ] && packages+=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
