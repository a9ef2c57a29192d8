#!/usr/bin/env bash
# Builds the bridge board's firmware with Debian's gcc-avr into OUT_DIR
# (build/firmware by default): vexul-bridge.elf and vexul-bridge.hex to
# flash, and vexul-bridge-other-version.elf, which reports a protocol
# version the PC does not speak (for the tests). The normal build runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/firmware}"
mkdir -p "$out"
for tool in avr-gcc avr-objcopy; do
  command -v "$tool" >/dev/null || { echo "firmware.sh: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
flags=(-mmcu=atmega328p -DF_CPU=16000000UL -O2 -std=gnu11 -Wall -Wextra -Werror
  -ffunction-sections -fdata-sections -Wl,--gc-sections -I"$root/firmware")
sources=("$root"/firmware/*.c)
avr-gcc "${flags[@]}" "${sources[@]}" -o "$out/vexul-bridge.elf"
avr-objcopy -O ihex -R .eeprom "$out/vexul-bridge.elf" "$out/vexul-bridge.hex"
avr-gcc "${flags[@]}" '-DBRIDGE_FIRMWARE_VERSION=(BRIDGE_PROTOCOL_VERSION + 1)' "${sources[@]}" \
  -o "$out/vexul-bridge-other-version.elf"
