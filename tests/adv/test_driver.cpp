// The velocimeter driver called from the test thread against bytes on the aux port's line: what an
// acknowledgement may look like, BCD and clock years, a probe check streamed through the 128-byte
// ring or refused at its size word, and every wait of the driver driven into its time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adv/adv.h"
#include "cmd/console.h"
#include "instruments/uart_port.h"
#include "sim/harness.h"
#include "sim/vector_model.h"
#include "tests/common/bring_up.h"

namespace {

constexpr uint64_t MS = sim::NS_PER_MS, S = sim::NS_PER_S;

// Runs the driver's functions directly, with no firmware loop beside them. The far end of the aux
// line is played either by the test, which sends bytes or scripts an answer, or by the simulated
// velocimeter.
class AdvDriver : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
        sim::Kernel::restore_firmware_image();
        testboot::clock_pins_tick_rtc();
        wait_consoleTx();
        // Start-up output is dropped so that the tests see only what the driver prints.
        board_->console().take_output();
        line().set_baud(115200);
        adv_init();
        // Opening the port also switches the supply on, so each test starts with a powered
        // instrument port.
        uart_port_open(AUX_PORT);
    }

    // The far end of the aux port: what is sent here arrives at the driver, and its output is what
    // the driver transmitted.
    sim::SerialPeer& line() { return board_->uart(2); }
    // The firmware's console output so far.
    std::string console() {
        // Waits until the firmware has handed over its last byte, then 5 ms more for it to cross
        // the line. This moves board time, so it must stay outside a measured span.
        wait_consoleTx();
        board_->run_for(5 * MS);
        return board_->console().take_output();
    }
    // The velocimeter model on the port, with `faults`.
    void attach_vector(const std::vector<const char*>& faults = {}) {
        // An unknown fault name leaves only this helper, as an ASSERT does in gtest, and the test
        // itself goes on.
        sim::Scenario s;
        s.instruments.aux_port = "vector";
        for (const char* f : faults) ASSERT_TRUE(sim::set_fault(s.instruments.vector_faults, f));
        board_->board().set_scenario(s);
        // The supply is cycled so that the model starts up under the new scenario, and the wait
        // covers its boot time before the first command.
        uart_port_close(AUX_PORT);
        uart_port_open(AUX_PORT); // powers the model up
        board_->run_for(sim::VectorModel::BOOT_NS + 10 * MS);
    }
    // The line answers each two-letter command heard with `reply`.
    void answer_commands(std::string reply) {
        // The reply is kept in a member because the listener uses it long after this call has
        // returned.
        reply_ = std::move(reply);
        line().set_listener(
            [](void* self, uint8_t b) {
                auto* t = static_cast<AdvDriver*>(self);
                t->heard_.push_back(static_cast<char>(b));
                // Commands are recognised by count alone: each second byte heard completes one. An
                // odd byte left in `heard_` would shift all later answers. An empty reply sends
                // nothing, which plays a silent instrument.
                if (t->heard_.size() % 2 == 0) t->line().send(t->reply_);
            },
            this);
    }

    std::unique_ptr<sim::SimBoard> board_;
    std::string reply_, heard_;
};

// 0x06 0x06 is the acknowledgement, 0x15 0x15 the refusal; anything else is neither.
struct AckCase {
    // `expected` is 0 for the acknowledgement, 1 for the refusal and 2 for anything else, a
    // time-out included. `timed_out` separates wrong bytes from missing ones, since both give 2.
    const char* name;
    std::string bytes;
    int expected;
    bool timed_out;
};
// The explicit length in the sync row keeps its zero byte, which would otherwise end the string
// after one character.
const AckCase ACKS[] = {
    {"ack", "\x06\x06", 0, false},
    {"refusal", "\x15\x15", 1, false},
    {"mixed", std::string("\x06\x15"), 2, false},
    {"mixed_back", std::string("\x15\x06"), 2, false},
    {"sync", std::string("\xA5\x00", 2), 2, false},
    {"text", "OK", 2, false},
    {"one_byte", "\x06", 2, true}, // the second byte never comes: bounded too
    {"nothing", "", 2, true},
};

