// The I2C0 master and the FRAM on the bus: command/status semantics, an absent address, the 9-bit
// and 2-byte addressing schemes, the stuck-line faults, and FRAM contents across a simulator
// restart.
#include <gtest/gtest.h>
#include <filesystem>
#include <unistd.h>

#include "fw_helpers.h"

namespace {

// Plays the firmware's part from the test bodies: the boards are built without firmware, so
// platform calls made here run straight against the simulated chip. The bus tests set the 50 MHz
// clock first, then the I2C pins and master, because the master's timing is derived from the
// current clock; transfers then go through the shared helpers, whose returned status is compared
// with the board's own view of time and memory. Restart tests pass one board directory to
// successive boards, and its name carries the process id and is wiped beforehand so that no
// earlier run leaks in.
std::string temp_dir(const char* tag) {
    std::string d = std::filesystem::temp_directory_path() /
                    ("velso-sim-" + std::string(tag) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    return d;
}

struct AddressCase {
    uint8_t address;
    bool present;
};

class I2cAddress : public ::testing::TestWithParam<AddressCase> {};

// Probes an address with one byte, the smallest transfer that shows an acknowledge. It goes
// through i2c_step rather than i2c_write, which needs at least two bytes because its first and
// last use different commands.
TEST_P(I2cAddress, SingleSendReportsAcknowledgeAndEndsIdle) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    fwtest::clock_50mhz();
    fwtest::i2c_init();
    I2CMasterSlaveAddrSet(I2C0_BASE, GetParam().address, false);
    I2CMasterDataPut(I2C0_BASE, 0);
    uint32_t s = fwtest::i2c_step(I2C_MASTER_CMD_SINGLE_SEND);
    if (GetParam().present) {
        EXPECT_EQ(s & (I2C_MCS_ERROR | I2C_MCS_ADRACK), 0u);
    } else {
        EXPECT_EQ(s & (I2C_MCS_ERROR | I2C_MCS_ADRACK), I2C_MCS_ERROR | I2C_MCS_ADRACK);
    }
    EXPECT_TRUE(s & I2C_MCS_IDLE); // single send carries its STOP either way
    EXPECT_FALSE(s & I2C_MCS_BUSBSY);
}

INSTANTIATE_TEST_SUITE_P(Addresses, I2cAddress,
                         ::testing::Values(AddressCase{0x50, true}, AddressCase{0x52, false},
                                           AddressCase{0x68, true} /* DS3231 */, AddressCase{0x3C, false},
                                           AddressCase{0x00, false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ; the address appears in decimal, so 0x50 becomes addr_80.
                             return "addr_" + std::to_string(info.param.address);
                         });

TEST(I2c, BurstToAbsentAddressHoldsTheBusUntilErrorStop) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    fwtest::clock_50mhz();
    fwtest::i2c_init();
    I2CMasterSlaveAddrSet(I2C0_BASE, 0x33, false);
    I2CMasterDataPut(I2C0_BASE, 1);
    uint32_t s = fwtest::i2c_step(I2C_MASTER_CMD_BURST_SEND_START);
    EXPECT_EQ(s & (I2C_MCS_ERROR | I2C_MCS_ADRACK), I2C_MCS_ERROR | I2C_MCS_ADRACK);
    EXPECT_FALSE(s & I2C_MCS_IDLE);
    EXPECT_TRUE(s & I2C_MCS_BUSBSY);
    // A burst start carries no STOP, so the master still owns the bus after the missing
    // acknowledge. i2c_write and i2c_write_read issue this same command when a send fails without
    // going idle.
    s = fwtest::i2c_step(I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
    EXPECT_TRUE(s & I2C_MCS_IDLE);
    EXPECT_FALSE(s & I2C_MCS_BUSBSY);
}

TEST(I2c, TransferTakesItsBitsAtTheBusRate) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    fwtest::clock_50mhz();
    fwtest::i2c_init();
    uint8_t data[17] = {0x10};
    uint64_t t0 = board.now_ns();
    ASSERT_EQ(fwtest::i2c_write(0x50, data, 17), 0u);
    double us = (board.now_ns() - t0) / 1000.0;
    // 1 + 9 + 153 + 1 = 164 bit times of 10 us give 1640 us; the tolerance is two bit times.
    EXPECT_NEAR(us, (1 + 9 + 17 * 9 + 1) * 10.0,
                20.0); // START, address, 9 bits per byte, STOP at 100 kHz
}

TEST(I2c, ClockHeldLowTimesOutAndDataStuckIsClockedFree) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    fwtest::clock_50mhz();
    fwtest::i2c_init();
    board.i2c().hold_scl_low(true);
    uint8_t data[2] = {0, 0};
    uint64_t t0 = board.now_ns();
    uint32_t s = fwtest::i2c_write(0x50, data, 2);
    EXPECT_TRUE(s & I2C_MCS_CLKTO);
    // 62 is the value i2c_init programs, in units of 16 clock periods: 992 periods at 100 per ms
    // make 9.92 ms.
    EXPECT_NEAR((board.now_ns() - t0) / 1e6, 62 * 16 / 100.0,
                0.5); // the clock-low time-out, ~10 ms
    EXPECT_TRUE(I2CMasterStatusRead(I2C0_BASE) & I2C_MCS_BUSBSY);
    EXPECT_EQ(GPIOPinRead(GPIO_PORTB_BASE, GPIO_PIN_2), 0);
    // The clock fault must end before the data fault starts, or the hand-made clock pulses below
    // could not rise.
    board.i2c().hold_scl_low(false);

