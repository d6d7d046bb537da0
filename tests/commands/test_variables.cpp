// The variable table through the console: every variable read and refused the way a host meets it,
// the verify functions, the switch companions, arrays, strings at their field limits and the
// host acknowledgement of "rtc".
#include <cstdio>
#include <string>

#include "cmd/vtable.h"
#include "command_fixture.h"

#if !defined(VELSO_BOARD_DRALO3)
namespace cmdtest {
namespace {

enum class Kind { Int, UInt, Float, Array, Text };
struct Var {
    const char* name;
    Kind kind;
    long long lo, hi; // integers: limits; arrays: element count; strings: longest accepted value
};

// The documented variables (strings: their field size - 1, so the terminator stays in the field).
const Var VARS[] = {
    {"aligned", Kind::Int, 0, 1},
    {"biasneg", Kind::Int, 0, 1},
    {"biaspos", Kind::Int, 0, 1},
    {"cal_date_pt", Kind::Text, 0, 11},
    {"cal_date_k0", Kind::Text, 0, 11},
    {"curr_sample", Kind::Int, 0, 0},
    {"koltcalfile", Kind::Text, 0, 47},
    {"filename", Kind::Text, 0, 12},
    {"ib", Kind::Int, 0, 1},
    {"ik", Kind::Int, 0, 1},
    {"isfet_sn", Kind::Text, 0, 11},
    {"ise_sn", Kind::Text, 0, 11},
    {"k0_hcl", Kind::Float, 0, 0},
    {"k0_sw", Kind::Float, 0, 0},
    {"k0_stdsw", Kind::Float, 0, 0},
    {"k2", Kind::Array, 0, 4},
    {"fp", Kind::Array, 0, 10},
    {"logsamples", Kind::Int, 0, 1},
    {"period", Kind::Int, 0, 3600},
    {"rtc", Kind::UInt, 1727464426LL, 4000000000LL},
    {"sampnum", Kind::Int, 0, 1},
    {"sensor_sn", Kind::Text, 0, 11},
    {"tempc", Kind::Int, 0, 1},
    {"timestamp", Kind::Int, 0, 2},
    {"vbat", Kind::Int, 0, 1},
#if defined(VELSO_BOARD_LUMBO)
    {"velburst", Kind::Int, 0, 120},
    {"velocimeter", Kind::Int, 0, 1},
#endif
    {"vk_std", Kind::Int, 0, 1},
    {"vk", Kind::Int, 0, 1},
    {"vrse_std", Kind::Int, 0, 1},
    {"vrse", Kind::Int, 0, 1},
    {"vrsi_std", Kind::Int, 0, 1},
    {"vrsi", Kind::Int, 0, 1},
    {"vtherm_std", Kind::Int, 0, 1},
    {"vtherm", Kind::Int, 0, 1},
};

std::string float_limits() {
    char text[128];
    std::snprintf(text, sizeof text, "[%.1f,%.1f]", double(-1.0e24f), double(1.0e24f));
    return text;
}

struct BadInput {
    std::string line, expected;
};

// Every way a value can be wrong for one variable, with the one NAK line each must give.
std::vector<BadInput> bad_inputs(const Var& v) {
    const std::string n = v.name;
    std::vector<BadInput> out;
    out.push_back({"set " + n + "=", "NAK," + n + ",FormatErr\r\n"});
    switch (v.kind) {
    case Kind::Int:
    case Kind::UInt: {
        const std::string lim = "[" + std::to_string(v.lo) + "," + std::to_string(v.hi) + "]";
        const std::string above = std::to_string(v.hi + 1);
        out.push_back({"set " + n + " 12x", "NAK," + n + ",ConvertErr: 12x\r\n"});
        out.push_back({"set " + n + " 99999999999", "NAK," + n + ",OverflowErr: 99999999999\r\n"});
        out.push_back(
            {"set " + n + " " + above, "NAK," + n + ",RangeErr " + lim + ": " + above + "\r\n"});
        const std::string below = std::to_string(v.lo - 1);
        out.push_back(
            {"set " + n + " " + below, "NAK," + n + ",RangeErr " + lim + ": " + below + "\r\n"});
        break;
    }
    case Kind::Float:
        out.push_back({"set " + n + " abc", "NAK," + n + ",ConvertErr: abc\r\n"});
        out.push_back({"set " + n + " 1e99", "NAK," + n + ",OverflowErr: 1e99\r\n"});
        out.push_back(
            {"set " + n + " 2e24", "NAK," + n + ",RangeErr " + float_limits() + ": 2e24\r\n"});
        out.push_back(
            {"set " + n + " nan", "NAK," + n + ",RangeErr " + float_limits() + ": nan\r\n"});
        break;
    case Kind::Array: {
        const std::string last = std::to_string(v.hi - 1);
        out.push_back({"set " + n + "[1]=", "NAK," + n + ",FormatErr\r\n"});
        out.push_back({"set " + n + "[1]=abc", "NAK," + n + ",ConvertErr: abc\r\n"});
        out.push_back({"set " + n + "[1]=1e99", "NAK," + n + ",OverflowErr: 1e99\r\n"});
        out.push_back(
            {"set " + n + "[1]=-2e24", "NAK," + n + ",RangeErr " + float_limits() + ": -2e24\r\n"});
        out.push_back({"set " + n + "[" + std::to_string(v.hi) + "]=1",
                       "Array index out of bounds [0-" + last + "] " + std::to_string(v.hi) +
                           " is invalid!\r\n"});
        out.push_back({"set " + n + "[-1]=1",
                       "Array index out of bounds [0-" + last + "] -1 is invalid!\r\n"});
        break;
    }
    case Kind::Text: {
        const std::string overlong(size_t(v.hi + 1), 'q');
        out.push_back({"set " + n + " " + overlong,
                       "NAK," + n + ",String exceeds max length [" + std::to_string(v.hi + 1) +
                           " > " + std::to_string(v.hi) + "]: " + overlong + "\r\n"});
        // A control character would reach the data file's header and the calibration export.
        out.push_back(
            {"set " + n + " ab\x1b[2j", "NAK," + n + ",Invalid: control character at 2\r\n"});
        break;
    }
    }
    return out;
}

TEST_F(CommandBoard, TheTableHoldsExactlyTheDocumentedVariables) {
    size_t n = 0;
    for (const tVarEntry* e = varTable; e->type != eNone; ++e, ++n) {
        ASSERT_LT(n, std::size(VARS));
        EXPECT_STREQ(e->symbol, VARS[n].name);
    }
    EXPECT_EQ(n, std::size(VARS));
}

TEST_F(CommandBoard, EveryBadValueOfEveryVariableGetsItsNakAndChangesNothing) {
    const systemData ram_before = sys_data;
    const systemSamplingData samp_before = sys_samp;
    const uint32_t rtc_before = tempUInt;
    const systemData stored_before = eeprom_sys_data();
    for (const Var& v : VARS) {
        for (const BadInput& b : bad_inputs(v)) {
            EXPECT_EQ(reply(b.line), b.expected) << b.line;
            EXPECT_TRUE(same_bytes(sys_data, ram_before)) << b.line;
            EXPECT_TRUE(same_bytes(sys_samp, samp_before)) << b.line;
            EXPECT_EQ(tempUInt, rtc_before) << b.line;
            EXPECT_TRUE(same_bytes(eeprom_sys_data(), stored_before)) << b.line;
        }
    }
}

TEST_F(CommandBoard, ABareAssignmentThatFailsNamesTheCommandAndEndsWithNak) {
    EXPECT_EQ(reply("period=3601"),
              "NAK,period,RangeErr [0,3600]: 3601\r\nCommand period Failed to perform.\r\nNAK\r\n");
    EXPECT_EQ(reply("period=60s"),
              "NAK,period,ConvertErr: 60s\r\nCommand period Failed to perform.\r\nNAK\r\n");
    EXPECT_EQ(reply("nosuchvar=1"), "Command not found? nosuchvar=1\r\nNAK\r\n");
}

TEST_F(CommandBoard, PeriodMustDivideTheHourOnlyWhenAligned) {
    EXPECT_EQ(reply("period 7"), "period=7");
    EXPECT_EQ(sys_data.sampling_period, 7u);
    EXPECT_EQ(reply("aligned=1"), "aligned=1");
    EXPECT_EQ(reply("period=60"), "period=60");
    EXPECT_EQ(sys_data.sampling_period, 60u);
    EXPECT_EQ(
        reply("period 7"),
        "\r\nsample period 7 is not aligned with hour [514] - must evenly divide into hour \r\n"
        "VerifyFn failed!\r\nCommand period Failed to perform.\r\nNAK\r\n");
    EXPECT_EQ(sys_data.sampling_period, 60u);
    EXPECT_EQ(eeprom_sys_data().sampling_period, 60u);
    EXPECT_EQ(reply("set period 0"), "period=0confirmed modified period\r\n");
    // An accepted period is stored at once, like the other settings; a refused one never.
    EXPECT_EQ(eeprom_sys_data().sampling_period, 0u);
    EXPECT_EQ(eeprom_sys_data().sample_aligned, 1u);
}

TEST_F(CommandBoard, HelpOnAVariableSaysWhatItDoesAndWhatIsKept) {
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"help period",
         "period: I32 Range:[0, 3600]\r\n"
         " Seconds between the samples of a deployment (0: polled, samples on ts only).\r\n"
         " Stored in EEPROM when set: kept through sleep, power loss and battery changes.\r\n"},
        {"help logsamples",
         "logsamples: Int8 Range:[0, 1]\r\n"
         " 1: every sample line of a deployment is also appended to the data file, and gdata "
         "fetches the lines not fetched yet. 0: the file gets the headers only.\r\n"
         " Stored in EEPROM when set: kept through sleep, power loss and battery changes.\r\n"},
        {"help sensor_sn",
         "sensor_sn: Str MaxLen:11\r\n"
         " Stored in EEPROM when set: kept through sleep, power loss and battery changes.\r\n"},
        {"help curr_sample", "curr_sample: I32 Range:[0, 0]\r\n"
                             " Only 0 is accepted: restarts the sample numbers.\r\n"
                             " Not stored when set: kept from the next sleep on (FRAM).\r\n"},
        {"help rtc", "rtc: U32 Range:[1727464426, 4000000000]\r\n"
                     " A scratch value the host acknowledges with ACK; nothing uses it.\r\n"
                     " Not stored: lost at the next sleep.\r\n"},
        // A command keeps its own help, even where a variable's name begins with it.
        {"help timestamp", "time[?h*] \r\n\r\n  Set:  time MM/DD/YY HH:MM:SS\r\n"},
        {"help nosuchthing", "\r\n"},
    };
    for (const auto& c : cases) {
        const std::string out = reply(c.line);
        EXPECT_EQ(out.substr(0, std::string(c.reply).size()), c.reply) << c.line;
    }
}

