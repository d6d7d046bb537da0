// The I2C bus driver against the bus model: acknowledged and refused transfers, the transfer
// shapes, a bus held busy by a stuck slave, a clock held low for good, and the bound on a
// controller that never finishes.
#include "fixture.h"

#include "board/bus_scan.h"
#include "tests/common/status_print.h"

#include <functional>
#include <vector>

namespace {

// No device model is attached here. The scan test relies on that too when it checks that 0x30 is
// not listed.
constexpr uint8_t ABSENT = 0x30;
// The seven-bit form of the address; the eight-bit form is 0xA0.
constexpr uint8_t FRAM = 0x50;

// BUSY covers the controller's own transfer, while BUSBSY stays set from a START until a STOP. A
// transfer that ended without a STOP therefore still fails here.
bool bus_idle() {
    uint32_t s = I2CMasterStatusRead(I2C0_BASE);
    return (s & I2C_MCS_IDLE) && !(s & (I2C_MCS_BUSY | I2C_MCS_BUSBSY));
}

using I2cTest = BoardTest;

TEST_F(I2cTest, EveryShapeToAnAbsentDeviceFailsAndLeavesTheBusIdle) {
    // Four bytes, enough for the longest read in the table.
    uint8_t out[4] = {};
    uint16_t word = 0;
    const uint8_t data[3] = {1, 2, 3};
    const std::vector<std::pair<const char*, std::function<Status()>>> shapes = {
        {"single send", [&] { return i2c0_write_buf(ABSENT, data, 1); }},
        {"burst send", [&] { return i2c0_write_then_write(ABSENT, data, 2, data, 3); }},
        {"reg8 write", [&] { return i2c0_write_reg8(ABSENT, 1, 2); }},
        {"reg16 write", [&] { return i2c0_write_reg16(ABSENT, 1, 0x1234); }},
        {"reg8 read", [&] { return i2c0_read_reg8(ABSENT, 1, out); }},
        {"reg16 read", [&] { return i2c0_read_reg16(ABSENT, 1, &word); }},
        {"burst read", [&] { return i2c0_write_then_read(ABSENT, data, 1, out, 4); }},
        {"read only", [&] { return i2c0_read_buf(ABSENT, out, 3); }},
    };
    for (const auto& [name, transfer] : shapes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(transfer(), Status::no_ack);
        // The STOP takes virtual time, and time passes only while the board runs.
        board().run_for(100 * sim::NS_PER_US);
        EXPECT_TRUE(bus_idle()) << "the failed transfer must end with a STOP";
        // The next transfer to a present device goes through at once.
        EXPECT_EQ(i2c0_write_reg8(FRAM, 0x10, 0x5A), Status::ok);
        EXPECT_EQ(*fram_at(0x10), 0x5A);
    }
}

// The lengths follow different rules: the first part needs at least one byte, while the second may
// be empty but not negative. A plain read also needs at least one byte.
TEST_F(I2cTest, InvalidArgumentsAreRefusedWithoutTouchingTheBus) {
    const uint8_t data[2] = {1, 2};
    uint8_t out[2] = {};
    // An unchanged transfer count shows that the refusals came from argument checks and not from a
    // failed transfer, which would also have reached the bus.
    const uint32_t before = board().i2c().transfers();
    EXPECT_EQ(i2c0_write_then_write(FRAM, data, 0, data, 2), Status::bad_argument);
    EXPECT_EQ(i2c0_write_then_write(FRAM, data, -1, data, 2), Status::bad_argument);
    EXPECT_EQ(i2c0_write_then_write(FRAM, data, 1, data, -1), Status::bad_argument);
    EXPECT_EQ(i2c0_write_then_write(FRAM, nullptr, 1, nullptr, 0), Status::bad_argument);
    EXPECT_EQ(i2c0_write_then_read(FRAM, data, 0, out, 2), Status::bad_argument);
    EXPECT_EQ(i2c0_write_then_read(FRAM, data, 1, out, -1), Status::bad_argument);
    EXPECT_EQ(i2c0_read_buf(FRAM, out, 0), Status::bad_argument);
    EXPECT_EQ(board().i2c().transfers(), before);
}

TEST_F(I2cTest, EightBitAddressIsUsedAsSevenBit) {
    const uint8_t reg = 0x20;
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    // 0xA0 shifted right by one is 0x50. The first byte sets the FRAM's address and the next three
    // land at 0x20 to 0x22; the read below uses the seven-bit form to show that both reach the
    // same device.
    ASSERT_EQ(i2c0_write_then_write(0xA0, &reg, 1, data, 3), Status::ok);
    EXPECT_EQ(std::memcmp(fram_at(0x20), data, 3), 0);
    uint8_t back[3] = {};
    ASSERT_EQ(i2c0_write_then_read(FRAM, &reg, 1, back, 3), Status::ok);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);
}

// Writing 0x1234 to register 0x40 puts 0x34 at 0x40 and 0x12 at 0x41; reading the pair back joins
// them in the same order, and reading 0x41 alone gives the high byte.
TEST_F(I2cTest, RegisterHelpersUseLowByteFirst) {
    // The FRAM serves as a plain register file: register number = memory address.
    ASSERT_EQ(i2c0_write_reg16(FRAM, 0x40, 0x1234), Status::ok);
    EXPECT_EQ(*fram_at(0x40), 0x34);
    EXPECT_EQ(*fram_at(0x41), 0x12);
    uint16_t word = 0;
    ASSERT_EQ(i2c0_read_reg16(FRAM, 0x40, &word), Status::ok);
    EXPECT_EQ(word, 0x1234);
    uint8_t byte = 0;
    ASSERT_EQ(i2c0_read_reg8(FRAM, 0x41, &byte), Status::ok);
    EXPECT_EQ(byte, 0x12);
    // A plain write (read length 0) through write_then_read.
    const uint8_t cmd[2] = {0x42, 0x77};
    // With a read length of 0 the null buffer is accepted. The first byte, 0x42, is the address
    // and 0x77 is stored there.
    ASSERT_EQ(i2c0_write_then_read(FRAM, cmd, 2, nullptr, 0), Status::ok);
    EXPECT_EQ(*fram_at(0x42), 0x77);
}

