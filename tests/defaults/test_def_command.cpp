// "def" on the whole firmware: every factory value restored and both records stored, the console
// rate brought back to the factory rate after the message, and the next boot in human mode.
#include <cstring>
#include <string>

#include "state/init_defaults.h"

#include "defaults_fixture.h"

namespace deftest {
namespace {

using DefCommand = ConfiguredBoard;

const std::string DONE = "Defaults assigned in EEPROM and FRAM sys_samp\r\n";
#if defined(VELSO_BOARD_DRALO3)
// The float link always restarts at its factory rate, with the message.
const std::string SAME_RATE_MESSAGE = "Baud rate is changed to default: 9600\r\n";
#else
const std::string SAME_RATE_MESSAGE;
#endif

TEST_F(DefCommand, RestoresEveryFactoryValueAndStoresBothRecords) {
    boot(FACTORY_BAUD);
    const systemSamplingData before = configured_sys_samp();
    const qaData qa_before = image_at<qaData>(board_->eeprom().bytes(), EEPROM_ADDR_SYS_QA);
    exchange("h\r", "term time = 50000 msec\r\n");
    EXPECT_EQ(exchange("def\r", DONE), "def\r\n" + SAME_RATE_MESSAGE + DONE + "\r\n>");

    const systemData stored = image_at<systemData>(board_->eeprom().bytes(), EEPROM_ADDR_SYS_DATA);
    const systemData expected = factory_sys_data();
    EXPECT_EQ(differing_offsets(stored, expected), "")
        << "stored sys_data differs at these offsets";
    EXPECT_STREQ(stored.fileName, "noname.txt");
    EXPECT_EQ(stored.firmware_version[31], '\0');

    const auto samp = image_at<systemSamplingData>(board_->fram().bytes(), FRAM_ADDR_SYS_SAMP);
    EXPECT_EQ(samp.initNumBeg, RECORD_MARKER);
    EXPECT_EQ(samp.initNumEnd, RECORD_MARKER);
    EXPECT_EQ(samp.state, IDLE);
    EXPECT_EQ(samp.nextWakeUp, 0u);
    EXPECT_EQ(samp.next_gdata_fptr, 0u);
    EXPECT_EQ(samp.current_sample, 0u);
    EXPECT_EQ(samp.start_pump_cntdown, 0u);
    EXPECT_EQ(samp.AD24_std, 0.0f);
    EXPECT_EQ(samp.sensor_sal, 0.0f);
    // The pump sequencer's counters and the spares are not part of the defaults.
    EXPECT_EQ(samp.pump_seq_state, before.pump_seq_state);
    EXPECT_EQ(samp.pump1_cnt, before.pump1_cnt);
    EXPECT_EQ(samp.pump2_cnt, before.pump2_cnt);
    EXPECT_EQ(samp.spare1, before.spare1);
    EXPECT_EQ(samp.spare4, before.spare4);
    // The QA record is not touched.
    EXPECT_EQ(differing_offsets(image_at<qaData>(board_->eeprom().bytes(), EEPROM_ADDR_SYS_QA),
                                qa_before),
              "");

    // The next boot reads the stored record: human mode (prompt, no power-on mark), no boot error.
    const std::string boot = sleep_and_wake();
    EXPECT_EQ(boot.find("gBootError"), std::string::npos) << boot;
    EXPECT_EQ(boot.find("\n!\r\n"), std::string::npos) << boot;
    EXPECT_EQ(boot.find("\n?\r\n"), std::string::npos) << boot;
    EXPECT_EQ(boot.substr(boot.size() - 3), "\r\n>") << boot;
}

TEST_F(DefCommand, OnABlankBoardRepairsTheRecordsAndNextBootHasNoBootError) {
    board_ = std::make_unique<sim::SimBoard>(sim::SimOptions{});
    ASSERT_TRUE(board_->run_until_output(BOOTED_BLANK, 10 * S));
    board_->run_for(50 * MS);
    ASSERT_NE(board_->console().take_output().find("gBootError is set"), std::string::npos);
    exchange("h\r", "term time = 50000 msec\r\n");
    // An erased record holds no known rate: the message, but the console already runs at the
    // factory rate and keeps the input that follows.
    board_->console().send("def\ry\r");
    ASSERT_TRUE(board_->run_until_output("term time = ", 5 * S)) << board_->console().output();
    board_->run_for(20 * MS);
    const std::string out = board_->console().take_output();
    EXPECT_NE(out.find("Baud rate is changed to default: " + std::to_string(FACTORY_BAUD) + "\r\n" +
                       DONE),
              std::string::npos)
        << out;
    const std::string boot = sleep_and_wake();
    EXPECT_EQ(boot.find("gBootError"), std::string::npos) << boot;
    EXPECT_EQ(boot.substr(boot.size() - 3), "\r\n>") << boot;
}

// The QA record's and the last sample's defaults (RAM only; their commands store them).
TEST(RecordDefaults, QaRecordKeepsItsNotesAndSampleKeepsOnlyItsMarkers) {
    sim::SimBoard board(sim::SimOptions().without_firmware()); // firmware globals at reset values
    std::memset(&sys_qa, 0x5A, sizeof sys_qa);
    put_text(sys_qa.board_fab_note, "fab note");
    put_text(sys_qa.qa_note, "qa note");
    eeprom_sys_qa_defaults();
    qaData want;
    std::memset(&want, 0, sizeof want);
    put_text(want.tester, "Count Zero");
    put_text(want.firmware_version, "Version Not Defined");
    put_text(want.board_fab_note, "fab note");
    put_text(want.qa_note, "qa note");
    EXPECT_EQ(differing_offsets(sys_qa, want), "");

    std::memset(&sampl, 0x5A, sizeof sampl);
    fram_sampl_struct_defaults();
    sampData zero;
    std::memset(&zero, 0, sizeof zero);
    zero.initNumBeg = zero.initNumEnd = RECORD_MARKER;
    EXPECT_EQ(differing_offsets(sampl, zero), "");
}

#if !defined(VELSO_BOARD_DRALO3)
// A host that switches its terminal after the message, and one that does not.
struct BaudCase {
    const char* name;
    bool host_follows;
};

class DefAtAnotherRate : public ConfiguredBoard, public ::testing::WithParamInterface<BaudCase> {
protected:
    static void on_byte(void* self, uint8_t byte) {
        auto* t = static_cast<DefAtAnotherRate*>(self);
        t->seen_ += static_cast<char>(byte);
        const std::string message = "Baud rate is changed to default: 115200\r\n";
        if (t->follow_ && t->seen_.size() >= message.size() &&
            t->seen_.compare(t->seen_.size() - message.size(), message.size(), message) == 0) {
            t->board_->console().set_baud(115200);
            t->follow_ = false;
        }
    }
    std::string seen_;
    bool follow_ = false;
};

TEST_P(DefAtAnotherRate, MessageAtTheOldRateThenTheConsoleRunsAt115200) {
    boot(9600);
    exchange("h\r", "term time = 50000 msec\r\n");
    follow_ = GetParam().host_follows;
    board_->console().set_listener(&DefAtAnotherRate::on_byte, this);
    board_->console().send("def\r");
    ASSERT_TRUE(board_->run_until_output("Baud rate is changed to default: 115200\r\n", 5 * S))
        << board_->console().output();
    board_->run_for(500 * MS);
    board_->console().set_listener(nullptr, nullptr);
    const std::string out = board_->console().take_output();
    EXPECT_EQ(out.find("def\r\nBaud rate is changed to default: 115200\r\n"), 0u) << out;
    EXPECT_EQ(out.find(DONE) != std::string::npos, GetParam().host_follows) << out;
    EXPECT_NEAR(board_->board().uarts[0]->baud(), 115200.0, 115200.0 / 50);
    EXPECT_EQ(image_at<systemData>(board_->eeprom().bytes(), EEPROM_ADDR_SYS_DATA).baud_rate,
              115200u);

    // A host at 115200 is understood from now on; one still at 9600 is not.
    board_->console().take_output();
    board_->console().send("y\r");
    board_->run_for(500 * MS);
    EXPECT_EQ(board_->console().take_output().find("term time = 50000") != std::string::npos,
              GetParam().host_follows);
}

INSTANTIATE_TEST_SUITE_P(Hosts, DefAtAnotherRate,
                         ::testing::Values(BaudCase{"HostSwitches", true},
                                           BaudCase{"HostStaysAt9600", false}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
} // namespace deftest
