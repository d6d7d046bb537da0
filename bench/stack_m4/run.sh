#!/usr/bin/env bash
# Stack benchmark: builds the C library calls for the Cortex-M4F, runs them under QEMU (mps2-an386)
# on a painted stack, and prints per call the stack it used, the bound tools/stack_use.py gives for
# it, and their ratio. BUILD=dir chooses the build directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build/bench-stack-m4}
for tool in arm-none-eabi-g++ qemu-system-arm python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

make -s -C "$here" BUILD="$build"
timeout 600 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native -kernel "$build/velso_board.elf" 2>&1 |
    python3 -B "$here/compare.py" "$build"  # semihosting writes to stderr