TEST_F(I2cTest, SlaveHoldingDataLowIsClockedFreeBeforeTheTransfer) {
    board().i2c().hold_sda_low(5); // a slave reset mid-byte: five more clocks shift it out
    const uint64_t t0 = board().now_ns();
    ASSERT_EQ(i2c0_write_reg8(FRAM, 0x30, 0xA5), Status::ok);
    const uint64_t waited = board().now_ns() - t0;
    EXPECT_EQ(*fram_at(0x30), 0xA5);
    EXPECT_FALSE(board().i2c().bus_lines_busy());
    // It first waits a second for the bus to come free by itself.
    EXPECT_GE(waited, 1 * sim::NS_PER_S);
    // Clocking the slave free must add less than another second to that wait.
    EXPECT_LT(waited, 2 * sim::NS_PER_S);
    // On a bus that is already free the release succeeds too.
    EXPECT_EQ(i2c0_stuck_bus_release(), Status::ok);
}

TEST_F(I2cTest, ClockHeldLowFailsEveryTransferInBoundedTimeUntilLetGo) {
    board().i2c().hold_scl_low(true);
    // With the clock line held low no pulse can be made, so the release can't free the bus.
    EXPECT_EQ(i2c0_stuck_bus_release(), Status::bus_error);
    const uint64_t t0 = board().now_ns();
    EXPECT_EQ(i2c0_write_reg8(FRAM, 0x30, 0xA5), Status::bus_error);
    EXPECT_LT(board().now_ns() - t0, 2 * sim::NS_PER_S);
    // 0xFF is the content of a new FRAM, so nothing of the refused write arrived.
    EXPECT_EQ(*fram_at(0x30), 0xFF);
    EXPECT_EQ(wait_for_idle_i2c(I2C0_BASE, 0), Status::bus_error);
    // The scan reports failure as 0 and success as 1.
    EXPECT_EQ(i2c0_busScan(), 0);
    board().i2c().hold_scl_low(false);
    // The same write now succeeds without any new set-up, so the earlier failures left nothing
    // latched in the driver or the controller.
    EXPECT_EQ(i2c0_write_reg8(FRAM, 0x30, 0xA5), Status::ok);
    EXPECT_EQ(*fram_at(0x30), 0xA5);
}

// A device that stretches the clock for good after its first data byte.
class ClockStretcher : public sim::I2cDevice {
public:
    explicit ClockStretcher(sim::I2cModel& bus) : bus_(bus) {}
    bool start(uint8_t, bool) override { return true; }
    // Acknowledges the byte, so the transfer can't end as no_ack, then holds the clock low.
    // Nothing in this class lets go again; the test has to.
    bool write(uint8_t) override {
        bus_.hold_scl_low(true);
        return true;
    }
    uint8_t read(bool) override { return 0; }
    void stop() override {}

private:
    sim::I2cModel& bus_;
};

TEST_F(I2cTest, ControllerThatNeverFinishesIsGivenUpAfterTensOfMilliseconds) {
    // The bus keeps a pointer to this local object, so it must be detached before the test
    // returns.
    ClockStretcher dev(board().i2c());
    board().i2c().attach(0x42, &dev);
    I2CMasterTimeoutSet(I2C0_BASE,
                        0); // no clock-low time-out: only the driver's bound ends the wait
    const uint8_t data[3] = {1, 2, 3};
    const uint64_t t0 = board().now_ns();
    // One byte and then two more: the clock stops after the first, so the transfer is left half
    // done. The result is timeout, distinct from the bus_error of a clock that was low from the
    // start.
    EXPECT_EQ(i2c0_write_then_write(0x42, data, 1, data + 1, 2), Status::timeout);
    const uint64_t waited = board().now_ns() - t0;
    EXPECT_GE(waited, 25 * sim::NS_PER_MS);
    EXPECT_LT(waited, 100 * sim::NS_PER_MS);
    // Lets go of the clock first, then removes the device, so the bus is usable when the fixture
    // shuts down.
    board().i2c().hold_scl_low(false);
    board().i2c().detach(0x42);
}

TEST_F(I2cTest, BusScanListsTheFramAddresses) {
    ASSERT_EQ(i2c0_busScan(), 1);
    // The scan only queues its text; output() runs the board so that the transmitter can send it.
    const std::string text = output();
    EXPECT_NE(text.find("Address found:     0x50 -  80   (0x28)"), std::string::npos) << text;
#if !defined(VELSO_BOARD_DRALO3)
    // These boards' FRAM answers at a second address as well. Each line shows the address in hex
    // and then in decimal: 0x51 is 81.
    EXPECT_NE(text.find("Address found:     0x51 -  81   (0x28)"), std::string::npos) << text;
#else
    EXPECT_NE(text.find("(0x28)  FRAM on Tiva Module "), std::string::npos) << text;
#endif
    EXPECT_EQ(text.find("0x30"), std::string::npos);
    EXPECT_NE(text.find("\r\nI2C0 Bus-Scan done...\r\n"), std::string::npos);
}

} // namespace
