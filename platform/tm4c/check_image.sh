#!/bin/sh
# Checks the vector table of a chip image: initial stack pointer at the top of the 4 KiB stack at the
# bottom of RAM, a Thumb reset entry, the firmware's handlers at their vector numbers and the
# spinning default everywhere else.
# Usage: check_image.sh velso_board.elf TM4C123GH6PGE|TM4C1290
set -eu
elf=$1
chip=${2:-TM4C123GH6PGE}
NM=${NM:-arm-none-eabi-nm}
OBJCOPY=${OBJCOPY:-arm-none-eabi-objcopy}

case $chip in
TM4C1290) count=130 uart3=72 ;;
*) count=155 uart3=75 ;;
esac

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$OBJCOPY" -O binary -j .isr_vector "$elf" "$tmp/vectors.bin"
od -An -v -tu4 -w4 "$tmp/vectors.bin" | awk '{print NR - 1, $1}' >"$tmp/table"
"$NM" "$elf" | awk '{print $3, $1}' >"$tmp/symbols"

# Expected entries: vector number and symbol; every other vector is the default handler.
{
    echo "1 Reset_Handler"
    echo "2 NmiHandler"
    echo "3 faultISR_handler"
    echo "15 SysTickIntHandler"
    echo "21 UART0IntHandler"
    echo "22 UART1IntHandler"
    echo "49 UART2IntHandler"
    for i in 3 4 5 6 7; do echo "$((uart3 + i - 3)) UART${i}IntHandler"; done
} >"$tmp/expected"

awk -v count="$count" -v tmp="$tmp" '
    function hex(s,    i, v) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
        return v
    }
    FILENAME == tmp "/symbols" { addr[$1] = hex($2); next }
    FILENAME == tmp "/expected" { want[$1] = $2; next }
    { entry[$1] = $2; n++ }
    function fail(msg) { print "check_image: " msg > "/dev/stderr"; bad = 1 }
    function thumb(a) { return a - (a % 2) + 1 }
    END {
        if (n != count) fail("vector table has " n " entries, expected " count)
        top = addr["__stack_top"]; bottom = addr["__stack_bottom"]
        if (entry[0] != top) fail(sprintf("initial SP 0x%08x is not the stack top 0x%08x", entry[0], top))
        if (top - bottom != 4096) fail("stack is " (top - bottom) " bytes, expected 4096")
        if (bottom != 536870912) fail(sprintf("stack starts at 0x%08x, not at the bottom of RAM", bottom))
        if (entry[1] % 2 != 1) fail("reset vector is not a Thumb address")
        for (v = 1; v < count; v++) {
            name = (v in want) ? want[v] : "DefaultHandler"
            if (!(name in addr)) { fail(name " missing from the image"); continue }
            if (entry[v] != thumb(addr[name]))
                fail(sprintf("vector %d is 0x%08x, expected %s (0x%08x)", v, entry[v], name, thumb(addr[name])))
        }
        if (bad) exit 1
        print "check_image: vector table of " count " entries as expected"
    }' "$tmp/symbols" "$tmp/expected" "$tmp/table"
