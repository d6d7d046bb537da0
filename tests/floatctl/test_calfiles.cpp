// The calibration files of the float instruments, made with mtools on a card image and read by the
// firmware's loaders called from the test thread; the calendar and display helpers; the console
// input routines with typed keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/i2c0.h"
#include "card_fixture.h"
#include "cmd/console.h"
#include "core/systime.h"
#include "files/microsd.h"
#include "float/apf_arrays.h"
#include "float/apf_calfiles.h"
#include "float/apf_errlog.h"
#include "float/apf_headers.h"
#include "float/apf_init.h"
#include "float/apf_input.h"
#include "float/apf_records.h"
#include "float/apf_store.h"
#include "state/records.h"

namespace {
// 2026-01-01 00:00:05 UTC as system time.
constexpr uint32_t T0 = static_cast<uint32_t>(1767225605LL + SYSTIME_UNIX_OFFSET);

const char* const Z_FILE = "/VESK/ZCOEFDAT.CAL";
const char* const E_FILE = "/VESK/ECOEFZER.CAL";
const char* const K_FILE = "/KOLT/SHHCOEFS.CAL";

// The second comment line carries the module number. At most six data lines can be asked for; the
// sixth, C5, is one more than the loader takes.
std::string z_file(int data_lines) {
    std::string s = "// wavelength calibration\r\n// Module Number 1234 of the spectrometer\r\n";
    const char* values[] = {"C0=1.904e+02", "C1=7.154e-01", "C2=-3.2e-04",
                            "C3=1.5e-07",   "C4=-2.5e-11",  "C5=9.9"};
    for (int i = 0; i < data_lines; ++i) s += std::string(values[i]) + "\r\n";
    return s;
}

// "E,<wl>,<sw>,<no3>,<third>,<zero>" rows with values that tell the row.
std::string e_rows(int from, int to) {
    std::string s;
    char line[128];
    for (int r = from; r < to; ++r) {
        // Row 7 becomes "E,195.60,7.5e-3,7.25,7.125,1007", so a value that ends up in the wrong
        // row or column is noticed.
        std::snprintf(line, sizeof line, "E,%.2f,%d.5e-3,%d.25,%d.125,%d\r\n", 190.0 + r * 0.8, r,
                      r, r, 1000 + r);
        s += line;
    }
    return s;
}

class CalFiles : public ::testing::Test {
protected:
    // A card with `files` (card path -> text) made by mtools.
    void card(const std::vector<std::pair<std::string, std::string>>& files) {
        // Tests call this once per case, so the old board must let go of its image before a new
        // one is made under the same name.
        board_.reset();
        const std::string image = cardtest::make_fat_image("cal.img", 16, 16);
        cardtest::run("MTOOLS_SKIP_CHECK=1 mmd -i '" + image + "' ::/VESK ::/KOLT");
        for (const auto& [path, text] : files) {
            const std::string host = cardtest::scratch_dir() + "/cal_file.txt";
            cardtest::write_file(host, text);
            ASSERT_EQ(cardtest::mcopy_in(image, host, path), 0) << path;
        }
        board_ = std::make_unique<cardtest::CardBoard>(image);
        ASSERT_TRUE(board_->mount());
        i2c0_init(1);
        // The records and apfArray are globals that outlive the board, so they are reset for every
        // card. Values a test presets in them must therefore be set after this call.
        fram_apf_var_defaults();
        eeprom_apf_cfg_defaults();
        std::memset(&apfArray, 0, sizeof apfArray);
        sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
        UARTEchoSet(0); // only what the routines print
        board_->set_rtc(T0);
        // Discards what the setup printed, so that the first out() of a test starts with the
        // output of the routine under test.
        board_->output();
    }
    // Returns only the text printed since the previous call, which is why some tests call it just
    // to drop output.
    std::string out() { return board_->output(); }
    std::unique_ptr<cardtest::CardBoard> board_;
};

TEST_F(CalFiles, WavelengthFileCountsAndUnusedTermsZero) {
    struct Case {
        int lines;
        int count;
    } cases[] = {{3, 3}, {4, 4}, {5, 5}, {6, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        card({{Z_FILE, z_file(c.lines)}});
        // Preset to 9 so that a term missing from the file must be actively set to zero, not just
        // left alone.
        double z[5] = {9, 9, 9, 9, 9};
        EXPECT_EQ(LoadVeskZCoefs(z), c.count);
        EXPECT_EQ(apfArray.ZcoefsCnt, uint32_t(c.count));
        EXPECT_EQ(apfArray.ModuleNum, 1234u);
        const double want[] = {1.904e+02, 7.154e-01, -3.2e-04, 1.5e-07, -2.5e-11};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(z[i], i < c.count ? want[i] : 0.0) << i;
        const std::string text = out();
        EXPECT_EQ(text.find("moduleNumberStart == NULL\r\n"), 0u); // the first comment line
        // Both sides are booleans: the message must appear for six lines and must be absent for
        // the shorter files.
        EXPECT_EQ(text.find("LoadVeskZCoefs: ignoring additional file content: C5=9.9\r\n") !=
                      std::string::npos,
                  c.lines == 6);
        // Stored: the FRAM image holds what the loader read.
        apfVeskArrays ram = apfArray;
        // The RAM copy is wiped before the retrieve, so the count can only come back from FRAM.
        std::memset(&apfArray, 0, sizeof apfArray);
        ASSERT_EQ(fram_apfArray_retrieve(), 1);
        EXPECT_EQ(apfArray.ZcoefsCnt, ram.ZcoefsCnt);
    }
}

TEST_F(CalFiles, AWavelengthFileThatDoesNotParseLoadsNothing) {
    // The first line is good and the second has a trailing letter. C0 must not be taken either:
    // the loader changes the output array and the count only when the whole file parses.
    card({{Z_FILE, "C0=190.4\r\nC1=0.7x\r\nC2=1\r\n"}});
    double z[5] = {1, 2, 3, 4, 5};
    apfArray.ZcoefsCnt = 5;
    EXPECT_EQ(LoadVeskZCoefs(z), APF_CAL_BAD_DATA);
    EXPECT_EQ(z[0], 1.0);
    EXPECT_EQ(z[1], 2.0);
    EXPECT_EQ(apfArray.ZcoefsCnt, 5u);
    // Line numbers in this message count from 1.
    EXPECT_NE(out().find("LoadVeskZCoefs: bad data line 2: C1=0.7x"), std::string::npos);
}

TEST_F(CalFiles, MissingFilesGiveTheirTextsAndTheDefaults) {
    card({});
    apf_eeprom.sys_message_enable = 0;
    apf_init_apfArray_struct_defaults();
    // The full text fixes the order of the steps. No line mentions the extinction file: with a
    // coefficient count of 0 it is not tried, whereas three terms are enough for it in the next
    // test.
    EXPECT_EQ(out(), "Reading \\VESK\\ZCOEFDAT.CAL file\r\n"
                     "\r\nError: Can't open \\vesk\\zcoefdat.cal!\r\n"
                     "Zcoef count = 0\r\n"
                     "Error reading ZCOEFDAT.CAL, apfArray.ZcoefsCnt should be 5\r\n"
                     "\r\n  ApfArray Default Values stored in NonVolatile FRAM\r\n");
    EXPECT_EQ(apfArray.ZcoefsCnt, 0u);
    EXPECT_EQ(apfArray.EcoefsCnt, 0u);
    EXPECT_STREQ(apfArray.CalDate, "00/00/00");
    EXPECT_EQ(apfArray.SwCalTemp, -11.0);
    EXPECT_EQ(apfArray.spare[3], 3u);
    // The defaults entry is logged after the missing file, so it is the one left as the last
    // error.
    EXPECT_EQ(apf_fram.sys_last_error, APF_ERR_DEFAULTS);
    std::string log;
    board_->board().save();
    // Both entries are in the error log: the missing file (-122), then the defaults (-116).
    FIL f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(f_open(&f, APF_ERROR_LOG, FA_READ), FR_OK);
    log.resize(f_size(&f));
    UINT n = 0;
    f_read(&f, log.data(), static_cast<UINT>(log.size()), &n);
    f_close(&f);
    EXPECT_NE(log.find(", -122, Can't open \\VESK\\ZCOEFDAT.CAL\r\n"), std::string::npos);
    EXPECT_NE(log.find(", -116, ApfArray Default Values stored in NonVolatile FRAM\r\n"),
              std::string::npos);

    double k[4] = {1, 1, 1, 1};
    EXPECT_EQ(LoadKoltFetIIITCoefs(k), APF_CAL_NO_FILE);
    EXPECT_EQ(out(), "\r\n  Can't open SHHCOEFS.CAL!\r\n");
    double zeros[APF_ARRAY_ROWS], tc[5], temp = 0;
    char date[32];
    EXPECT_EQ(apf_loadVeskECoefs(nullptr, zeros, tc, &temp, date), APF_CAL_NO_FILE);
    // rfind with position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(out().rfind("LoadVeskECoefs in apfutil, f_open failed, ", 0), 0u);
}

TEST_F(CalFiles, ThreeWavelengthTermsStillReadTheExtinctionFile) {
    card({{Z_FILE, z_file(3)},
          {E_FILE, "H,12/31/19,,,,\r\nH,CalTemp,18.25,,,\r\n" + e_rows(0, 256)}});
    // Loads both files in order: first the wavelength coefficients, then the extinction rows, and
    // at the end the derived tables checked below.
    init_zcoef_ecoef_apfArray_into_fram();
    EXPECT_EQ(apfArray.ZcoefsCnt, 3u);
    EXPECT_EQ(apfArray.EcoefsCnt, 256u);
    EXPECT_EQ(apfArray.ZeissCoefs[3], 0.0);
    EXPECT_STREQ(apfArray.CalDate, "12/31/19");
    EXPECT_EQ(apfArray.SwCalTemp, 18.25);
    EXPECT_EQ(apfArray.EcoefFile[7][0], 7.5e-3);
    EXPECT_EQ(apfArray.EcoefFile[255][1], 255.25);
    EXPECT_EQ(apfArray.EcoefFile[255][2], 255.125);
    EXPECT_EQ(apfArray.ZeroData[10], 1010.0);
    EXPECT_EQ(apf_EcoefData[100][1], 100.25); // the working table follows
    // The file has no temperature coefficients, so this value comes from the firmware itself.
    EXPECT_EQ(apfArray.TcompCoefs[0], 1.1500276);
    // The wavelengths come from the polynomial, not from the file.
    EXPECT_NEAR(apfArray.LambdaData[0], 1.904e+02 + 7.154e-01 - 3.2e-04, 1e-9);
    const std::string text = out();
    EXPECT_NE(text.find("Zcoef count = 3\r\nReading VESK\\ECOEFZER.CAL file\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("EcoefsCnt = 256, stored in nonvolatile FRAM\r\n"), std::string::npos);
}

TEST_F(CalFiles, ExtinctionFileEdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        const char* date;
        double temp;
        const char* says; // a text the loader prints
    };
    // A result is the number of rows taken or a negative code. Without H lines the date becomes
    // NODATEFOUND and the temperature 20. Rows in the messages count from 0, so the short row
    // after two good ones is reported as 2. Of 263 rows, 260 fit and 3 are reported as ignored.
    const Case cases[] = {
        {"no H lines", e_rows(0, 4), 4, "NODATEFOUND", 20.0, ""},
        {"date only", "H,1/2/2024,,,,\n" + e_rows(0, 2), 2, "01/02/2024", 20.0, ""},
        {"empty", "H,1/2/24,,,,\n", APF_CAL_EMPTY, "", 0,
         "\r\n  NULL ret in Ext. Coef / Zero Data!\r\n"},
        {"four values", e_rows(0, 2) + "E,191.6,2.5e-3,2.25,2.125\r\n" + e_rows(3, 5),
         APF_CAL_BAD_DATA, "", 0,
         "\r\n  Bad data at 2 in ECoef File!\r\n,191.6,2.5e-3,2.25,2.125\r\n"},
        {"six values", "E,1,2,3,4,5,6\n", APF_CAL_BAD_DATA, "", 0,
         "  Bad data at 0 in ECoef File!"},
        {"not a number", e_rows(0, 1) + "E,1,2,x,4,5\n", APF_CAL_BAD_DATA, "", 0, "Bad data at 1"},
        {"beyond the tables", e_rows(0, 263), 260, "NODATEFOUND", 20.0,
         "  3 ECoef rows beyond row 260 ignored\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card({{E_FILE, c.text}});
        // Tables as a previous good load left them.
        for (int r = 0; r < APF_ARRAY_ROWS; ++r) apfArray.EcoefFile[r][0] = -7.0;
        double zeros[APF_ARRAY_ROWS], lambda[APF_ARRAY_ROWS], tc[5] = {}, temp = 0;
        for (double& z : zeros) z = -7.0;
        char date[32] = "";
        EXPECT_EQ(apf_loadVeskECoefs(lambda, zeros, tc, &temp, date), c.result);
        // The temperature coefficients are filled in even when the file is refused.
        EXPECT_EQ(tc[2], -0.3101349);
        const std::string text = out();
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.result < 0) { // nothing taken: never half-loaded
            EXPECT_EQ(apfArray.EcoefFile[0][0], -7.0);
            EXPECT_EQ(zeros[0], -7.0);
            continue;
        }
        EXPECT_STREQ(date, c.date);
        EXPECT_EQ(temp, c.temp);
        EXPECT_EQ(apfArray.EcoefFile[1][0], 1.5e-3);
        // The last row taken must be in its place: with 260 rows, zeros[259] is 1259.
        EXPECT_EQ(zeros[c.result - 1], 1000.0 + c.result - 1);
        // Called directly, the loader returns the wavelength column of the file, 190 + 0.8 for row
        // 1; the polynomial is not involved here.
        EXPECT_NEAR(lambda[1], 190.8, 1e-9);
        EXPECT_EQ(apfArray.ZerosCnt, uint32_t(c.result));
        // A full table has no row after the last one, so the check for a cleared row would read
        // past its end.
        if (c.result < APF_ARRAY_ROWS) {
            EXPECT_EQ(apfArray.EcoefFile[c.result][0], 0.0);
        }
    }
}

TEST_F(CalFiles, KoltCoefficientsArePlacedByTheirLabel) {
    // The digit of the label picks the place, so a file with only A3 and A0 fills places 3 and 0
    // and counts 2. Unlike in the wavelength file, a line that cannot be used is skipped and the
    // rest still counts: of the junk case only A1=2.5 remains.
    const struct {
        const char* name;
        const char* text;
        int count;
        double c[4];
    } cases[] = {
        {"all four",
         "* thermistor\r\nA0=1.1e-3\r\nA1=2.2e-4\r\nA2=3.3e-6\r\nA3=4.4e-8\r\n",
         4,
         {1.1e-3, 2.2e-4, 3.3e-6, 4.4e-8}},
        // The squared term of the Steinhart-Hart equation is often zero: it keeps its place.
        {"A2 zero", "A0=1.1e-3\nA1=2.2e-4\nA2=0.0\nA3=4.4e-8\n", 4, {1.1e-3, 2.2e-4, 0.0, 4.4e-8}},
        {"out of order", "A3=4.4e-8\nA0=1.1e-3\n", 2, {1.1e-3, 0.0, 0.0, 4.4e-8}},
        {"comments and junk", "// A0=9\nA7=1\nAx=2\nA1=zz\nA1=2.5\n", 1, {0.0, 2.5, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card({{K_FILE, c.text}});
        // Coefficients the file does not give must come back as 0, not as this 9.
        double k[4] = {9, 9, 9, 9};
        EXPECT_EQ(LoadKoltFetIIITCoefs(k), c.count);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(k[i], c.c[i]) << i;
    }
}

TEST_F(CalFiles, ProfileLogNamesClampAndHeadersAreWritten) {
    // An offload file and an error log over their limits are removed when a profile starts.
    card({{"/OFFLOAD.DAT", std::string(1001, 'o')}, {"/ERROR.LOG", std::string(2001, 'e')}});
    // The limits count thousands of bytes: 1001 bytes exceed a limit of 1, which they would not do
    // with units of 1024.
    apf_eeprom.sys_sf_limit = 1;
    apf_eeprom.sys_ef_limit = 2;
    apf_fram.profileCnt = 12345;
    apf_create_logFile_names();
    // The file name has room for four digits, so the profile count stops at 9999 and the clamped
    // value is stored as well.
    EXPECT_EQ(apf_fram.profileCnt, 9999u);
    EXPECT_STREQ(apf_eeprom.logVesk, "//VESK//PROF9999.log");
    EXPECT_STREQ(apf_eeprom.logKolt, "//KOLT//PROF9999.log");
    EXPECT_EQ(apf_fram.vesk_reset_flag, 0u);
    EXPECT_EQ(apf_fram.kolt_reset_flag, 0u);
    // Reading the record back from FRAM shows that the clamped count and the header sizes were
    // stored, not just changed in RAM.
    ASSERT_EQ(fram_apf_vars_retrieve(), 1);
    EXPECT_EQ(apf_fram.profileCnt, 9999u);
    EXPECT_GT(apf_fram.logVesk_fsize, 1000u);
    FILINFO info;
    // FAT names ignore case, so this finds the file created with the extension in lower case.
    EXPECT_EQ(f_stat("/VESK/PROF9999.LOG", &info), FR_OK);
    EXPECT_EQ(info.fsize, apf_fram.logVesk_fsize);
    EXPECT_EQ(f_stat("/KOLT/PROF9999.LOG", &info), FR_OK);
    EXPECT_EQ(info.fsize, apf_fram.logKolt_fsize);
    EXPECT_EQ(out(), ""); // nothing on the console
    EXPECT_EQ(f_stat("/OFFLOAD.DAT", &info), FR_NO_FILE);
    ASSERT_EQ(f_stat("/ERROR.LOG", &info), FR_OK);
    EXPECT_LT(info.fsize, 300u); // restarted: its own removal and the offload file's
    // The offload file's code is the last error, so its removal is logged after that of the error
    // log. In the other order its entry would have been deleted with the old log.
    EXPECT_EQ(apf_fram.sys_last_error, APF_ERR_OFFLOAD_TOO_BIG);
}

TEST_F(CalFiles, TheWavelengthTableLine) {
    std::string e = "H,1/2/24,,,,\n";
    // Every row claims 200 nm, so the rising values expected below can only come from the
    // polynomial.
    for (int r = 0; r < 256; ++r) e += "E,200,1,2,3,4\n";
    card({{Z_FILE, "C0=200\nC1=0.5\nC2=0\nC3=0\nC4=0\n"}, {E_FILE, e}});
    FIL f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(f_open(&f, "/L.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // This refused call must write nothing, since the file is later expected to begin with the
    // line of the second call.
    EXPECT_EQ(DisplayLambdaInfo(&f), 0); // nothing loaded yet
    init_zcoef_ecoef_apfArray_into_fram();
    ASSERT_EQ(apfArray.EcoefsCnt, 256u);
    EXPECT_EQ(DisplayLambdaInfo(&f), 1);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "/L.TXT", FA_READ), FR_OK);
    std::string text(f_size(&f), '\0');
    UINT n = 0;
    f_read(&f, text.data(), static_cast<UINT>(text.size()), &n);
    f_close(&f);
    // Entry k is pixel k + 1: 200 + 0.5 (k + 1); entry 256 is beyond the polynomial's table.
    EXPECT_EQ(text.substr(0, 17), "L,200.5,201.0,201");
    // One comma before each of the 257 entries, 0 to 256.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 257);
    EXPECT_EQ(text.substr(text.size() - 11), ",328.0,0.0\n");
}

TEST_F(CalFiles, CalendarAndDisplayHelpers) {
    // Days of the week count from 0 for Sunday.
    EXPECT_EQ(DayOfWeek(2000, 1, 1), 6); // Saturday
    EXPECT_EQ(DayOfWeek(2026, 1, 1), 4);
    EXPECT_EQ(DayOfWeek(2024, 2, 29), 4);
    EXPECT_EQ(DayOfWeek(2023, 12, 31), 0);
    // In a leap year 31 + 29 + 1 = 61. The century cases follow the Gregorian rule: 2000 is a leap
    // year and 1900 is not.
    EXPECT_EQ(DayOfYear(2024, 3, 1), 61);
    EXPECT_EQ(DayOfYear(2023, 3, 1), 60);
    EXPECT_EQ(DayOfYear(2023, 12, 31), 365);
    EXPECT_EQ(DayOfYear(2000, 12, 31), 366);
    EXPECT_EQ(DayOfYear(1900, 3, 1), 60);
    EXPECT_EQ(DayOfYear(1500, 3, 1), 61); // before 1583 every fourth year is a leap year
    card({});
    EXPECT_STREQ(DisplayFormattedTime(T0), "Thursday 1 01/01/2026 00:00:05");
    DisplayByteVal("reg", 0xA5);
    EXPECT_EQ(out(), "reg = 0xA5h = 10100101b\n");
}

TEST_F(CalFiles, ConsoleInputRoutines) {
    // No files are needed, but this call makes the board whose console the keys are typed on, and
    // sets the clock that QueryDateTime proposes.
    card({});
    char line[8];
    board_->type("ab\bc\r");
    EXPECT_EQ(InputLine(line, sizeof line), 1);
    EXPECT_STREQ(line, "ac");
    // The echo includes the backspace but not the final carriage return.
    EXPECT_EQ(out(), "ab\bc");
    board_->type("abcdefghij\r"); // full: the last place takes each further character
    EXPECT_EQ(InputLine(line, sizeof line), 1);
    // Eight bytes hold seven characters and the terminator. After "abcdef" the characters g, h, i
    // and j each overwrite the seventh place, so j remains.
    EXPECT_STREQ(line, "abcdefj");
    board_->type("xy\x15z\x03");
    // The control character 0x03 abandons the input: the result is 0 and the line is empty
    // whatever was typed before.
    EXPECT_EQ(InputLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "");
    out();

    char c = 0;
    board_->type("q\rb\r");
    EXPECT_EQ(QueryChar("Pick", 'A', "ABC", &c), 1);
    EXPECT_EQ(c, 'B'); // folded to the set's case, after one refused answer
    EXPECT_EQ(out(), "Pick [A]q\r\nPick [A]b");
    board_->type("\r");
    // Enter alone takes the proposed answer, here no.
    EXPECT_EQ(QueryYesNo("Store", false), 0);
    board_->type("y\r");
    EXPECT_EQ(QueryYesNo("Store", false), 1);
    out();

    long n = 42;
    // "x" is not a number, so the prompt is repeated with the old value still proposed, and only
    // 17 is stored.
    board_->type("x\r17\r");
    EXPECT_EQ(QueryNum("Period", "%ld", "%ld", &n), 1);
    EXPECT_EQ(n, 17);
    EXPECT_EQ(out(), "Period [42] ? x\r\nPeriod [42] ? 17");
    float f = 1.5f;
    board_->type("\r");
    EXPECT_EQ(QueryFloat("Gain", "%.2f", "%f", &f), 1);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(out(), "Gain [1.50] ? ");

    struct tm t {};
    board_->type("3/4/2027 05:06:07\r");
    // With 1 the current clock is proposed, although t is all zero; with 0, as in the second call,
    // the proposal comes from t.
    EXPECT_EQ(QueryDateTime("Clock", 1, &t), 1);
    EXPECT_EQ(out(), "Clock [01/01/2026 00:00:05] ? 3/4/2027 05:06:07");
    // struct tm counts months from 0 and years from 1900, so March 2027 is 2 and 127.
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 4);
    EXPECT_EQ(t.tm_year, 127);
    EXPECT_EQ(t.tm_sec, 7);
    board_->type("\r");
    EXPECT_EQ(QueryDateTime("Clock", 0, &t), 1);
    EXPECT_EQ(t.tm_year, 127); // the proposal taken
    EXPECT_EQ(out(), "Clock [03/04/2027 05:06:07] ? ");

    // Nobody types: the 30 s limit.
    EXPECT_EQ(InputLine(line, sizeof line), 0);
    EXPECT_EQ(out(), "\r\nInput Timeout!\r\n");
    board_->type("zz");
    EXPECT_FALSE(kbflush());
}

} // namespace
