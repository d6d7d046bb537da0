#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and silent when all is there.
set -euo pipefail
packages=(
    build-essential cmake ninja-build clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev libtomlplusplus-dev
    gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
    qemu-system-arm dosfstools mtools lrzsz socat python3 python3-numpy python3-scipy
    python3-pandas python3-matplotlib python3-serial
)
# `install-deps.sh fuzz` (make fuzz): clang and its libFuzzer runtime as well.
[ "${1:-}" = fuzz ] && packages+=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