TEST_F(AdvDriver, AcknowledgementTable) {
    for (const AckCase& c : ACKS) {
        SCOPED_TRACE(c.name);
        // Starts each row with an empty ring, so bytes left by one case cannot be taken as the
        // answer in the next.
        _adv_flushRx();
        if (!c.bytes.empty()) line().send(c.bytes);
        const uint64_t t0 = board_->now_ns();
        EXPECT_EQ(_adv_receiveAck(), c.expected);
        const uint64_t spent = board_->now_ns() - t0;
        const std::string out = console();
        EXPECT_EQ(out.find("Timed out waiting for ADV ack.") != std::string::npos, c.timed_out)
            << out;
        if (c.timed_out) {
            // With nothing sent the first wait must run out in full; with one byte sent only the
            // shorter wait for the second byte has to. The upper limit is both waits together plus
            // 20 ms.
            EXPECT_GE(spent, (c.bytes.empty() ? ADV_ACK_MS : ADV_ACK_SECOND_MS) * MS);
            EXPECT_LT(spent, (ADV_ACK_MS + ADV_ACK_SECOND_MS + 20) * MS);
        } else {
            // Two bytes take about 0.2 ms at 115200 baud, so staying under 10 ms shows that a
            // complete answer is returned at once.
            EXPECT_LT(spent, 10 * MS);
        }
    }
}

// The three results of the acknowledgement become two here: 0 when it came, 1 for a refusal, for
// other bytes and for silence.
TEST_F(AdvDriver, PowerDownIsAFailureUnlessAcknowledged) {
    for (const auto& [reply, expected] : std::vector<std::pair<std::string, int>>{
             {"\x06\x06", 0}, {"\x15\x15", 1}, {"ok", 1}, {"", 1}}) {
        _adv_flushRx();
        heard_.clear();
        answer_commands(reply);
        EXPECT_EQ(adv_powerDown(), expected) << testing::PrintToString(reply);
        // The command goes out once, with no repeat after a bad or missing answer.
        EXPECT_EQ(heard_, "PD");
    }
    // The simulated instrument's refusal.
    line().set_listener(nullptr, nullptr);
    attach_vector({"refuse"});
    EXPECT_EQ(adv_powerDown(), 1);
}

// Setting the port up again never cuts the supply of a velocimeter that is already powered.
TEST_F(AdvDriver, SettingThePortUpLeavesAPoweredVelocimeterOn) {
    ASSERT_TRUE(board_->pin("aux_power_3"));
    // Called here with the supply on, as happens when the port is set up a second time; closing
    // the port is what switches it off.
    adv_init();
    EXPECT_TRUE(board_->pin("aux_power_3"));
    uart_port_close(AUX_PORT);
    EXPECT_FALSE(board_->pin("aux_power_3"));
}

TEST_F(AdvDriver, TwoCharacterCommandsOnly) {
    EXPECT_EQ(_adv_sendTwoCharCmd("PDX"), 1);
    EXPECT_EQ(_adv_sendTwoCharCmd(nullptr), 1);
    EXPECT_EQ(_adv_sendTwoCharCmd("GC"), 0);
    board_->run_for(5 * MS);
    // Only the third command reached the line: the one that is too long and the null pointer were
    // turned down before a byte was sent.
    EXPECT_EQ(line().take_output(), "GC");
}

TEST(AdvClock, BcdAndYears) {
    // 0x42 is 4 * 10 + 2 = 42. In 0xA5 the upper digit is above 9 and the sum would be 105; such
    // values come back as 99.
    const struct {
        uint8_t bcd, value;
    } bcd[] = {{0x00, 0}, {0x09, 9}, {0x42, 42}, {0x99, 99}, {0xA5, 99}, {0xFF, 99}};
    for (const auto& c : bcd) EXPECT_EQ(_adv_BCDToChar(c.bcd), c.value) << int(c.bcd);
    // Two-digit years change century between 89 and 90: 0x89 is 2089 and 0x90 is 1990.
    const struct {
        uint8_t year;
        int full;
    } years[] = {{0x00, 2000}, {0x26, 2026}, {0x89, 2089}, {0x90, 1990}, {0x99, 1999}};
    for (const auto& c : years) {
        const adv_clock clock{0, 0, 0, 1, 1, c.year};
        EXPECT_EQ(adv_clockYear(&clock), c.full) << int(c.year);
    }
}

