// The records' storage: FRAM transfers and the verify results, EEPROM images byte for byte, the
// text fields of a loaded record, the version string in its field, the minimum run-time settings.
#include "fixture.h"

#include <cstddef>

#include "state/eeprom_store.h"
#include "tests/common/status_print.h"
#include "state/fram_store.h"
#include "state/i2c_fram.h"
#include "state/init_defaults.h"
#include "state/records.h"
#include "state/version.h"

namespace {

// Copies the raw bytes of an object, padding included. The copy is independent, so it can be
// compared after the object has been zeroed and loaded again.
template <typename T> std::vector<uint8_t> image(const T& obj) {
    const auto* p = reinterpret_cast<const uint8_t*>(&obj);
    return std::vector<uint8_t>(p, p + sizeof obj);
}

std::vector<uint8_t> bytes_at(const uint8_t* p, size_t n) {
    return std::vector<uint8_t>(p, p + n);
}

// Writes the low byte first, the order in which the records lie in memory: 0x12345678 becomes 78
// 56 34 12.
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where one text field lies within systemData. The size is that of the whole array, so the
// terminator belongs at offset + size - 1.
struct Text {
    const char* name;
    size_t offset, size;
};
// Takes name, offset and size from the one field name, so they can't disagree. The macro is
// undefined after the table because T would otherwise clash with template parameters.
#define T(f)                                                                                       \
    Text {                                                                                         \
#f, offsetof(systemData, f), sizeof(systemData::f)                                         \
    }
// Kept by hand: a text field added to systemData is not checked for termination until it is listed
// here.
const Text SYS_DATA_TEXT[] = {
    T(service_date),   T(PT_Cal_date), T(k0_Cal_date),  T(cal_filename),     T(firmware_version),
    T(fileName),       T(user),        T(board_SN),     T(dari_SN),          T(sensor_SN),
    T(isfet_SN),       T(ise_SN),      T(package_name), T(spec_SN),          T(spec_digital_SN),
    T(spec_analog_SN), T(lamp_SN),     T(probe_SN),     T(optode_SN),        T(ctd_SN),
    T(pump_SN),        T(pump2_SN),    T(tiva_SN),      T(package_fab_note), T(deploy_note),
};
#undef T

using FramTest = BoardTest;

// The verify has three results: 1 for two good markers, -1 if either is erased, 0 if one is wrong
// and neither is erased. Erased wins over wrong: an erased begin marker with 0x12345678 at the end
// gives -1.
TEST_F(FramTest, VerifyTellsValidErasedAndBrokenRecords) {
    struct Case {
        const char* name;
        uint32_t beg, end;
        int expected;
    };
    const Case cases[] = {
        {"new FRAM, all ones", RECORD_ERASED, RECORD_ERASED, -1},
        {"valid", RECORD_MARKER, RECORD_MARKER, 1},
        {"end marker erased", RECORD_MARKER, RECORD_ERASED, -1},
        {"begin marker erased", RECORD_ERASED, 0x12345678, -1},
        {"begin marker wrong", 0x55AA55AB, RECORD_MARKER, 0},
        {"end marker wrong", RECORD_MARKER, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the markers straight into the memory model, past the driver, so broken records
        // can be set up as well.
        put_u32(fram_at(FRAM_ADDR_SYS_SAMP + offsetof(systemSamplingData, initNumBeg)), c.beg);
        put_u32(fram_at(FRAM_ADDR_SYS_SAMP + offsetof(systemSamplingData, initNumEnd)), c.end);
        // The retrieve returns 1 for broken records too: it reports only that the transfer worked,
        // and the verify judges the content.
        ASSERT_EQ(fram_sys_samp_retrieve(), 1);
        EXPECT_EQ(fram_sys_samp_verify(), c.expected);
    }
}

TEST_F(FramTest, RecordsRoundTripAtTheirAddresses) {
    // The two seeds give different bytes at every equal offset (3 against 101 at offset 0), so
    // records stored at each other's address would be noticed.
    fill_pattern(sys_samp, 3);
    fill_pattern(sampl, 101); // 0x0C0..0x130 crosses the 256-byte half of the small part
    const auto samp = image(sys_samp), last = image(sampl);
    ASSERT_EQ(fram_sys_samp_store(), 1);
    ASSERT_EQ(fram_last_samp_store(), 1);
    EXPECT_EQ(bytes_at(fram_at(FRAM_ADDR_SYS_SAMP), sizeof sys_samp), samp);
    EXPECT_EQ(bytes_at(fram_at(FRAM_ADDR_LAST_SAMP), sizeof sampl), last);
    // The bytes just before the first record and just after the second must still be erased, so
    // neither store ran over its outer edge.
    EXPECT_EQ(*fram_at(FRAM_ADDR_SYS_SAMP - 1), 0xFF);
    EXPECT_EQ(*fram_at(FRAM_ADDR_LAST_SAMP + sizeof sampl), 0xFF);
    // Zeroed so that the comparison can pass only if the retrieve really brings the data back.
    std::memset(&sys_samp, 0, sizeof sys_samp);
    std::memset(&sampl, 0, sizeof sampl);
    ASSERT_EQ(fram_sys_samp_retrieve(), 1);
    ASSERT_EQ(fram_last_samp_retrieve(), 1);
    EXPECT_EQ(image(sys_samp), samp);
    EXPECT_EQ(image(sampl), last);
}

// A power cut at any byte of a store leaves, for the next start to read, the record as it was or
// as stored, never a mix of the two (a mix would give a wake-up time off the schedule, or a sample
// count that goes back, when a carry crosses a byte).
TEST_F(FramTest, StoreCutAtAnyByteLeavesTheOldRecordOrTheNewOne) {
    systemSamplingData before{}, after{};
    fill_pattern(before, 1);
    fill_pattern(after, 90); // every byte differs from `before`
    ASSERT_EQ(image(before).size(), sizeof before);
    bool saw_old = false, saw_new = false;
    for (long k = 0;; ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " bytes");
        std::memcpy(&sys_samp, &before, sizeof sys_samp);
        board().fram().faults.take_bytes = -1;
        ASSERT_EQ(fram_sys_samp_store(), 1);
        std::memcpy(&sys_samp, &after, sizeof sys_samp);
        board().fram().faults.take_bytes = k;
        const int stored = fram_sys_samp_store();
        board().fram().faults.take_bytes = -1; // the power is back
        std::memset(&sys_samp, 0, sizeof sys_samp);
        ASSERT_EQ(fram_sys_samp_retrieve(), 1);
        const bool old_one = image(sys_samp) == image(before);
        const bool new_one = image(sys_samp) == image(after);
        ASSERT_TRUE(old_one || new_one);
        saw_old = saw_old || old_one;
        saw_new = saw_new || new_one;
        // A record read back as stored stays so.
        std::memset(&sys_samp, 0, sizeof sys_samp);
        ASSERT_EQ(fram_sys_samp_retrieve(), 1);
        EXPECT_EQ(image(sys_samp), old_one ? image(before) : image(after));
        if (stored == 1) break; // the store went through whole: every cut point was tried
        ASSERT_LT(k, 400);
    }
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
}

TEST_F(FramTest, ProbeWritesOnlyItsFourBytes) {
    uint32_t id = 0;
    ASSERT_EQ(fram_probe(&id), Status::ok);
    EXPECT_EQ(id, 0xAA55AA55u);
    // 0xAA55AA55 with its low byte first.
    EXPECT_EQ(bytes_at(fram_at(0), 4), (std::vector<uint8_t>{0x55, 0xAA, 0x55, 0xAA}));
    const auto& mem = board().fram().bytes();
    // ASSERT stops at the first wrong byte instead of reporting each one in the rest of the part.
    for (size_t i = 4; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0xFF) << "byte " << i;
    EXPECT_EQ(fram_init(), 1);
    EXPECT_EQ(output(), "");
}

TEST_F(FramTest, AbsentFramFailsTheProbeAndEveryTransfer) {
    board().fram().set_absent(true);
    EXPECT_EQ(fram_init(), 0);
    EXPECT_NE(output().find("\r\nERROR: FRAM fails probe, do not deploy until resolved\r\n"),
              std::string::npos);
    // These calls return 1 for success and 0 for failure, unlike the Status values of the bus
    // functions.
    EXPECT_EQ(fram_sys_samp_store(), 0);
    EXPECT_EQ(fram_sys_samp_retrieve(), 0);
    EXPECT_EQ(fram_last_samp_store(), 0);
}

TEST_F(FramTest, TransfersBeyondThePartAreRefused) {
    uint8_t buf[8] = {};
    const uint32_t before = board().i2c().transfers();
    // Eight bytes starting four before the end would run four past it. The next call starts
    // exactly at the end, where even one byte is too many, and the third has a valid address but
    // no length.
    EXPECT_EQ(i2c0_fram_write(FRAM_I2C_ADDR, buf, 8, FRAM_SIZE - 4), Status::bad_argument);
    EXPECT_EQ(i2c0_fram_read(FRAM_I2C_ADDR, buf, 1, FRAM_SIZE), Status::bad_argument);
    EXPECT_EQ(i2c0_fram_read(FRAM_I2C_ADDR, buf, 0, 0), Status::bad_argument);
    EXPECT_EQ(board().i2c().transfers(), before);
    // The last byte of the part is reachable.
    buf[0] = 0x3C;
    // FRAM_SIZE - 1 plus one byte ends exactly at FRAM_SIZE, the largest transfer end allowed.
    EXPECT_EQ(i2c0_fram_write(FRAM_I2C_ADDR, buf, 1, FRAM_SIZE - 1), Status::ok);
    EXPECT_EQ(*fram_at(FRAM_SIZE - 1), 0x3C);
}

using EepromTest = BoardTest;

TEST_F(EepromTest, ImagesFitThePartWithoutOverlap) {
    const uint32_t size = EEPROMSizeGet();
    // An image may end exactly where the next one starts, because address plus size is the first
    // byte after it.
    EXPECT_LE(EEPROM_ADDR_SYS_DATA + sizeof(systemData), EEPROM_ADDR_SYS_QA);
    EXPECT_LE(EEPROM_ADDR_SYS_QA + sizeof(qaData), size);
}

TEST_F(EepromTest, StoreWritesBothImagesByteForByteAndRetrieveReadsThemBack) {
    fill_pattern(sys_data, 11);
    // The markers must be set after the fill, which overwrites the whole record; with pattern
    // bytes in them the verify at the end would fail.
    sys_data.initNumBeg = sys_data.initNumEnd = RECORD_MARKER;
    // Loading a record forces the last byte of each text field to zero. Doing it before the
    // snapshot is what lets the loaded image match byte for byte.
    sys_data_terminate_text(&sys_data);
    fill_pattern(sys_samp, 5);
    fill_pattern(sys_qa, 77);
    sys_qa_terminate_text(&sys_qa);
    const auto data = image(sys_data), samp = image(sys_samp), qa = image(sys_qa);

    eeprom_sys_data_store();
    // This store returns 0 for success, while the retrieves below return 1.
    ASSERT_EQ(eeprom_sys_qa_store(), 0u);
    EXPECT_EQ(bytes_at(eeprom_at(EEPROM_ADDR_SYS_DATA), sizeof sys_data), data);
    EXPECT_EQ(bytes_at(eeprom_at(EEPROM_ADDR_SYS_QA), sizeof sys_qa), qa);
    EXPECT_EQ(bytes_at(fram_at(FRAM_ADDR_SYS_SAMP), sizeof sys_samp), samp)
        << "storing sys_data stores sys_samp too";
    const auto& all = board().eeprom().bytes();
    // Everything after the second image must still be erased.
    for (size_t i = EEPROM_ADDR_SYS_QA + sizeof sys_qa; i < all.size(); ++i)
        ASSERT_EQ(all[i], 0xFF) << "byte " << i;

    std::memset(&sys_data, 0, sizeof sys_data);
    std::memset(&sys_qa, 0, sizeof sys_qa);
    ASSERT_EQ(eeprom_sys_data_retrieve(), 1);
    ASSERT_EQ(eeprom_sys_qa_retrieve(), 1);
    EXPECT_EQ(image(sys_data), data);
    EXPECT_EQ(image(sys_qa), qa);
    EXPECT_EQ(eeprom_sys_data_verify(), 1);
}

// The second store meets an image that differs from RAM in one field. Afterwards the whole stored
// image must equal RAM again, with the low byte of 0x01020304 first in the field. The markers hold
// pattern bytes here, so storing does not depend on valid ones.
TEST_F(EepromTest, ChangingOneFieldRewritesOnlyThatField) {
    fill_pattern(sys_data, 1);
    eeprom_sys_data_store();
    sys_data.sampling_period = 0x01020304;
    eeprom_sys_data_store();
    const auto stored = bytes_at(eeprom_at(EEPROM_ADDR_SYS_DATA), sizeof sys_data);
    EXPECT_EQ(stored, image(sys_data));
    EXPECT_EQ(stored[offsetof(systemData, sampling_period)], 0x04);
}

TEST_F(EepromTest, ErasedEepromLoadsAsInvalidWithEveryTextTerminated) {
    ASSERT_EQ(eeprom_sys_data_retrieve(), 1);
    // Erased markers give 0 here, where the FRAM verify gives -1.
    EXPECT_EQ(eeprom_sys_data_verify(), 0);
    const auto* bytes = reinterpret_cast<const char*>(&sys_data);
    for (const Text& t : SYS_DATA_TEXT) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(bytes[t.offset + t.size - 1], '\0');
        EXPECT_EQ(static_cast<uint8_t>(bytes[t.offset]), 0xFF) << "only the last byte is forced";
    }
    // Numbers are not corrected on loading: an erased one stays all ones until defaults are set.
    EXPECT_EQ(sys_data.baud_rate, 0xFFFFFFFFu);
    ASSERT_EQ(eeprom_sys_qa_retrieve(), 1);
    EXPECT_EQ(sys_qa.tester[sizeof sys_qa.tester - 1], '\0');
    EXPECT_EQ(sys_qa.qa_note[sizeof sys_qa.qa_note - 1], '\0');
}

