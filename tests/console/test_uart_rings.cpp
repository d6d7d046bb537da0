// The console UART module: rings, echo and line editing in the interrupt handler, raw reads.
#include <string>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "console_fixture.h"

namespace contest {
namespace {

using UartRings = ConsoleTest;

// Everything waiting in the receive ring.
std::string drain_rx() {
    std::string bytes;
    while (UARTRxBytesAvail() > 0) bytes.push_back(static_cast<char>(UARTgetc()));
    return bytes;
}

struct EditCase {
    bool echo;
    std::string typed;
    std::string stored;
    std::string echoed;
};

const EditCase EDIT_CASES[] = {
    {true, "ab\bc\r\n", "ac\r", "ab\b \bc\n\r"},
    {true, "\b", "", ""}, // nothing to take back: no echo either
    {true, "a\b\b", "", "a\b \b"},
    {true, "a\n", "a\r", "a\n\r"},   // a line feed alone ends a line too
    {true, "a\x1b", "a\r", "a\n\r"}, // and so does escape
    {true, "\r\r", "\r\r", "\n\r\n\r"},
    {true, "\r\nx\n", "\rx\r", "\n\rx\n\r"}, // only the LF right after a CR is dropped
    {true, "\rz\n", "\rz\r", "\n\rz\n\r"},
    {true, std::string("\x00\xff", 2), std::string("\x00\xff", 2), std::string("\x00\xff", 2)},
    {false, "a\b\n\r\x1b", "a\b\n\r\x1b", ""}, // echo off: stored unchanged, nothing sent
};

TEST_F(UartRings, EchoAndLineEditingInTheInterruptHandler) {
    for (const EditCase& c : EDIT_CASES) {
        UARTEchoSet(c.echo ? 1 : 0);
        type(c.typed);
        EXPECT_EQ(drain_rx(), c.stored) << testing::PrintToString(c.typed);
        EXPECT_EQ(output(), c.echoed) << testing::PrintToString(c.typed);
    }
}

TEST_F(UartRings, ReceiveRingKeeps2047BytesAndLosesTheRest) {
    UARTEchoSet(0);
    std::string typed;
    for (int i = 0; i < 2100; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    type(typed);
    EXPECT_EQ(UARTRxBytesAvail(), 2047);
    EXPECT_EQ(drain_rx(), typed.substr(0, 2047));
    type("z");
    EXPECT_EQ(drain_rx(), "z");
}

TEST_F(UartRings, FullReceiveRingIsNotEchoed) {
    UARTEchoSet(1);
    type(std::string(2047, 'e'));
    EXPECT_EQ(output(), std::string(2047, 'e'));
    type("fg");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(UARTRxBytesAvail(), 2047);
}

TEST_F(UartRings, WriteQueuesWhatFitsAndNeverWaits) {
    const std::string text(3000, 't');
    const uint64_t t0 = now_ns();
    EXPECT_EQ(UARTwrite(text.data(), text.size()), 2047);
    EXPECT_LT(now_ns() - t0, sim::NS_PER_MS); // 2047 bytes take 178 ms on the line
    EXPECT_LT(UARTTxBytesFree(), 20);
    EXPECT_FALSE(UART_isTxEmpty());
    EXPECT_EQ(output(), std::string(2047, 't'));
    EXPECT_TRUE(UART_isTxEmpty());
    EXPECT_EQ(UARTTxBytesFree(), 2048);
}

TEST_F(UartRings, EchoIntoAFullTransmitRingNeverWaitsAndKeepsTheInput) {
    UARTEchoSet(1);
    const std::string text(2047, 'o');
    size_t queued = 0;
    type_later("in\r");
    // Keep the transmit ring topped up while the line arrives, so the echo finds no room.
    while (UARTRxBytesAvail() < 3) queued += static_cast<size_t>(UARTwrite(text.data(), 64));
    EXPECT_EQ(drain_rx(), "in\r");
    const std::string sent = output();
    size_t os = 0;
    for (char c : sent) {
        if (c == 'o')
            ++os;
        else
            EXPECT_NE(std::string("in\n\r").find(c), std::string::npos) << int(c);
    }
    EXPECT_EQ(os, queued); // the echo never overwrote queued output
    EXPECT_LE(sent.size() - os, 4u);
}

TEST_F(UartRings, FlushesAndPeek) {
    UARTEchoSet(0);
    type("abc\rdef");
    EXPECT_EQ(UARTPeek('a'), 0);
    EXPECT_EQ(UARTPeek('\r'), 3);
    EXPECT_EQ(UARTPeek('x'), -1);
    EXPECT_TRUE(UARTrdy());
    UARTFlushRx();
    EXPECT_FALSE(UARTrdy());
    EXPECT_EQ(UARTPeek('a'), -1);

    const std::string text(500, 'd');
    UARTwrite(text.data(), text.size());
    UARTFlushTx(1);
    EXPECT_TRUE(UART_isTxEmpty());
    EXPECT_LT(output().size(), 40u); // at most what was already in the UART's FIFO
}

TEST_F(UartRings, PutcQueuesOneByteAndDropsItWhenTheRingIsFull) {
    UARTputc('A');
    EXPECT_EQ(output(), "A");
    dbg_flag = 1;
    const std::string text(2047, 'f');
    size_t queued = static_cast<size_t>(UARTwrite(text.data(), text.size()));
    queued += static_cast<size_t>(UARTwrite(text.data(), 64)); // top up what went to the FIFO
    UARTputc('B');
    const std::string sent = output();
    EXPECT_EQ(sent.substr(0, queued), std::string(queued, 'f'));
    // The byte is lost; the report gets whatever room the line freed meanwhile.
    const std::string rest = sent.substr(queued);
    EXPECT_EQ(rest, std::string("TX_BUFFER_FULL\r\n").substr(0, rest.size()));
}

TEST_F(UartRings, GetsEndsAtCrLfOrEscapeAndBoundsTheLine) {
    UARTEchoSet(0);
    type("one\ntwo\x1bthree\rlonger-than-eight\r");
    char buf[8];
    const char* expected[] = {"one", "two", "three", "longer-"};
    for (const char* want : expected) {
        UARTgets(buf, sizeof buf);
        EXPECT_STREQ(buf, want);
    }
    EXPECT_EQ(UARTRxBytesAvail(), 0);
}

TEST_F(UartRings, ReconfiguringDiscardsBothRings) {
    UARTEchoSet(0);
    type("pending");
    const std::string text(100, 'p');
    UARTwrite(text.data(), text.size());
    UARTStdioConfig(0, 115200, 16000000);
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    EXPECT_TRUE(UART_isTxEmpty());
    UARTStdioConfig(3, 9600, 16000000); // no such console port: nothing changes
    uprintf("still here");
    EXPECT_NE(output().find("still here"), std::string::npos);
}

} // namespace
} // namespace contest
