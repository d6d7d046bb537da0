// The console line: bytes reach the UART0 handler and leave the UART at the configured baud rate,
// in virtual time; a host at another rate sees garbage.
#include <gtest/gtest.h>
#include <vector>

#include "fw_helpers.h"

namespace {

struct Arrival {
    uint64_t t;
    std::string bytes;
};

uint32_t g_baud = 115200;
std::vector<Arrival> g_arrivals;
std::string g_to_send;

void uart0_handler() {
    uint32_t status = UARTIntStatus(UART0_BASE, true);
    UARTIntClear(UART0_BASE, status);
    Arrival a{fwtest::now(), {}};
    int32_t c;
    while ((c = UARTCharGetNonBlocking(UART0_BASE)) >= 0) a.bytes.push_back(static_cast<char>(c));
    g_arrivals.push_back(a);
}

// Receives through the interrupt (trigger at 2 bytes, time-out for the rest), sends g_to_send at
// once.
void echo_firmware() {
    fwtest::clock_50mhz();
    fwtest::console_init(g_baud);
    UARTFIFOLevelSet(UART0_BASE, UART_FIFO_TX1_8, UART_FIFO_RX1_8);
    IntRegister(INT_UART0, uart0_handler);
    UARTIntEnable(UART0_BASE, UART_INT_RX | UART_INT_RT);
    IntEnable(INT_UART0);
    IntMasterEnable();
    fwtest::console_puts(g_to_send.c_str());
    for (;;) CPUIdlePoll();
}

struct RateCase {
    uint32_t baud;
    double frame_us; // 10 bits at the rate the UART really runs (16 MHz divisor)
};

class ConsoleRate : public ::testing::TestWithParam<RateCase> {
protected:
    void SetUp() override {
        g_baud = GetParam().baud;
        g_arrivals.clear();
    }
};

TEST_P(ConsoleRate, BytesReachTheHandlerAndLeaveAtTheBaudRate) {
    const RateCase rc = GetParam();
    g_to_send = "0123456789";
    sim::SimBoard board(sim::SimOptions().with_entry(echo_firmware));
    board.console().set_baud(rc.baud);
    // Output: one byte per frame time, back to back.
    ASSERT_TRUE(board.run_until([&] { return board.console().output().size() == 10; },
                                50 * sim::NS_PER_MS));
    EXPECT_EQ(board.console().output(), "0123456789");
    const auto& out_t = board.console().output_times();
    for (size_t i = 1; i < out_t.size(); ++i)
        EXPECT_NEAR((out_t[i] - out_t[i - 1]) / 1000.0, rc.frame_us, rc.frame_us * 0.001)
            << "byte " << i;

    // Input: the handler runs at every second byte (FIFO trigger) and takes them in order.
    uint64_t t0 = board.now_ns();
    board.console().send("abcdefgh");
    board.run_for(20 * sim::NS_PER_MS);
    std::string got;
    for (const Arrival& a : g_arrivals) got += a.bytes;
    EXPECT_EQ(got, "abcdefgh");
    ASSERT_EQ(g_arrivals.size(), 4u);
    for (size_t i = 0; i < g_arrivals.size(); ++i) {
        double expect_us = 2.0 * (i + 1) * rc.frame_us;
        EXPECT_NEAR((g_arrivals[i].t - t0) / 1000.0, expect_us, 2.0) << "interrupt " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ConsoleRate,
                         ::testing::Values(RateCase{115200, 1e7 / (64e6 / 556)},
                                           RateCase{9600, 1e7 / (64e6 / 6667)}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

TEST(ConsoleLine, LastByteArrivesThroughTheReceiveTimeout) {
    g_baud = 115200;
    g_arrivals.clear();
    g_to_send = "";
    sim::SimBoard board(sim::SimOptions().with_entry(echo_firmware));
    board.run_for(sim::NS_PER_MS);
    uint64_t t0 = board.now_ns();
    board.console().send("xyz"); // two by trigger, the third after 32 quiet bit periods
    board.run_for(10 * sim::NS_PER_MS);
    ASSERT_EQ(g_arrivals.size(), 2u);
    EXPECT_EQ(g_arrivals[1].bytes, "z");
    double frame_us = 1e7 / (64e6 / 556);
    EXPECT_NEAR((g_arrivals[1].t - t0) / 1000.0, 3 * frame_us + 3.2 * frame_us, 2.0);
}

TEST(ConsoleLine, HostAtAnotherRateSeesGarbageBothWays) {
    g_baud = 115200;
    g_arrivals.clear();
    g_to_send = "hello";
    sim::SimBoard board(sim::SimOptions().with_entry(echo_firmware));
    board.console().set_baud(9600);
    board.run_for(20 * sim::NS_PER_MS);
    EXPECT_NE(board.console().output(), "hello");
    board.console().send("hello");
    board.run_for(20 * sim::NS_PER_MS);
    std::string got;
    for (const Arrival& a : g_arrivals) got += a.bytes;
    EXPECT_NE(got, "hello");
    EXPECT_FALSE(got.empty()); // the line was not silent: the UART saw frames, just the wrong ones
}

TEST(ConsoleLine, FrameDecoderAgreesOnlyAtMatchingRates) {
    for (int b : {0x00, 0x55, 0xA5, 0xFF, 0x68}) {
        auto same = sim::decode_frame(static_cast<uint8_t>(b), 115200, 115200);
        ASSERT_EQ(same.size(), 1u);
        EXPECT_EQ(same[0], b);
        auto near = sim::decode_frame(static_cast<uint8_t>(b), 115200,
                                      115107); // within tolerance of the divisor
        ASSERT_EQ(near.size(), 1u);
        EXPECT_EQ(near[0] & 0xFF, b);
    }
    auto slow = sim::decode_frame('h', 9600, 115200); // a slow sender looks like several bytes
    EXPECT_GT(slow.size(), 1u);
}

} // namespace
