// "gc" and "ec": the one-line dump and the cal file, and their rows in the command table.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/cmd_line.h"
#include "config/calibration.h"
#include "config_fixture.h"

namespace cfgtest {
namespace {

// Compares the two calibration printouts with text built independently from the values in
// sys_data, then runs command lines through the command table. The fixture fills the record after
// the board is up, and the tests print by calling the functions directly or through parse_rx0_buf.
// The one-line dump shows all ten fP values, while the cal file has only the first seven.
class CalPrinters : public ConfigBoard {
protected:
    // The base goes first because bringing up the board puts the records at factory values, which
    // would overwrite the ones set here.
    void SetUp() override {
        ConfigBoard::SetUp();
        systemData& d = sys_data;
        std::strcpy(d.sensor_SN, "S-123");
        std::strcpy(d.isfet_SN, "I-45");
        std::strcpy(d.ise_SN, "E-6");
        std::strcpy(d.PT_Cal_date, "2024-05-06");
        std::strcpy(d.k0_Cal_date, "2024-07-08");
        std::strcpy(d.service_date, "2025-01-02");
        std::strcpy(d.cal_filename, "pH_0042.cal");
        for (int i = 0; i < 4; ++i) d.K2_Cal[i] = -0.001f * float(i + 1);
        for (int i = 0; i < 10; ++i) d.fP_Cal[i] = 1.5f * float(i) - 3.0f;
        d.k0_HCL = -1.25f;
        d.k0_SW = -1.5e-3f;
        d.k0std_SW = 123456.0f;
    }

    // Formats as the printers do, with six decimals and an exponent: -1.25 becomes
    // "-1.250000e+00".
    static std::string e(float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%e", double(v));
        return buf;
    }
};

TEST_F(CalPrinters, GcIsOneTabSeparatedLine) {
    const systemData& d = sys_data;
    // Built up in the order of the dump, with tabs between the fields and a line end only after
    // the last.
    std::string expect = "S-123\tI-45\tE-6\t2024-05-06\t";
    for (float v : d.K2_Cal) expect += e(v) + "\t";
    for (float v : d.fP_Cal) expect += e(v) + "\t"; // all ten
    expect += "2024-07-08\t" + e(d.k0_HCL) + "\t" + e(d.k0_SW) + "\t" + e(d.k0std_SW) + "\t" +
              "2025-01-02\r\n";
    EXPECT_EQ(answer("", [] { get_pH_sensor_cal_coeff(); }), expect);
}

TEST_F(CalPrinters, EcPrintsTheTwentyCalFileLines) {
    const systemData& d = sys_data;
    std::vector<std::string> lines = {"Sensor_SN,S-123", "ISFET_SN,I-45", "ISE_SN,E-6",
                                      "PT_Cal_date,2024-05-06"};
    for (int i = 0; i < 4; ++i) lines.push_back("k2_C" + std::to_string(i) + "," + e(d.K2_Cal[i]));
    // Stops at fP_6; entries 7 to 9 have no line in the cal file.
    for (int i = 0; i < 7; ++i) lines.push_back("fP_" + std::to_string(i) + "," + e(d.fP_Cal[i]));
    lines.push_back("k0_Cal_date,2024-07-08");
    lines.push_back("k0_HCl," + e(d.k0_HCL));
    lines.push_back("k0_SW," + e(d.k0_SW));
    lines.push_back("k0std_SW," + e(d.k0std_SW));
    lines.push_back("service_date,2025-01-02");
    // Checks the expected list itself: 4 texts, 4 k2, 7 fP, the k0 date, 3 k0 numbers and the
    // service date make 20.
    ASSERT_EQ(lines.size(), 20u);
    std::string expect = "\r\nCal filename: pH_0042.cal\r\n\r\n";
    for (const std::string& l : lines) expect += l + "\r\n";
    expect += "\r\n";
    EXPECT_EQ(answer("", [] { export_pH_sensor_cal_coeff(); }), expect);
}

TEST_F(CalPrinters, FullLengthTextsStayInsideTheirFields) {
    // Unterminated fields (as an erased EEPROM gives): printed to their size, no further.
    std::memset(sys_data.sensor_SN, 'A', sizeof sys_data.sensor_SN);
    std::memset(sys_data.isfet_SN, 'B', sizeof sys_data.isfet_SN);
    std::memset(sys_data.cal_filename, 'C', sizeof sys_data.cal_filename);
    const std::string ec = answer("", [] { export_pH_sensor_cal_coeff(); });
    // The line end right behind the run of C shows that printing stopped at the field size of 48
    // and did not run into the next field.
    EXPECT_NE(ec.find("Cal filename: " + std::string(48, 'C') + "\r\n"), std::string::npos);
    EXPECT_NE(ec.find("Sensor_SN," + std::string(12, 'A') + "\r\n"), std::string::npos);
    const std::string gc = answer("", [] { get_pH_sensor_cal_coeff(); });
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // line begins.
    EXPECT_EQ(gc.rfind(std::string(12, 'A') + "\t" + std::string(12, 'B') + "\t", 0), 0u);
}

TEST_F(CalPrinters, CommandTableRows) {
    struct Case {
        const char* line;
        // What parse_rx0_buf returns for the line, checked along with the output so that a row
        // reaching the wrong function is noticed.
        int code;
        const char* keys;
        const char* printed;
    } cases[] = {
        {"gc", 6, "", "S-123\tI-45\t"},
        {"ec", 7, "", "Sensor_SN,S-123\r\n"},
        {"pump", 187, "\r\r", "Enter Pump Sequence Type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int code = 0;
        // Puts the command straight into the receive buffer, as if it had been typed; only the
        // answers to its questions go through the console.
        std::strcpy(rx0.buf, c.line);
        // answer() hands back just the printed text, so the return code leaves the lambda through
        // the captured reference.
        const std::string out = answer(c.keys, [&] { code = parse_rx0_buf(); });
        EXPECT_EQ(code, c.code);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
}

} // namespace
} // namespace cfgtest