// A probe check as the instrument builds it: 455 words with the given size word.
std::string probe_check(uint16_t size_word, bool bad_checksum = false) {
    std::string s = {char(0xA5), char(0x07), char(size_word & 0xFF), char(size_word >> 8)};
    s += {char(300 & 0xFF), char(300 >> 8), char(1), char(0)}; // Samples 300, FirstSample 1
    for (int beam = 0; beam < 3; ++beam)
        for (int i = 0; i < 300; ++i) s.push_back(char((i * 7 + beam * 50) & 0xFF));
    // The checksum starts at 0xB58C and adds each 16-bit word before it, low byte first, dropping
    // overflow. The casts to uint8_t keep bytes above 0x7F from being extended as negative
    // numbers.
    uint16_t sum = 0xB58C;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        sum = uint16_t(sum + (uint8_t(s[i]) | uint8_t(s[i + 1]) << 8));
    // One flipped bit is enough to make the sum wrong while the data stays readable.
    if (bad_checksum) sum ^= 1;
    s += {char(sum & 0xFF), char(sum >> 8)};
    return s;
}

TEST_F(AdvDriver, ProbeCheckStreamsThroughTheRing) {
    static adv_probeChkData data; // 905 bytes: off the test's stack
    for (bool bad : {false, true}) {
        const std::string s = probe_check(455, bad);
        ASSERT_EQ(s.size(), 910u);
        ASSERT_GT(s.size(), uart_rx_ring_size(AUX_PORT)); // never all in the ring at once
        // The fill pattern shows up in the checks below if the driver leaves one of those fields
        // unwritten.
        std::memset(&data, 0xEE, sizeof data);
        line().send(s);
        // A wrong checksum is not a failure: the data is delivered, the result is still 0 and only
        // the flag differs.
        EXPECT_EQ(adv_getProbeChkDat(&data), 0);
        EXPECT_EQ(data.Samples, 300);
        EXPECT_EQ(data.FirstSample, 1);
        // The last sample of the first beam is 299 * 7 = 2093, or 45 in one byte. Together with a
        // sample of the third beam, 170, it would reveal a lost byte or a shift between the rows.
        EXPECT_EQ(data.Amp[0][299], (299 * 7) & 0xFF);
        EXPECT_EQ(data.Amp[2][10], (10 * 7 + 100) & 0xFF);
        EXPECT_EQ(data.checksumFlag, bad ? 1 : 0);
    }
}

TEST_F(AdvDriver, ProbeCheckWithAnotherSizeIsRefusedBeforeItsBody) {
    static adv_probeChkData data;
    const std::string s = probe_check(454);
    line().send(s.substr(0, 100));
    // 100 bytes take about 8.7 ms at 115200 baud and fit in the 128-byte ring, so none is lost or
    // still on its way.
    board_->run_for(20 * MS); // all 100 bytes waiting
    EXPECT_EQ(adv_getProbeChkDat(&data), 1);
    EXPECT_NE(console().find("Problem with size bytes.  Got 454 words.\r\n"), std::string::npos);
    // Only the four header bytes are gone: 100 - 4 = 96. The size is judged before the rest is
    // touched.
    EXPECT_EQ(adv_rxBytesAvail(), 96); // the body was not read
    EXPECT_EQ(adv_getProbeChkDat(nullptr), 1);
}

TEST_F(AdvDriver, StructureHeaders) {
    uint16_t sum = 0;
    line().send(std::string("\xA4\x10", 2));
    // The result is the structure ID, or -1 when the first byte is not the sync byte. The bad
    // header must be used up as well, or the good one sent next would not be found at its start.
    EXPECT_EQ(_adv_sortIncomingDataStruct(&sum), -1);
    EXPECT_NE(console().find("Did not receive correct sync byte. Got 0xa4\r\n"), std::string::npos);
    line().send(std::string("\xA5\x10", 2));
    EXPECT_EQ(_adv_sortIncomingDataStruct(&sum), 0x10);
    // The function also begins the running checksum with the header word: 0xB58C + 0x10A5 =
    // 0xC631. The body readers are given this sum to continue.
    EXPECT_EQ(sum, uint16_t(0xB58C + 0x10A5));
    adv_dataHeader header{};
    line().send(std::string("\xA5\x13\x15\x00", 4));
    // Sync and size would do here, but the ID is not the one this call is waiting for, so it fails
    // with 1.
    EXPECT_EQ(adv_getDatHeader(&header), 1);
    EXPECT_NE(console().find("Did not receive correct structure ID. Got 0x13\r\n"),
              std::string::npos);
}

// Every wait of the driver, with the line silent: its result, at least its limit, within its
// bound (each with its row here as the time-out table has for the other ports).
struct Wait {
    // One blocking call with the result it gives when no byte comes. The time it takes must be at
    // least `limit_ms`, so it does not give up early, and less than `max_ms`.
    const char* id;
    std::function<int()> call;
    int expected;
    const char* message;
    uint32_t limit_ms, max_ms;
};

