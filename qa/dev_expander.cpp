/*
 * Switches the output lines of the PCAL6416's port 0 from the console, one at a time by key or all
 * together in the self-test. One table supplies both the menu text and the key lookup, and the bit
 * mask found there goes into the port write. The menu comes back after each switch or self-test
 * until a key outside the table ends it. Lines switched on by key stay on when the menu ends.
 */
#include "qa/dev_expander.h"

#include "board/i2c_pcal64xx.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "config/config_menu.h"
#include "core/delay.h"
#include "core/sleep.h"
#include "state/records.h"

namespace {
// A full high-low cycle takes two pauses and two bus writes, so the scope shows a little more than
// 200 us, below 5 kHz.
constexpr uint32_t TOGGLE_PAUSE_US = 100;

// The menu's lines, key pairs and the port-0 bit each pair drives.
struct LineKey {
    char on; // upper case switches the line on, the lower-case letter off
    uint8_t mask;
    const char* label;
};
// A new row adds both its menu line and its keys. Keys must be upper-case letters other than T,
// which the menu handles before it searches the table.
constexpr LineKey LINES[] = {
    {'A', PCAL6416_SPEC_PWR, "A/a -- Spec Pwr\r\n"},
    {'B', PCAL6416_PUMP_PWR, "B/b -- Pump Pwr\r\n"},
    {'C', PCAL6416_LAMP_PWR, "C/c -- Lamp Pwr\r\n"},
    {'D', PCAL6416_LAMP_DEUTERIUM, "D/d -- Lamp D\r\n"},
    {'E', PCAL6416_LAMP_TUNGSTEN, "E/e -- Lamp W\r\n"},
    {'F', PCAL6416_LAMP_SHUTTER, "F/f -- Lamp Shutter\r\n"},
    {'G', PCAL6416_SPEC_RS232_EN, "G/g -- Spec rs232 Enable\r\n"},
    {'H', PCAL6416_SPARE_PIN2, "H/h -- Spare pin 2"},
};

void print_menu() {
    prn_nls(2);
    uprintf("PCAL6416 Menu:\r\n");
    for (const LineKey& l : LINES) uprintf("%s", l.label);
    prn_nl();
    uprintf("T   -- PCAL6416 dev test\r\n");
    uprintf("9 -- Exit to Main Menu\r\r\n");
    uprintf("\r\r\nEnter Selection [9]: ");
}

const LineKey* find_line(char key, uint8_t* state) {
    for (const LineKey& l : LINES) {
        // The lower-case partner comes from the ASCII offset: 'B' (66) - 65 + 97 = 98, 'b'.
        if (key == l.on || key == l.on - 'A' + 'a') {
            *state = key == l.on ? 1 : 0;
            return &l;
        }
    }
    return nullptr;
}
} // namespace

void pcal6416_test(void) {
    uprintf("\r\npcal6416_test start\r\n");
    const bool found = is_ok(pcal6416_probe());
    uprintf(found ? "PCAL6416 found at 0x%02x\r\n" : "PCAL6416 not found at 0x%02x\r\n",
            PCAL6416_I2C_ADDR);
    if (found) {
        // The latch is cleared before port 0 becomes outputs, so nothing switches on by accident.
        pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 0xFF, 0);
        // In the configuration registers a 0 bit makes an output and a 1 bit an input: port 0
        // drives its lines, port 1 only listens.
        const uint8_t directions[2] = {0x00, 0xFF};
        uint8_t back[2] = {};
        pcal6416_write(PCAL6416_REG_CONFIG_PORT0, directions, 2);
        pcal6416_read(PCAL6416_REG_CONFIG_PORT0, back, 2);
        uprintf("\r\n wrote 0x00, read 0x%02x\r\n", back[0]);
        uprintf("\r\n wrote 0xFF, read 0x%02x\r\n", back[1]);
        wait_consoleTx();
        for (bool high = true; UARTRxBytesAvail() == 0; high = !high) {
            // Mask 0xFF switches all eight lines together, so whatever is connected to port 0 is
            // toggled as well.
            pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 0xFF, high ? 1 : 0);
            delay_usec(TOGGLE_PAUSE_US);
        }
        // The key may arrive while the port is high, so it is driven low once more.
        pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 0xFF, 0);
    }
    // The key that stopped the loop was only detected, not read; it is discarded here.
    UARTFlushRx();
    uprintf("\r\npcal6416_test end\r\n");
}

void pcal6416_test_menu(void) {
    for (;;) {
        print_menu();
        UARTFlushRx();
        char line[8];
        if (getUserInputTimeLimit(line, sizeof line, MENU_TIMEOUT_SEC) < 0) sleep(IDLE, 0);
        const char key = line[0];
        if (key == 'T' || key == 't') {
            pcal6416_test();
            continue;
        }
        uint8_t state = 0;
        const LineKey* l = find_line(key, &state);
        // There is no separate case for 9: it is simply not in the table, like any other unknown
        // key.
        if (l == nullptr) {
            uprintf("\r\r\nPress enter to bring up main menu\r\r\n");
            return;
        }
        if (!is_ok(pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, l->mask, state)))
            uprintf("\r\nPCAL6416 operation '%c' failed\r\n", key);
    }
}