    board.i2c().hold_sda_low(5);
    EXPECT_TRUE(I2CMasterStatusRead(I2C0_BASE) & I2C_MCS_BUSBSY);
    // The first address bit of 0x50 is a one, but the held line reads zero, which the master takes
    // as another master winning the bus.
    EXPECT_TRUE(fwtest::i2c_write(0x50, data, 2) & I2C_MCS_ARBLST);
    // The bus driver's release: pins as open-drain outputs, clock toggled by hand.
    GPIOPinTypeGPIOOutputOD(GPIO_PORTB_BASE, GPIO_PIN_2 | GPIO_PIN_3);
    // Writing high to an open-drain output only lets go of the line, so PB3 can then be read to
    // see whether something else still holds it.
    GPIOPinWrite(GPIO_PORTB_BASE, GPIO_PIN_2 | GPIO_PIN_3, 0xFF);
    for (int i = 0; i < 10; ++i) {
        GPIOPinWrite(GPIO_PORTB_BASE, GPIO_PIN_2, 0);
        GPIOPinWrite(GPIO_PORTB_BASE, GPIO_PIN_2, 0xFF);
    }
    EXPECT_EQ(GPIOPinRead(GPIO_PORTB_BASE, GPIO_PIN_3), GPIO_PIN_3);
    // The pins are plain GPIO outputs after the release, so they must be handed back to the I2C
    // master before it can transfer again.
    fwtest::i2c_init();
    EXPECT_FALSE(I2CMasterStatusRead(I2C0_BASE) & I2C_MCS_BUSBSY);
    EXPECT_EQ(fwtest::i2c_write(0x50, data, 2), 0u);
}

TEST(Fram, NineBitAddressingAndContentsAcrossARestart) {
    std::string dir = temp_dir("fram");
    const uint8_t low[4] = {0x11, 0x22, 0x33, 0x44}, high[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    {
        sim::SimBoard board(sim::SimOptions()
                                .with_board_dir(dir)
                                .with_board(sim::BoardKind::fenwo)
                                .without_firmware());
        EXPECT_EQ(board.fram().bytes(), std::vector<uint8_t>(512, 0xFF)); // a new FRAM is all ones
        fwtest::clock_50mhz();
        fwtest::i2c_init();
        ASSERT_EQ(fwtest::fram_write(0x040, low, 4), 0u);
        ASSERT_EQ(fwtest::fram_write(0x1F0, high, 4), 0u); // device 0x51, address byte 0xF0
        EXPECT_EQ(board.fram().bytes()[0x1F0], 0xA1);
        // 0x1F0 without bit 8 is 0x0F0; this cell would have changed if the device address had
        // lost that bit.
        EXPECT_EQ(board.fram().bytes()[0x0F0], 0xFF);
    }
    {
        // The first board has gone out of scope by now, so the bytes can come only from the shared
        // directory.
        sim::SimBoard board(sim::SimOptions()
                                .with_board_dir(dir)
                                .with_board(sim::BoardKind::fenwo)
                                .without_firmware());
        fwtest::clock_50mhz();
        fwtest::i2c_init();
        uint8_t got[4] = {};
        ASSERT_EQ(fwtest::fram_read(0x040, got, 4), 0u);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(low, low + 4));
        ASSERT_EQ(fwtest::fram_read(0x1F0, got, 4), 0u);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(high, high + 4));
    }
    std::filesystem::remove_all(dir);
}