TEST_F(EepromTest, BrokenMarkersFailTheVerify) {
    for (uint32_t* marker : {&sys_data.initNumBeg, &sys_data.initNumEnd}) {
        // Both markers are made good in each round, so the second round breaks only the end marker
        // and shows that it is checked on its own.
        sys_data.initNumBeg = sys_data.initNumEnd = RECORD_MARKER;
        eeprom_sys_data_store();
        ASSERT_EQ(eeprom_sys_data_retrieve(), 1);
        EXPECT_EQ(eeprom_sys_data_verify(), 1);
        *marker = 0x55AA55AB;
        eeprom_sys_data_store();
        ASSERT_EQ(eeprom_sys_data_retrieve(), 1);
        EXPECT_EQ(eeprom_sys_data_verify(), 0);
    }
}

TEST(Version, StoredFormFitsItsFieldAndMatches) {
    // The '#' bytes on both sides of the field are guards: a write outside its 32 bytes would
    // change them.
    struct {
        char before[4];
        char field[32];
        char after[4];
    } rec;
    std::memset(&rec, '#', sizeof rec);
    version_to_field(rec.field, sizeof rec.field);
    // The sizeof of the literal counts its terminator, hence the minus one. A version of 40
    // characters would be cut to 31, leaving room for the terminator.
    const size_t n = std::min(sizeof(FIRMWARE_VERSION) - 1, sizeof rec.field - 1);
    EXPECT_EQ(std::string(rec.field), std::string(FIRMWARE_VERSION, n));
    EXPECT_EQ(std::string(rec.before, 4), "####");
    EXPECT_EQ(std::string(rec.after, 4), "####");
    // The match has to allow for that cut, or a long version would never match its own stored
    // form.
    EXPECT_EQ(version_field_matches(rec.field, sizeof rec.field), 1);

    char other[32] = "v5.1 Fenwo revA/B - table";
    EXPECT_EQ(version_field_matches(other, sizeof other), 0);
    std::memset(other, 'x', sizeof other); // no terminator at all
    // With no terminator the comparison must stop at the given size and report a mismatch.
    EXPECT_EQ(version_field_matches(other, sizeof other), 0);
}

