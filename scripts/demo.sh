#!/usr/bin/env bash
# Installs what is missing, builds, and bores the example board on the
# simulated machine, in a scratch copy of examples/ (the program writes its
# job and resume files into the current directory). Pass VEXUL_CLOCK=virtual
# to run it in a moment instead of in real time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p build/demo
cp examples/vexul.cfg examples/board.drl build/demo/
cd build/demo
export VEXUL_MACHINE="${VEXUL_MACHINE:-$PWD/machine.json}"
../vexul board.drl
echo
echo "The simulated machine's record (plunges and faults): build/demo/machine.json"
# The picture of the run: status 3 (a hole not bored, say after ESC) is an
# answer, not a failure of the demo.
status=0
../vexul-view board.drl --cfg vexul.cfg --machine "$VEXUL_MACHINE" -o board.svg || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || exit "$status"
echo "The picture of the run (what the machine bored): build/demo/board.svg"