TEST(Fram, LargePartTakesTwoAddressBytes) {
    sim::SimBoard board(sim::SimOptions().with_board(sim::BoardKind::dralo3).without_firmware());
    ASSERT_EQ(board.fram().bytes().size(), 32768u);
    fwtest::clock_50mhz();
    fwtest::i2c_init();
    const uint8_t msg[5] = {0x65, 0x40, 7, 8, 9}; // address 0x6540, then data
    // The fram_write helper sends a single address byte, so this part is driven with the raw
    // transfers.
    ASSERT_EQ(fwtest::i2c_write(0x50, msg, 5), 0u);
    EXPECT_EQ(board.fram().bytes()[0x6540], 7);
    EXPECT_EQ(board.fram().bytes()[0x6542], 9);
    uint8_t got[3] = {};
    // Only the first two bytes of msg are sent, as the address; the three data bytes come back
    // after the repeated START.
    ASSERT_EQ(fwtest::i2c_write_read(0x50, msg, 2, got, 3), 0u);
    EXPECT_EQ(got[2], 9);
    uint8_t none[2] = {0, 0};
    EXPECT_TRUE(fwtest::i2c_write(0x51, none, 2) &
                I2C_MCS_ADRACK); // the large part answers 0x50 only
}

TEST(Fram, AbsentFramDoesNotAcknowledge) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    fwtest::clock_50mhz();
    fwtest::i2c_init();
    board.fram().set_absent(true);
    uint8_t got[2];
    // The missing acknowledge ends fram_read in its address phase, before it stores anything in
    // got.
    EXPECT_TRUE(fwtest::fram_read(0, got, 2) & I2C_MCS_ADRACK);
}

TEST(Eeprom, SizeErasedStateAndWordAccess) {
    for (sim::BoardKind kind : {sim::BoardKind::fenwo, sim::BoardKind::dralo3}) {
        sim::SimBoard board(sim::SimOptions().with_board(kind).without_firmware());
        fwtest::enable(SYSCTL_PERIPH_EEPROM0);
        ASSERT_EQ(EEPROMInit(), EEPROM_INIT_OK);
        uint32_t size = EEPROMSizeGet();
        EXPECT_EQ(size, kind == sim::BoardKind::dralo3 ? 6144u : 2048u);
        uint32_t w[2] = {0, 0};
        // The last two words, at offset 2040 or 6136 depending on the board, also show that the
        // reported size is really reachable.
        EEPROMRead(w, size - 8, 8);
        EXPECT_EQ(w[0], 0xFFFFFFFFu);
        const uint32_t v[2] = {0x01020304, 0x55AA55AA};
        EXPECT_EQ(EEPROMProgram(v, size - 8, 8), 0u);
        EEPROMRead(w, size - 8, 8);
        EXPECT_EQ(w[1], 0x55AA55AAu);
        // On the 2048-byte part this would cover 2044 to 2051, four bytes too many.
        EXPECT_NE(EEPROMProgram(v, size - 4, 8), 0u); // past the end: refused
        EXPECT_NE(EEPROMProgram(v, 2, 4), 0u);        // not word aligned: refused
        EXPECT_EQ(EEPROMMassErase(), 0u);
        EEPROMRead(w, size - 8, 8);
        // This word held 0x55AA55AA before the mass erase, so all ones here shows that the erase
        // reached it.
        EXPECT_EQ(w[1], 0xFFFFFFFFu);
    }
}

} // namespace