TEST_F(CommandBoard, SwitchesStoreAndADeviationColumnBringsItsValueColumn) {
    EXPECT_EQ(reply("vtherm=0"), "vtherm=0");
    EXPECT_EQ(reply("tempc=0"), "tempc=0");
    EXPECT_EQ(sys_data.data_cfg[CFG_VTHERM], 0);
    EXPECT_EQ(reply("tempc=1"), "tempc=1");
    EXPECT_EQ(sys_data.data_cfg[CFG_TEMPC], 1);
    EXPECT_EQ(sys_data.data_cfg[CFG_VTHERM], 1);
    EXPECT_EQ(reply("tempc=0"), "tempc=0");
    EXPECT_EQ(sys_data.data_cfg[CFG_VTHERM], 1);
    EXPECT_EQ(eeprom_sys_data().data_cfg[CFG_TEMPC], 0);
    EXPECT_EQ(reply("set timestamp 2"), "timestamp=2confirmed modified timestamp\r\n");
    EXPECT_EQ(eeprom_sys_data().data_cfg[CFG_TIMESTAMP], 2);
}

TEST_F(CommandBoard, ArraysAreSetByElementAndReadWholeOrByIndex) {
    EXPECT_EQ(reply("k2[2]=1.5"), "k2[2]=1.50000");
    EXPECT_EQ(reply("set fp[9]=2500"), "fp[9]=2500.00000confirmed modified fp\r\n");
    EXPECT_FLOAT_EQ(eeprom_sys_data().K2_Cal[2], 1.5f);
    EXPECT_EQ(reply("get k2[2]"), "k2[2]=1.50000\r\n");
    EXPECT_EQ(reply("get fp[9]"), "fp[9]=2.500e+03\r\n");
    EXPECT_EQ(reply("get k2[4]"), "Index 4 is out of bounds for k2 [0-4]!\r\n");
    EXPECT_EQ(reply("get k2"),
              "\r\n            [0]=0.00000,  [1]=0.00000,  [2]=1.50000,  [3]=0.00000,  \r\n");
}

