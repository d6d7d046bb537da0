// The metadata header, the data-field block and the column header, to the character on the console
// and in the data file; the file position left for "gdata".
#include <cstdio>
#include <string>
#include <unistd.h>

#include "files/fat.h"
#include "files/microsd.h"
#include "measure_fixture.h"
#include "records/data_header.h"
#include "sim/sd_card.h"
#include "state/records.h"

// The firmware's flag for a usable card. SetUp sets it from the result of the card's
// initialisation.
extern int microSD_flg;

namespace {

// The header of the factory settings, written out by hand. `sh` is "S-H" in the file and "s-h" on
// the console.
std::string factory_metadata(const std::string& sh) {
    // The version text is cut to 31 characters here, ending in "versi", while the "Version Info"
    // line further down carries "version" in full. Both are expected exactly so.
    std::string t = "\r\n\r\n//++************** Deployment Settings ***************\r\n"
                    "// Firmware version: \tv5.2 Fenwo revA/B - table versi\r\n"
                    "// Sampling period (s)\t0\r\n"
                    "// Samples hour align:\tNo\r\n"
                    "// Vrsi sps,trials: \t20, 10\r\n"
                    "// Vrse sps,trials: \t20, 10\r\n"
                    "// Vtherm sps,trials\t20, 5\r\n"
                    "// Ik sps, trials:   \t20, 1\r\n"
                    "// Vk sps, trials:   \t20, 5\r\n"
                    "// Ib sps, trials:   \t20, 1\r\n"
                    "// Vb sps, trials:   \t20, 5\r\n"
                    "// Vbias sps,trials: \t40, 1\r\n"
                    "// Pump on time (s):\t0\r\n"
                    "// Low battery voltage:\t10.0\r\n"
                    "// Vesk Vin Min voltage:\t11.2\r\n"
                    "// Output mode:        \tNormal\r\n"
                    "// Deploy time:   \t1900/01/01 06:00:00\r\n"
                    "// Time zone:       \tLocal\r\n"
                    "// TCOffset:     \t0.000000\r\n"
                    "// k0int:        \t-0.400000\r\n"
                    "// k0ext:        \t-1.300000\r\n"
                    "// k2int:        \t-0.001455\r\n"
                    "// k2ext:        \t-0.001081\r\n"
                    "// Def Sal (ppt):\t35.000000\r\n"
                    "// Offset Ik:    \t0.000000\r\n"
                    "// Offset Ib:    \t0.000000\r\n";
    // Four coefficients, c0 to c3, belong to thermistor equation 0, the factory choice. With
    // equation 1 the header has the three lines A, B and C in their place.
    t += "// " + sh + " c0        \t340.981986\r\n";
    t += "// " + sh + " c1        \t-0.000091\r\n";
    t += "// " + sh + " c2        \t-95.088067\r\n";
    t += "// " + sh + " c3        \t0.965370\r\n";
    // A text that has not been set still gets its line, with a single blank after the tab.
    t += "// Cal filename  \t \r\n// PT_Cal_date   \t \r\n";
    for (int i = 0; i < 4; ++i) t += "// k2_C" + std::to_string(i) + "         \t0.000000e+00\r\n";
    for (int i = 0; i < 7; ++i) t += "// fP_" + std::to_string(i) + "          \t0.000000e+00\r\n";
    t += "// k0_Cal_date   \t \r\n"
         "// k0_HCl        \t0.000000e+00\r\n"
         "// k0_SW         \t0.000000e+00\r\n"
         "// k0std_SW      \t0.000000e+00\r\n"
         "// service_date  \t \r\n"
         "// Version Info: \tv5.2 Fenwo revA/B - table version\r\n"
         "// File name:     \tnoname.txt\r\n"
         "// User initials: \tabc\r\n"
         "// Board SN:      \t \r\n// DARI SN:       \t \r\n// Sensor SN:     \t \r\n"
         "// ISFET SN:      \t \r\n// ISE SN:        \t \r\n// Optode SN:     \t \r\n"
         "// CTD SN:        \t \r\n// Pump1 SN:      \t \r\n// Pump2 SN:      \t \r\n"
         "// Package name:  \t \r\n// Fab Note:      \t \r\n// Deploy note:   \t \r\n"
         "// MicroSD Logging:  \t1\r\n"
         "// Samples to file:  \t0\r\n"
         "// Uart Echo:     \t1\r\n"
         "// App Exec:      \t0\r\n";
    return t;
}

// The 26 lines of the field block with their factory values. The prefix is "// " when the block is
// part of the metadata header and empty when it is printed alone. Rows without a letter hold the
// standard deviation of the row above.
std::string factory_fields(const std::string& prefix) {
    const char* lines[] = {
        "A -- Sample Num               = 1", "B -- MM/DD/YYYY HH:MM:SS      = 1",
        "C -- Battery Volt             = 1", "D -- Bias Battery Pos         = 1",
        "E -- Bias Battery Neg         = 1", "F -- Board Temperature        = 1",
        "G -- Board Humidity           = 1", "H -- Vthermistor              = 1",
        "     Vtermistor Std           = 1", "I -- Temperature Calc         = 1",
        "J -- Vrsi (Int Ref pH volt)   = 1", "     Vrsi Std                 = 1",
        "K -- pH Vrsi Calc             = 1", "L -- Vrse (Ext Ref pH volt)   = 1",
        "     Vrse Std                 = 1", "M -- pH Vrse Calc             = 0",
        "N -- Vrsi Biased (7pH=0v)     = 1", "O -- Vrsi Biased Std          = 0",
        "P -- Vrse Biased (7pH=0v)     = 0", "Q -- Vrse Biased Std          = 0",
        "R -- Counter Electrode Vk     = 1", "     Counter Electrode Vk Std = 1",
        "T -- Counter Electrode Cur Ik = 1", "U -- Substrate Current        = 1",
        "V -- Optode port Uart3 driver = 0", "W -- CTD port / Uart4 driver  = 0"};
    std::string t;
    for (const char* l : lines) t += prefix + l + "\r\n";
    return t;
}

// Closes the metadata header after the field block, on the console and in the file alike.
const std::string TRAILER = "//--**************************************************\r\n\r\n\r\n";

class Headers : public mtest::MeasureBoard {
protected:
    // The base fixture has to come first, because the card is attached to its board. The card must
    // be created, opened and attached before init_uSDCard, which talks to it over SSI 0.
    void SetUp() override {
        mtest::MeasureBoard::SetUp();
        // The process id keeps test processes running side by side from sharing an image.
        image_ = "/tmp/velso-headers-" + std::to_string(::getpid()) + ".img";
        std::remove(image_.c_str());
        ASSERT_TRUE(sim::SdCard::create_new_card(image_, 64ull << 20));
        ASSERT_TRUE(card_.open(image_));
        card_.attach(board().ssi(0), board().gpio());
        microSD_flg = init_uSDCard() > 0 ? 1 : 0;
        ASSERT_EQ(microSD_flg, 1);
        // Discards the start-up text, so the tests can compare the console from its first
        // character.
        output();
    }
    void TearDown() override {
        // The base fixture is torn down while the card is still open; the image is deleted only
        // after the card has been closed.
        mtest::MeasureBoard::TearDown();
        card_.close();
        std::remove(image_.c_str());
    }
    // Reads the file back through the firmware's own FAT layer. A file that cannot be opened gives
    // "<no file>", which keeps it apart from an empty one, and the text is cut to the bytes really
    // read.
    std::string data_file() {
        FIL f{};
        if (f_open(&f, sys_data.fileName, FA_READ) != FR_OK) return "<no file>";
        std::string text(f_size(&f), '\0');
        UINT got = 0;
        f_read(&f, text.data(), static_cast<UINT>(text.size()), &got);
        f_close(&f);
        text.resize(got);
        return text;
    }
    sim::SdCard card_;
    std::string image_;
};

TEST_F(Headers, MetadataHeaderOnConsoleAndInFileToTheCharacter) {
    // False means no error; a failed open gives true, as in the open failure test below.
    EXPECT_FALSE(print_write_metadata_header(0, 1, 1));
    EXPECT_EQ(output(), factory_metadata("s-h") + factory_fields("// ") + TRAILER);
    const std::string file = data_file();
    EXPECT_EQ(file, factory_metadata("S-H") + factory_fields("// ") + TRAILER);
    // The position must stand at the end of the header, so that "gdata" starts with what is
    // written after it. It has to move on again once the column header has been appended.
    EXPECT_EQ(sys_samp.next_gdata_fptr, file.size());

    EXPECT_FALSE(print_write_data_header(1, 1));
    const std::string header =
        " SampNum\t     MM/DD/YYYY HH:MM:SS\tVbatMain\tVbiasPos\tVbiasNeg\t "
        "TC_cont\tHumidity\t  Vtherm\tVthrmStd\t TC_Dfet\t    Vrsi\tVrsi_std\t"
        "pHintEst\t    Vrse\tVrse_std\t  Vrsi_B\t      Vk\t  Vk_std\t      "
        "Ik\t      Ib\r\n";
    // The console gets a blank line ahead of the column header, the file does not.
    EXPECT_EQ(output(), "\r\n" + header);
    const std::string both = data_file();
    EXPECT_EQ(both, file + header);
    EXPECT_EQ(sys_samp.next_gdata_fptr, both.size());
}

TEST_F(Headers, EpochTimestampAndSteinhartHartLines) {
    sys_data.data_cfg[CFG_TIMESTAMP] = 2;
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 1;
    // The last argument selects the file; with 0 the header goes to the console alone.
    print_write_metadata_header(0, 1, 0);
    const std::string out = output();
    // In epoch mode the timestamp line gains a note and is followed by an empty line before row C.
    EXPECT_NE(out.find("// B -- MM/DD/YYYY HH:MM:SS      = 2,  Epoch millisec\r\n\r\n// C --"),
              std::string::npos);
    EXPECT_NE(out.find("// s-h A         \t0.002109\r\n// s-h B         \t0.000080\r\n"
                       "// s-h C         \t0.000001\r\n// Cal filename"),
              std::string::npos)
        << out;
    EXPECT_EQ(data_file(), "<no file>"); // printed only
}

// Logging switched off counts as success: both calls return false, and not even an empty file is
// created.
TEST_F(Headers, LoggingDisabledWritesNothing) {
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
    EXPECT_FALSE(print_write_metadata_header(0, 1, 1));
    EXPECT_FALSE(print_write_data_header(1, 1));
    EXPECT_EQ(data_file(), "<no file>");
}

TEST_F(Headers, DataFieldBlockAloneHasNoPrefix) {
    print_write_config_data_fields(1, 0, 0);
    EXPECT_EQ(output(), factory_fields(""));
}

TEST_F(Headers, OpenFailureIsReportedAndPrintingGoesOn) {
    // Opening a file does not create directories, so a name inside a missing one makes f_open
    // return FR_NO_PATH.
    std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "no/such/dir.txt");
    EXPECT_TRUE(print_write_metadata_header(0, 1, 1));
    const std::string out = output();
    // Position 0: the error comes ahead of the header text, which is still printed in spite of it.
    EXPECT_EQ(out.find("f_open error: FR_NO_PATH\r\n"), 0u) << out.substr(0, 80);
    EXPECT_NE(out.find("// App Exec:      \t0\r\n"), std::string::npos);
    print_write_config_data_fields(1, 1, 1);
    // Called directly, the field block reports the same error, prints its lines with the prefix
    // and ends with a message of its own.
    EXPECT_EQ(output(), "f_open error: FR_NO_PATH\r\n" + factory_fields("// ") +
                            "print_write_config_data_fields: line 2689 Returns void 1! \r\n");
}

} // namespace