using VersionCheckTest = BoardTest;

// Puts the version in RAM only, without storing it: the check works on the loaded sys_data.
TEST_F(VersionCheckTest, MatchingVersionPrintsNothing) {
    version_to_field(sys_data.firmware_version, sizeof sys_data.firmware_version);
    EXPECT_EQ(eeprom_firmware_qa_check(), 1);
    EXPECT_EQ(output(), "");
}

TEST_F(VersionCheckTest, OtherVersionPrintsTheUpgradeWarningWithABoundedField) {
    std::memset(sys_data.firmware_version, 'x', sizeof sys_data.firmware_version); // unterminated
    const auto before = image(sys_data);
    EXPECT_EQ(eeprom_firmware_qa_check(), 0);
    const std::string text = output();
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the banner.
    EXPECT_EQ(text.rfind("\r\n\r\n\r\n\r\n\r\n"
                         "************* ERROR: EEPROM data check failed (firmware upgrade) "
                         "***********************\r\n\r\n",
                         0),
              0u)
        << text;
    // Only 31 characters of the unterminated field may be printed; without a bound the print would
    // run on into the fields behind it.
    const std::string version_line = "*  Version: " + std::string(31, 'x') +
                                     ", does not match firmware: " + FIRMWARE_VERSION + "\r\n\r\n";
    EXPECT_NE(text.find(version_line), std::string::npos) << text;
    EXPECT_NE(text.find("*     6-Command Line:    h   >defaults\r\n\r\n*****"), std::string::npos);
    // The last 90 characters are 88 stars and the two of the line end.
    EXPECT_EQ(text.substr(text.size() - 90), std::string(88, '*') + "\r\n");
    EXPECT_EQ(image(sys_data), before) << "the check changes nothing";
}