TEST_F(CommandBoard, StringsAreLowerCaseAndFillTheirFieldButNeverTheNext) {
    EXPECT_EQ(reply("sensor_sn=AB12"), "sensor_sn=ab12");
    EXPECT_STREQ(eeprom_sys_data().sensor_SN, "ab12");
    const systemData before = sys_data;
    const std::string longest(11, 's');
    EXPECT_EQ(reply("sensor_sn=" + longest), "sensor_sn=" + longest);
    EXPECT_EQ(std::string(sys_data.sensor_SN), longest);
    EXPECT_EQ(std::memcmp(sys_data.isfet_SN, before.isfet_SN, sizeof before.isfet_SN), 0);
    const std::string file(47, 'k');
    EXPECT_EQ(reply("koltcalfile=" + file), "koltcalfile=" + file);
    EXPECT_EQ(std::memcmp(eeprom_sys_data().firmware_version, before.firmware_version,
                          sizeof before.firmware_version),
              0);
}

TEST_F(CommandBoard, FileNamesAreCheckedAndTheirExtensionCut) {
    EXPECT_EQ(reply("filename=data1.txt"),
              "VerifyFn failed!\r\nCommand filename Failed to perform.\r\nNAK\r\n");
    // An extension the card cannot hold in a name would leave a deployment without its file.
    for (const char* bad :
         {"filename=data.t*t", "filename=data.a/b", "filename=data.x:y", "filename=data.\xc3\xa9"})
        EXPECT_EQ(reply(bad), "VerifyFn failed!\r\nCommand filename Failed to perform.\r\nNAK\r\n")
            << bad;
    EXPECT_EQ(reply("filename=data.text"), "filename=data.tex");
    EXPECT_STREQ(eeprom_sys_data().fileName, "data.tex");
    EXPECT_EQ(reply("getfil"), "data.tex\r\n");
    EXPECT_EQ(reply("get filename"), "Valid\r\nfilename=data.tex\r\n");
}

