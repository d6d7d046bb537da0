#!/usr/bin/env bash
# Nitrate-fit benchmark: builds the fits for the Cortex-M4F and for this host, runs the M4 program
# under QEMU (mps2-an386, -icount shift=0: one virtual nanosecond per instruction, counted by SysTick)
# and the host program, and prints per fit the instruction count, the estimated milliseconds on the
# 120 MHz board and the host time, with their ratio. BUILD=dir chooses the build directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build/bench-fit-m4}
for tool in arm-none-eabi-g++ qemu-system-arm g++; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

make -s -C "$here" BUILD="$build"
m4=$(timeout 600 qemu-system-arm -M mps2-an386 -icount shift=0 -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native -kernel "$build/fit_m4.elf" 2>&1)  # semihosting writes to stderr
host=$("$build/fit_host")

printf '%s\n%s\n' "$m4" "$host" | awk -v mhz=120 '
function field(line, key,   i, n, parts, kv) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; i++) { split(parts[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
}
/^calib / { ipt = field($0, "instr_per_tick_x1000") / 1000 }
/^m4 case=/ {
    k = field($0, "case"); m4st[k] = field($0, "status"); m4no3[k] = field($0, "nitrate_x1e6")
    m4ins[k] = field($0, "instructions"); n = (k + 1 > n ? k + 1 : n)
}
/^host case=/ {
    k = field($0, "case"); hst[k] = field($0, "status"); hno3[k] = field($0, "nitrate_x1e6")
    hns[k] = field($0, "ns"); name[k] = substr($0, index($0, "name=") + 5)
}
END {
    if (n == 0 || ipt == 0) { print "run.sh: no result from the Cortex-M4F program"; exit 1 }
    printf "Nitrate fit, 71 points, one fit each. Cortex-M4F instructions under QEMU (%.1f per SysTick tick),\n", ipt
    printf "milliseconds at %d MHz with 1 instruction per cycle (and with 1.5 for flash wait states).\n\n", mhz
    printf "%-26s %5s %13s %10s %10s %10s %9s %12s %12s\n", "fit", "iter", "M4 instr", "M4 ms", "(CPI 1.5)", "host us", "M4/host", "no3 M4", "no3 host"
    bad = 0
    for (k = 0; k < n; k++) {
        ms = m4ins[k] / (mhz * 1000.0); hus = hns[k] / 1000.0
        printf "%-26s %5d %13d %10.3f %10.3f %10.2f %9.0f %12.6f %12.6f\n", name[k], m4st[k], m4ins[k], ms, ms * 1.5, hus, ms * 1000.0 / hus, m4no3[k] / 1e6, hno3[k] / 1e6
        if (m4st[k] <= 0 || hst[k] <= 0) bad = 1
        if (name[k] ~ /^model 1, salinity fixed/) g1 = ms
        if (name[k] ~ /^model 4, salinity fixed/) g4 = ms
        if (name[k] ~ /^model 4, salinity fitted/) g4f = ms
    }
    printf "\ngoal model 1 under 2 ms: %s (%.3f ms)\n", (g1 < 2 ? "met" : "NOT met"), g1
    printf "goal model 4 under 50 ms: %s (%.3f ms)\n", (g4 < 50 ? "met" : "NOT met"), g4
    printf "goal model 4, salinity fitted, under 100 ms: %s (%.3f ms, %.2f of the goal)\n", (g4f < 100 ? "met" : "NOT met"), g4f, g4f / 100
    if (bad) { print "run.sh: a fit failed"; exit 1 }
}'
