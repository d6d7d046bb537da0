// The PCAL6416 driver and its menu: the start-up that never switches a supply on, key sequences
// setting the port bits, a failed write that leaves the shadow as the chip is, the self-test, the
// supply switches and the reset line; the PCA6408A placeholders.
#include "board/bus_scan.h"
#include "board/i2c_pcal64xx.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "dev_fixture.h"
#include "qa/dev_expander.h"
#include "tests/common/status_print.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;
using Line = sim::Pcal6416Model::Line;

constexpr const char* PROMPT = "Enter Selection [9]: ";

class ExpanderBoard : public DevBoard {
protected:
    void key(const std::string& k) {
        send(k + "\r");
        // Each call takes the output through the next prompt, so last_ holds what this key printed
        // and nothing from earlier keys.
        last_ = until(PROMPT, 2 * S);
    }
    std::string last_;
};

TEST_F(ExpanderBoard, StartUpLeavesEverySupplyOffAndPort0Outputs) {
    start(nullptr);
    finish(2 * S);
    // The history is checked as well as the final registers, because a supply that pulsed on
    // during bring-up would no longer show in them.
    for (const auto& c : dev().expander().history())
        EXPECT_EQ(c.port0, 0) << "a line went on at " << c.t_ns << " ns";
    // In the configuration registers a 0 bit makes the line an output and a 1 bit an input.
    EXPECT_EQ(dev().expander().reg(PCAL6416_REG_CONFIG_PORT0), 0x00);
    EXPECT_EQ(dev().expander().reg(PCAL6416_REG_CONFIG_PORT1), 0xFF);
    EXPECT_EQ(dev().expander().reg(PCAL6416_REG_OUTPUT_PORT0), 0x00);
    EXPECT_EQ(pcal6416_shadow_port0, 0);
}

TEST_F(ExpanderBoard, MenuKeysSetAndClearThePort0Lines) {
    struct Step {
        const char* key;
        uint8_t port0;
    };
    // Keys A to H map to bits 0 to 7, upper case setting and lower case clearing. The order is
    // mixed so that bits change while others are on: B gives 0x02, C adds 0x04 for 0x06, then b
    // clears 0x02 and leaves 0x04. A write that disturbed its neighbours would break the running
    // value.
    const Step steps[] = {{"B", 0x02}, {"C", 0x06}, {"b", 0x04}, {"A", 0x05},
                          {"H", 0x85}, {"G", 0xC5}, {"h", 0x45}, {"D", 0x4D},
                          {"E", 0x5D}, {"F", 0x7D}, {"g", 0x3D}, {"c", 0x39},
                          {"d", 0x31}, {"e", 0x21}, {"f", 0x01}, {"a", 0x00}};
    start(pcal6416_test_menu);
    last_ = until(PROMPT, 2 * S);
    EXPECT_NE(last_.find("PCAL6416 Menu:\r\nA/a -- Spec Pwr\r\n"), std::string::npos) << last_;
    EXPECT_NE(last_.find("H/h -- Spare pin 2\r\nT   -- PCAL6416 dev test\r\n"
                         "9 -- Exit to Main Menu\r\r\n\r\n\r\nEnter Selection [9]: "),
              std::string::npos)
        << last_;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        key(s.key);
        // The lines the chip drives and the driver's shadow are compared separately, since the
        // next bit change builds on the shadow.
        EXPECT_EQ(dev().expander().driven(0), s.port0);
        EXPECT_EQ(pcal6416_shadow_port0, s.port0);
        EXPECT_EQ(last_.find("failed"), std::string::npos) << last_;
    }
    send("9\r");
    // (A text that starts with a bare CR gets its LF on the console.)
    EXPECT_NE(finish(2 * S).find("\r\n\r\nPress enter to bring up main menu\r\r\n"),
              std::string::npos);
}

TEST_F(ExpanderBoard, AFailedWriteLeavesTheShadowAsTheChipIs) {
    start(pcal6416_test_menu);
    until(PROMPT, 2 * S);
    key("B");
    // From here the chip does not answer, so the write for D fails while B's 0x02 is still on.
    dev().expander().set_absent(true);
    key("D");
    EXPECT_NE(last_.find("\r\nPCAL6416 operation 'D' failed\r\n"), std::string::npos) << last_;
    EXPECT_EQ(pcal6416_shadow_port0, 0x02);
    dev().expander().set_absent(false);
    key("A");
    // The next successful write shows what the shadow kept: 0x02 with A's 0x01 gives 0x03. Had the
    // failed D left its 0x08 behind, this would be 0x0B and the lamp supply would come on unasked.
    EXPECT_EQ(dev().expander().driven(0), 0x03) << "the deuterium bit never reached the chip";
    send("x\r");
    finish(2 * S);
}