TEST(MinDefaults, SetTheRunTimeMinimumInRamOnly) {
    // All ones is what an erased record loads as, so each value expected below must have been set
    // by the call. Both records are plain globals, which is why this test needs no board.
    std::memset(&sys_data, 0xFF, sizeof sys_data);
    std::memset(&sys_samp, 0xFF, sizeof sys_samp);
    apf_min_defaults_to_run();
    EXPECT_EQ(sys_samp.state, IDLE);
    EXPECT_EQ(sys_data.terminal_mode, 1u);
    EXPECT_EQ(sys_data.echo_flag, 0u);
    EXPECT_EQ(sys_data.debug_flag, 0u);
    EXPECT_EQ(sys_data.dralo_op, 0u);
    EXPECT_EQ(sys_data.autoSleepSec, 30u);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI], EXEC_DEPLOY);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_SAMPLING_DIAG], 0);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_MENU_LEVEL], 0);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], 1);
    // Untouched: the broken markers and the rest of the record stay for a person to repair.
    EXPECT_EQ(sys_data.initNumBeg, 0xFFFFFFFFu);
    EXPECT_EQ(sys_data.baud_rate, 0xFFFFFFFFu);
    EXPECT_EQ(sys_samp.initNumEnd, 0xFFFFFFFFu);
}

} // namespace