TEST_F(AdvDriver, EveryWaitEndsWithinItsBound) {
    adv_clock clock{};
    int16_t battery = 0;
    char text[48];
    int mode = 0;
    uint16_t sum = 0;
    adv_sysData sys{};
    adv_velocityData vel{};
    // The failure value differs by function: -1 where an ID is returned, 2 for the acknowledgement
    // and the configuration, 1 for the others. A margin of 20 ms over 5000 leaves no room for a
    // second full wait after the first has run out.
    const Wait waits[] = {
        {"ack", [] { return _adv_receiveAck(); }, 2, "Timed out waiting for ADV ack.", 1500, 1520},
        {"battery", [&] { return adv_getBatt(&battery); }, 1, "Bytes not available on port.", 5000,
         5020},
        {"clock", [&] { return adv_getCurrClock(&clock); }, 1, "Bytes not available on port.", 5000,
         5020},
        {"mode", [&] { return adv_getMode(text, &mode); }, 1, "Bytes not available on port.", 5000,
         5020},
        {"header", [&] { return _adv_sortIncomingDataStruct(&sum); }, -1,
         "Bytes not available on port.", 5000, 5020},
        {"system_body", [&] { return adv_getSysData(&sys, &sum); }, 1,
         "Bytes not available on port.", 5000, 5020},
        {"velocity_body", [&] { return adv_getVelData(&vel, &sum); }, 1,
         "Bytes not available on port.", 5000, 5020},
        {"config", [] { return adv_getUserConfig(); }, 2, "Bytes not available on port.", 5000,
         5020},
        {"quiet_entry", [] { return adv_exitMeasModeNoNarration(); }, 1, "", 2400, 2600},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.id);
        _adv_flushRx();
        // Old output is removed because most rows expect the same message, and one left over would
        // satisfy the next row. It is done before the clock is read, since it takes board time
        // itself.
        console();
        const uint64_t t0 = board_->now_ns();
        EXPECT_EQ(w.call(), w.expected);
        const uint64_t spent = board_->now_ns() - t0;
        std::printf("[  bound   ] adv %-14s %9.3f ms virtual, limit %6u ms, ratio %.3f\n", w.id,
                    double(spent) / MS, unsigned(w.limit_ms), double(spent) / (w.limit_ms * MS));
        EXPECT_GE(spent, w.limit_ms * MS);
        EXPECT_LT(spent, w.max_ms * MS);
        EXPECT_NE(console().find(w.message), std::string::npos);
    }
}

// Checks the fields as they are stored after reading from the simulated instrument, from the start
// of the structure to its end, so a wrong offset anywhere between would show.
TEST_F(AdvDriver, ConfigurationFromTheInstrument) {
    attach_vector();
    // The configuration is requested in command mode, so the driver has to get the instrument
    // there first.
    EXPECT_EQ(adv_exitMeasModeNoNarration(), 0);
    EXPECT_EQ(adv_getUserConfig(), 0);
    EXPECT_EQ(_adv_config.AvgInterval, 32); // 16 samples a second
    EXPECT_EQ(_adv_config.NBeams, 3);
    EXPECT_EQ(_adv_config.CoordSystem, 1);
    // Built with a length of six: the characters are taken as a fixed-size field, with no reliance
    // on a terminator.
    EXPECT_EQ(std::string(_adv_config.DeployName, 6), "VELSO1");
    EXPECT_EQ(_adv_config.WrapMode, 1);
    // Clock fields stay in BCD as received: 0x26 is the year 26, 0x12 is December and 0x30 is
    // minute 30. Conversion is left to the code that prints them.
    EXPECT_EQ(_adv_config.clockDeploy.cYear, 0x26);
    EXPECT_EQ(_adv_config.clockDeploy.cMonth, 0x12);
    EXPECT_EQ(_adv_config.clockDeploy.cMinute, 0x30);
    EXPECT_EQ(_adv_config.DiagInterval, 10800u);
    EXPECT_EQ(_adv_config.Mode, 0x0020);
    EXPECT_EQ(_adv_config.SWVersion, 13700);
    EXPECT_EQ(_adv_config.B1, 1024);
    EXPECT_EQ(_adv_config.TiLag2, 130);
    // Zero means the checksum over the whole structure agreed, so the values above were also
    // received intact.
    EXPECT_EQ(_adv_config.checksumFlag, 0);
}

} // namespace