TEST_F(ExpanderBoard, SelfTestReportsTogglesPort0UntilAKeyAndLeavesItOff) {
    start(pcal6416_test_menu);
    until(PROMPT, 2 * S);
    // Drops the changes made by the bring-up, so the count below covers the self-test alone.
    dev().expander().clear_history();
    send("T\r");
    // The test toggles until a key arrives, so the key is scheduled before until() starts running
    // time.
    send_after(200 * MS, "k");
    const std::string out = until(PROMPT, 2 * S);
    EXPECT_NE(out.find("\r\npcal6416_test start\r\nPCAL6416 found at 0x20\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\n wrote 0x00, read 0x00\r\n\r\n wrote 0xFF, read 0xff\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\npcal6416_test end\r\n"), std::string::npos) << out;
    size_t on = 0;
    // Adds one for each recorded change to all lines on. More than 100 in about 200 ms means an
    // on-off cycle averages under 2 ms.
    for (const auto& c : dev().expander().history()) on += c.port0 == 0xFF;
    EXPECT_GT(on, 100u) << "port 0 toggled for the 200 ms";
    // The key may arrive in either half of a cycle, so both the chip and the shadow must end at 0.
    EXPECT_EQ(dev().expander().driven(0), 0x00);
    EXPECT_EQ(pcal6416_shadow_port0, 0x00);
    send("9\r");
    finish(2 * S);
}

// Supply switches, argument checks, the placeholders and the reset line, in one job.
Status g_bad_reg, g_bad_state, g_pca[8];
uint32_t g_transfers_before, g_transfers_after;
uint8_t g_lines[4];
// Runs on the firmware thread and stores its results in globals; the test reads them after
// finish() has seen the job end.
void switches_job() {
    using Fn = Status (*)(int);
    const Fn fns[4] = {pcal6416_spec_pwr, pcal6416_lamp_pwr, pcal6416_tungsten, pcal6416_deuterium};
    for (int i = 0; i < 4; ++i) {
        fns[i](1);
        // Sampled while this one switch is on. It goes off before the next turn, so each entry
        // should hold a single line's bit.
        g_lines[i] = sim::current_board().devices->expander().driven(0);
        fns[i](0);
    }
    g_transfers_before = sim::current_board().i2c.transfers();
    // One bad argument per call, first the register and then the state, so each check is exercised
    // separately. The transfer counts around the pair show whether anything reached the bus.
    g_bad_reg = pcal6416_write_port_bit(4, 1, 1);
    g_bad_state = pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 1, 2);
    g_transfers_after = sim::current_board().i2c.transfers();
    uint8_t v = 0;
    g_pca[0] = pcal6408_init();
    g_pca[1] = pcal6408_reset();
    g_pca[2] = pcal6408_start();
    g_pca[3] = pcal6408_stop();
    g_pca[4] = pcal6408_read8_port(&v);
    g_pca[5] = pcal6408_write8_port(0);
    g_pca[6] = pcal6408_write1_port(1, 1);
    g_pca[7] = pcal6408_write_default();
    // The reset follows the line samples because it undoes the bring-up's configuration: port 0
    // goes from 0x00, all outputs, back to 0xFF.
    pcal6416_reset();
    i2c0_probe();
}

TEST_F(ExpanderBoard, SupplySwitchesArgumentsPlaceholdersAndReset) {
    start(switches_job);
    // start() already took the bring-up's output, so this holds what the job printed, including
    // the bus scan checked at the end.
    const std::string out = finish(5 * S);
    EXPECT_EQ(g_lines[0], Line::SPEC_PWR);
    EXPECT_EQ(g_lines[1], Line::LAMP_PWR);
    EXPECT_EQ(g_lines[2], Line::LAMP_TUNGSTEN);
    EXPECT_EQ(g_lines[3], Line::LAMP_DEUTERIUM);
    EXPECT_EQ(g_bad_reg, Status::bad_argument);
    EXPECT_EQ(g_bad_state, Status::bad_argument);
    EXPECT_EQ(g_transfers_after, g_transfers_before) << "nothing written";
    for (Status s : g_pca) EXPECT_EQ(s, Status::not_ready);
    // The reset pulse returned the chip to its power-on registers: every line an input.
    EXPECT_EQ(dev().expander().reg(PCAL6416_REG_CONFIG_PORT0), 0xFF);
    EXPECT_FALSE(board().pin("expander_reset"));
    // The PCA6408A answers the scan at 0x21 though its driver is only placeholders.
    EXPECT_NE(out.find("0x21 -  33   (0x10)  PCA6408A I/O expander on Tiva Module "),
              std::string::npos)
        << out;
}

} // namespace
