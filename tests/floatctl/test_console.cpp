// Console input of the float link: the acknowledgement matcher and the reads with a time limit, on
// a board whose console is brought up as the boot does, called from the test thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cmd/console.h"
#include "core/ticks.h"
#include "float/apf_console.h"
#include "sim/harness.h"
#include "tests/common/bring_up.h"

namespace {

TEST(MatchAck, AcknowledgementsAreExactlyThreeLetters) {
    struct Case {
        const char* line;
        int result;
    };
    const Case cases[] = {
        {"ack", 6},  {"ACK\r\n", 6},  {"Ack", 6},   {"ACK\nmore", 6}, {"ACK\rmore", 6},
        {"nak", 21}, {"NAK\r\n", 21}, {"ACKS", -1}, {"ACK ", -1},     {"xACK", -1},
        {"", -1},    {"\r\n", -1},    {"AC", -1},   {"OK!", -1},      {"NAKACK", -1},
    };
    for (const Case& c : cases) {
        char line[16];
        std::strcpy(line, c.line);
        EXPECT_EQ(MatchACK(line), c.result) << '"' << c.line << '"';
    }
    char line[] = "ack\r\n";
    MatchACK(line);
    EXPECT_STREQ(line, "ACK"); // cut at the line end and upper-cased in place
    EXPECT_EQ(MatchACK(nullptr), -1);
}

class TimedInput : public ::testing::Test {
protected:
    TimedInput() {
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
        sim::Kernel::restore_firmware_image();
        testboot::clock_pins_tick_rtc();
        UARTEchoSet(0);
    }
    // Bytes sent now; they reach the ring as the firmware's waits run time.
    void send(const char* bytes) { board_->console().send(bytes); }
    uint64_t now_ms() { return board_->now_ns() / sim::NS_PER_MS; }
    std::unique_ptr<sim::SimBoard> board_;
};

TEST_F(TimedInput, ByteOrTimeOut) {
    const uint64_t t0 = now_ms();
    EXPECT_EQ(UART_rx_byte_timeout(0), APF_RX_TIMEOUT); // nothing waiting: at once
    EXPECT_LE(now_ms() - t0, 1u);

    EXPECT_EQ(UART_rx_byte_timeout(50), APF_RX_TIMEOUT);
    EXPECT_GE(now_ms() - t0, 50u);
    EXPECT_LE(now_ms() - t0, 53u);

    send("Z");
    EXPECT_EQ(UART_rx_byte_timeout(100), 'Z');
    send("\xff");
    EXPECT_EQ(UART_rx_byte_timeout(100), 0xFF); // a byte, never the time-out value
}

TEST_F(TimedInput, LineWithItsEndAndTheCount) {
    char buf[16];
    send("ACK\r");
    EXPECT_EQ(UART_GetStr_timeout(buf, sizeof buf, 100), 5); // 4 stored, plus one
    EXPECT_STREQ(buf, "ACK\r");
}

TEST_F(TimedInput, LongLineIsCutAndItsRestDropped) {
    char buf[4];
    send("ABCDEFG\n");
    EXPECT_EQ(UART_GetStr_timeout(buf, sizeof buf, 100), 4);
    EXPECT_STREQ(buf, "ABC");
    EXPECT_EQ(UART_rx_byte_timeout(20), APF_RX_TIMEOUT); // the line end was read too
}

TEST_F(TimedInput, SilenceMidLineKeepsThePartAndFails) {
    char buf[16];
    send("NA");
    EXPECT_EQ(UART_GetStr_timeout(buf, sizeof buf, 30), -1);
    EXPECT_STREQ(buf, "NA");
}

} // namespace
