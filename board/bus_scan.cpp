/*
 * Prints each address that answers a scan of the I2C0 bus, one per line, with a device name where
 * the board's table has one; a failed scan prints nothing and returns 0.
 */
#include "board/bus_scan.h"

#include "board/i2c0.h"
#include "cmd/user_io.h"

namespace {
#if defined(VELSO_BOARD_DRALO3)
struct DeviceName {
    uint8_t addr;
    const char* name;
};
constexpr DeviceName DEVICE_NAMES[] = {
    {0x20, "  PCAL6416 I/O expander on baseboard "},
    {0x21, "  PCA6408A I/O expander on Tiva Module "},
    {0x40, "  INA260 on Tiva 1290 'Vanto' Module "},
    {0x4C, "  INA260 on baseboard "},
    {0x4F, "  INA260 on baseboard "},
    {0x50, "  FRAM on Tiva Module "},
    {0x51, "  FRAM on Tiva Module "},
    {0x68, "  DS3231 RTC on baseboard "},
    {0x6B, "  DS1683 Event Timer on baseboard "},
    {0x76, "  BME280 on baseboard "}, // where the sensor and its driver are
    {0x77, "  BME280 on baseboard "},
};

// An address missing from the table prints nothing, so its line simply ends after the numbers.
void print_device_name(uint8_t addr) {
    for (const auto& d : DEVICE_NAMES) {
        if (d.addr == addr) uprintf("%s", d.name);
    }
}
#else
void print_device_name(uint8_t) {}
#endif
} // namespace

int i2c0_busScan(void) {
    uint32_t found[4];
    if (!is_ok(i2c0_scan(found))) return 0;
    for (uint8_t addr = 0; addr < 127; ++addr) {
        // The scan result is a bit map of 32 addresses per word: 0x68 is 104, so word 3, bit 8.
        if (!(found[addr / 32] & (1u << (addr % 32)))) continue;
        uprintf("Address found:     0x%2x - %3d   (0x%02x)", addr, addr, addr >> 1);
        print_device_name(addr);
        prn_nl();
        wait_consoleTx();
    }
    uprintf("\r\nI2C0 Bus-Scan done...\r\n");
    return 1;
}