TEST_F(CommandBoard, TheSampleCounterCanOnlyBeReset) {
    sys_samp.current_sample = 42;
    EXPECT_EQ(
        reply("curr_sample=5"),
        "NAK,curr_sample,RangeErr [0,0]: 5\r\nCommand curr_sample Failed to perform.\r\nNAK\r\n");
    EXPECT_EQ(sys_samp.current_sample, 42u);
    EXPECT_EQ(reply("curr_sample=0"), "curr_sample=0");
    EXPECT_EQ(sys_samp.current_sample, 0u);
}

TEST_F(CommandBoard, RtcIsKeptOnlyWhenTheHostAcknowledgesWithin3Seconds) {
    // No answer: refused after the 3 s window, nothing kept.
    board_->console().send("set rtc 1727464426\r");
    ASSERT_TRUE(board_->run_until_output("ACK,rtc,1727464426\r\n", 1 * S));
    const uint64_t asked = board_->now_ns();
    ASSERT_TRUE(board_->run_until_output("NAK,rtc,ACK Failure\r\n", 5 * S));
    EXPECT_GE(board_->now_ns() - asked, 3 * S - 5 * MS); // the window opens as the line is queued
    EXPECT_LT(board_->now_ns() - asked, 3 * S + 100 * MS);
    board_->console().take_output();
    EXPECT_EQ(tempUInt, 0u);

    // A wrong letter fails at once.
    board_->console().send("set rtc 1727464427\r");
    ASSERT_TRUE(board_->run_until_output("ACK,rtc,1727464427\r\n", 1 * S));
    board_->console().send("AX");
    ASSERT_TRUE(board_->run_until_output("NAK,rtc,ACK Failure\r\n", 100 * MS));
    board_->console().take_output();

    // Each letter restarts the window: 2 s between letters still succeeds.
    board_->console().send("set rtc 1800000000\r");
    ASSERT_TRUE(board_->run_until_output("ACK,rtc,1800000000\r\n", 1 * S));
    for (const char* letter : {"A", "C", "K"}) {
        board_->run_for(2 * S);
        board_->console().send(letter);
    }
    ASSERT_TRUE(board_->run_until_output("confirmed modified rtc\r\n", 1 * S))
        << board_->console().output();
    EXPECT_EQ(board_->console().take_output(), "ACK,rtc,1800000000\r\nconfirmed modified rtc\r\n");
    EXPECT_EQ(tempUInt, 1800000000u);
}

TEST_F(CommandBoard, VarListsEveryVariableWithTypeAndLimits) {
    const std::string out = reply("var");
    EXPECT_NE(out.find("     aligned=0         Int8 Range:[0, 1]\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" cal_date_pt=           Str MaxLen:11\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("         rtc=0          U32 Range:[1727464426, 4000000000]\r\n"),
              std::string::npos);
    EXPECT_NE(
        out.find(
            "          k2   FltA Range:[-1.00000e+24, 1.00000e+24]\r\n            [0]=0.00000,  "),
        std::string::npos);
    EXPECT_NE(out.find("Valid\r\n      period=0          I32 Range:[0, 3600]\r\n"),
              std::string::npos);
    for (const Var& v : VARS)
        EXPECT_NE(out.find(std::string(v.name) + (v.kind == Kind::Array ? "  " : "=")),
                  std::string::npos)
            << v.name;
}

TEST_F(CommandBoard, GetAndSetNameUnknownVariables) {
    EXPECT_EQ(reply("get nothing"), "Var nothing not found!\r\n");
    EXPECT_EQ(reply("set nothing 1"), "Var nothing not found!\r\n");
    EXPECT_EQ(reply("set"), "Var not found!\r\n");
}

} // namespace
} // namespace cmdtest
#endif
