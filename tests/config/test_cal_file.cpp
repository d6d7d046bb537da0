// The cal file read back (what "ec" prints, hand-made files, broken files), its import over YMODEM
// from a scripted sender, and the calibration dialogue of the configuration menu.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config/calibration.h"
#include "config_fixture.h"
#include "state/eeprom_store.h"
#include "tests/ymodem/ymodem_peer.h"

namespace cfgtest {
namespace {

// Checks how calibration values get into sys_data by three routes: cal text parsed from memory,
// the same text received over YMODEM, and answers typed into the dialogue. The usual round trip
// sets known values, prints them as one line, clears them, reads a file back and compares the two
// printed lines. Tests of refused input compare the whole record byte for byte instead. The routes
// share the global sys_data, so a snapshot has to be taken before the record is cleared or the
// tested code runs.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The values "gc" prints, in its order; texts as they are, numbers converted.
struct GcLine {
    std::vector<std::string> texts;
    std::vector<double> numbers;
};
// Sorts the fields by position alone. The line has 23: indexes 0 to 3 are texts, 4 to 7 the K2
// values, 8 to 17 the ten fP values, 18 the k0 date, 19 to 21 the k0 numbers and 22 the service
// date. A field added to the printed line shifts these indexes.
GcLine split_gc(const std::string& line) {
    GcLine g;
    // Cutting at the line end keeps the carriage return out of the last text, which would
    // otherwise spoil the comparison of service dates.
    std::istringstream fields(line.substr(0, line.find("\r\n")));
    std::string f;
    int i = 0;
    while (std::getline(fields, f, '\t')) {
        const bool text = i < 4 || i == 18 || i == 22;
        if (text)
            g.texts.push_back(f);
        else
            g.numbers.push_back(std::strtod(f.c_str(), nullptr));
        ++i;
    }
    return g;
}

// The tolerance scales with the value in `a`, so a zero there demands an exact zero in `b`. That
// applies to fP_Cal[2], which is 1.5 * 2 - 3 = 0. A NaN on either side fails, because the
// comparison is then false.
void expect_same_within(const GcLine& a, const GcLine& b, double relative) {
    EXPECT_EQ(a.texts, b.texts);
    // Has to be an ASSERT: it leaves the helper before the loop can index past the end of a
    // shorter list.
    ASSERT_EQ(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < a.numbers.size(); ++i)
        EXPECT_LE(std::fabs(a.numbers[i] - b.numbers[i]), relative * std::fabs(a.numbers[i]))
            << "value " << i << ": " << a.numbers[i] << " vs " << b.numbers[i];
}

// A cal file with the values of `CalFile::set_distinct_values`, lines ended by `eol`.
std::string cal_text(const std::string& eol, const std::vector<std::string>& replace = {}) {
    // The order matters: the parser expects these keys in this sequence, and `replace` addresses
    // them by index.
    std::vector<std::string> lines = {
        "Sensor_SN,S-123",        "ISFET_SN,I-45",          "ISE_SN,E-6",
        "PT_Cal_date,2024-05-06", "k2_C0,-1.000000e-03",    "k2_C1,-2.000000e-03",
        "k2_C2,-3.000000e-03",    "k2_C3,-4.000000e-03",    "fP_0,-3.000000e+00",
        "fP_1,-1.500000e+00",     "fP_2,0.000000e+00",      "fP_3,1.500000e+00",
        "fP_4,3.000000e+00",      "fP_5,4.500000e+00",      "fP_6,6.000000e+00",
        "k0_Cal_date,2024-07-08", "k0_HCl,-1.250000e+00",   "k0_SW,-1.500000e-03",
        "k0std_SW,1.234560e+05",  "service_date,2025-01-02"};
    for (size_t i = 0; i + 1 < replace.size(); i += 2)
        lines[std::stoul(replace[i])] = replace[i + 1];
    std::string text;
    for (const std::string& l : lines) text += l + eol;
    return text;
}

class CalFile : public ConfigBoard {
protected:
    // Gives neighbouring fields different values, so that a value landing in the wrong field
    // changes the printed line. These are the values cal_text writes out, and both have to be
    // changed together.
    void set_distinct_values() {
        systemData& d = sys_data;
        std::strcpy(d.sensor_SN, "S-123");
        std::strcpy(d.isfet_SN, "I-45");
        std::strcpy(d.ise_SN, "E-6");
        std::strcpy(d.PT_Cal_date, "2024-05-06");
        std::strcpy(d.k0_Cal_date, "2024-07-08");
        std::strcpy(d.service_date, "2025-01-02");
        std::strcpy(d.cal_filename, "pH_0042.cal");
        for (int i = 0; i < 4; ++i) d.K2_Cal[i] = -0.001f * float(i + 1);
        // Runs from -3.0 in steps of 1.5 up to 10.5. A cal file carries only the first seven, -3.0
        // to 6.0.
        for (int i = 0; i < 10; ++i) d.fP_Cal[i] = 1.5f * float(i) - 3.0f;
        d.k0_HCL = -1.25f;
        d.k0_SW = -1.5e-3f;
        d.k0std_SW = 123456.0f;
    }
    // Clears every value a cal file sets (fP_Cal[7] to [9] are not in it).
    static void clear_values() {
        systemData& d = sys_data;
        // The loop sees plain pointers, so sizeof would give the pointer size; the field length 12
        // is therefore written out.
        for (char* t :
             {d.sensor_SN, d.isfet_SN, d.ise_SN, d.PT_Cal_date, d.k0_Cal_date, d.service_date})
            std::memset(t, 0, 12);
        std::memset(d.K2_Cal, 0, sizeof d.K2_Cal);
        // Entries 7 to 9 must survive: the one-line dump prints all ten, and a parsed file could
        // not bring these three back.
        std::memset(d.fP_Cal, 0, 7 * sizeof d.fP_Cal[0]);
        d.k0_HCL = d.k0_SW = d.k0std_SW = 0.0f;
    }
    std::string gc() {
        return answer("", [] { get_pH_sensor_cal_coeff(); });
    }
};

// The export has to be readable by the import. It is tried once as captured and once starting
// after the title, as someone copying from a terminal might select it.
TEST_F(CalFile, WhatEcPrintsReadsBackToTheSameValues) {
    set_distinct_values();
    const std::string before = gc();
    const std::string ec = answer("", [] { export_pH_sensor_cal_coeff(); });
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the whole output of ec" : "without its first two lines");
        // "ec" begins with a line end and the title line.
        const std::string text = whole ? ec : ec.substr(ec.find("\r\n", 2) + 2);
        // Without this the old values would still be in place and a parser that stored nothing
        // would pass.
        clear_values();
        const CalParse p = parse_cal_packet(text.data(), text.size());
        EXPECT_EQ(p.line, 0) << p.name;
        // The export prints seven significant digits, so a value can move by up to about 5e-7 of
        // itself on the way through text; 1e-6 leaves room for that.
        expect_same_within(split_gc(gc()), split_gc(before), 1e-6);
    }
}

TEST_F(CalFile, TextsKeepTheirStartAndEitherLineEndIsRead) {
    for (const char* eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        // Filling the field with Z makes leftovers visible: a short text stored without zeroing
        // the rest would leave Z characters behind the serial number.
        std::memset(sys_data.sensor_SN, 'Z', sizeof sys_data.sensor_SN);
        // Covers several tolerances at once: blank lines in front, a key in lower case, a date
        // with a time behind it, spaces around a value, and trailing 0x1A bytes such as YMODEM
        // uses to fill its last block.
        const std::string file =
            "\n  \n" +
            cal_text(eol, {"0", "Sensor_SN,123456789", "3", "pt_cal_date,2024-05-06T10:00", "19",
                           "service_date,  2025-01-02  "}) +
            std::string(40, '\x1A');
        const CalParse p = parse_cal_packet(file.data(), file.size());
        ASSERT_EQ(p.line, 0) << p.name;
        // A serial number of 9 characters is taken as its first 7, the rest of the field zero.
        EXPECT_EQ(std::string(sys_data.sensor_SN, 12), std::string("1234567\0\0\0\0\0", 12));
        EXPECT_EQ(text(sys_data.PT_Cal_date), "2024-05-06");
        EXPECT_EQ(text(sys_data.service_date), "2025-01-02");
        EXPECT_FLOAT_EQ(sys_data.k0std_SW, 123456.0f);
    }
}

// A parse either takes the whole file or leaves the record alone, and it reports the first line
// that did not fit together with the key expected there.
TEST_F(CalFile, AMissingOrMalformedLineChangesNothingAndIsNamed) {
    set_distinct_values();
    sys_data.k0_HCL = 7.0f;
    const systemData before = sys_data;
    struct Case {
        std::string text;
        // Counted from 1 with blank lines included. When the text ends too soon it is the number
        // the next line would have had: 1 for an empty text, 20 when only service_date is absent.
        int line;
        // The key the parser was waiting for, not the one it found: "fP_X,1.0" is reported as
        // fP_0. Numbers have to be finite as floats, so 1e39 is refused along with nan and inf,
        // since a float ends near 3.4e38.
        const char* name;
    } cases[] = {
        {"", 1, "Sensor_SN"},
        {cal_text("\r\n").substr(0, cal_text("\r\n").find("service_date")), 20, "service_date"},
        {cal_text("\r\n", {"6", ""}), 8, "k2_C2"}, // k2_C2 left out: line 8 holds k2_C3
        {cal_text("\r\n", {"4", "k2_C0,abc"}), 5, "k2_C0"},
        {cal_text("\r\n", {"4", "k2_C0,-1.0e-03x"}), 5, "k2_C0"},
        {cal_text("\r\n", {"8", "fP_0,nan"}), 9, "fP_0"},
        {cal_text("\r\n", {"8", "fP_0,inf"}), 9, "fP_0"},
        {cal_text("\r\n", {"8", "fP_0,1e39"}), 9, "fP_0"},
        {cal_text("\r\n", {"8", "fP_0,"}), 9, "fP_0"},
        {cal_text("\r\n", {"8", "fP_0 1.0"}), 9, "fP_0"},
        {cal_text("\r\n", {"8", "fP_X,1.0"}), 9, "fP_0"},
        // Cut at 32 characters the number would read 1.0: refused.
        {cal_text("\r\n", {"8", "fP_0,1.000000000000000000000000e+02"}), 9, "fP_0"},
        {cal_text("\r\n", {"16", "k0_HCl,1.0\x1A"}), 18, "k0_SW"}, // the fill byte ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CalParse p = parse_cal_packet(c.text.data(), c.text.size());
        EXPECT_EQ(p.line, c.line);
        EXPECT_STREQ(p.name, c.name);
        // Comparing the whole record also catches a change in a field that the cal file does not
        // name.
        EXPECT_EQ(std::memcmp(&before, &sys_data, sizeof before), 0);
    }
    // A null pointer counts as empty text whatever size comes with it, and must not be read.
    EXPECT_EQ(parse_cal_packet(nullptr, 100).line, 1);
}

// ---- the import over YMODEM ----

class CalImport : public CalFile {
protected:
    // Runs the import with `file` sent by the scripted peer once the board asks for it.
    std::string import(const ymtest::YmodemPeer::File& f) {
        // The peer is armed before the dialogue starts because answer() returns only when the
        // dialogue is over. It stays quiet until the board prints the end of its instructions, so
        // the "y" reaches the question and the file reaches the receiver.
        ymtest::YmodemPeer peer(board().console());
        peer.start_after("Send *.cal file\r\n");
        peer.send({f});
        return answer("y\r", [] { import_ymodem_cal_coeff(); });
    }
    // Builds the header fields YMODEM puts behind the name: length in decimal, modification time 0
    // and file mode. Data of 402 bytes gives "402 0 100644".
    static ymtest::YmodemPeer::File file(const std::string& name, const std::string& data) {
        return {ymtest::header(name, std::to_string(data.size()) + " 0 100644"), data};
    }
};

// The upper-case name shows that the .cal ending is matched without regard to case, while the name
// itself is kept as sent.
TEST_F(CalImport, TakesACalFileAndNamesIt) {
    set_distinct_values();
    const std::string values = gc();
    clear_values();
    const std::string out = import(file("PH_0043.CAL", cal_text("\r\n")));
    EXPECT_TRUE(has(out, "Transfer Cal file via Teraterm YMODEM? (Y/N) [N]? ")) << out;
    EXPECT_TRUE(has(out, "OK!  Calling ymodem_receive...(Ctrl-C to cancel)\r\n"
                         "TeraTerm: File->Transfer->Ymodem->Send *.cal file\r\n"))
        << out;
    EXPECT_TRUE(has(out, "Calibration coefficients taken from PH_0043.CAL\r\n")) << out;
    EXPECT_FALSE(has(out, "File write error")) << out;
    EXPECT_FALSE(has(out, "delay...")) << out;
    EXPECT_EQ(text(sys_data.cal_filename), "PH_0043.CAL");
    expect_same_within(split_gc(gc()), split_gc(values), 1e-6);
    // RAM only: the EEPROM keeps what it had.
    EXPECT_NE(text(eeprom_sys_data().cal_filename), "PH_0043.CAL");
}

TEST_F(CalImport, RefusesOtherFilesAndBrokenOnesAndChangesNothing) {
    set_distinct_values();
    // The snapshot includes cal_filename, still pH_0042.cal, so taking over the name of a refused
    // file would fail the test too.
    const systemData before = sys_data;
    struct Case {
        ymtest::YmodemPeer::File f;
        std::vector<std::string> said;
    } cases[] = {
        {file("coef.txt", cal_text("\r\n")),
         {"\r\nYmodem aborted: File write error\r\n",
          "A calibration file is one *.cal file of at most 500 bytes\r\n"}},
        {file("big.cal", cal_text("\r\n") + std::string(200, '#')),
         {"\r\nYmodem aborted: File write error\r\n"}},
        {file("bad.cal", cal_text("\r\n", {"6", "k2_C2,minus one"})),
         {"Cal file line 7: expected k2_C2,<number>\r\n",
          "No calibration coefficient changed\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f.header);
        const std::string out = import(c.f);
        for (const std::string& s : c.said) EXPECT_TRUE(has(out, s)) << s << "\n" << out;
        EXPECT_FALSE(has(out, "taken from")) << out;
        EXPECT_EQ(std::memcmp(&before, &sys_data, sizeof before), 0);
    }
    // A "no" leaves at once.
    EXPECT_FALSE(has(answer("n\r", [] { import_ymodem_cal_coeff(); }), "Calling"));
}

TEST_F(CalImport, SlowConsoleRatesAddTheirPauses) {
    sys_data.baud_rate = 9600; // the text only: the simulated console stays at 115200
    // Virtual time, so the pauses cost the test no real waiting.
    const uint64_t start = now();
    const std::string out = import(file("a.cal", cal_text("\n")));
    EXPECT_TRUE(
        has(out, "   Note: 15 sec delay after transfer for slow baud ymodem workaround\r\n"))
        << out;
    // Counts the printed pauses; searching on from at + 1 keeps the same match from being found
    // twice.
    size_t delays = 0;
    for (size_t at = out.find("   delay...\r\n"); at != std::string::npos;
         at = out.find("   delay...\r\n", at + 1))
        ++delays;
    EXPECT_EQ(delays, 8u);
    EXPECT_GT(now() - start, 16 * S);
}

// ---- the dialogue ----

// Types `keys` once the board has printed `text`, as a person answers what is asked (the dialogue
// discards what was typed ahead before its last questions).
class TypeAfter {
public:
    // Registers its own address with the line, which is why copying is deleted. The line must
    // outlive this object, and the object must stay alive while the dialogue runs.
    TypeAfter(sim::SerialPeer& line, std::string text, std::string keys)
        : line_(line), text_(std::move(text)), keys_(std::move(keys)) {
        line_.set_listener(&TypeAfter::on_byte, this);
    }
    // Takes the listener off again, so that later console output does not call into a destroyed
    // object.
    ~TypeAfter() { line_.set_listener(nullptr, nullptr); }
    TypeAfter(const TypeAfter&) = delete;
    TypeAfter& operator=(const TypeAfter&) = delete;

private:
    // Follows the output one byte at a time and remembers only how much of the text has matched so
    // far.
    static void on_byte(void* self, uint8_t byte) {
        auto* t = static_cast<TypeAfter*>(self);
        // Once the text is complete the keys have gone out, so a repeated prompt sends nothing
        // more. It also keeps the index below inside the text. An empty text counts as complete
        // from the start and never sends its keys.
        if (t->matched_ == t->text_.size()) return;
        const auto c = static_cast<char>(byte);
        // A mismatch falls back to one matched character or none. This is enough for a text whose
        // first character does not occur again in it, which holds for "cal_filename [".
        t->matched_ = c == t->text_[t->matched_] ? t->matched_ + 1 : (c == t->text_[0] ? 1 : 0);
        if (t->matched_ == t->text_.size()) t->line_.send(t->keys_);
    }
    sim::SerialPeer& line_;
    std::string text_, keys_;
    size_t matched_ = 0;
};

class CalDialogue : public CalFile {
protected:
    // Runs the dialogue: `keys` up to the import question, `file_fields` for the cal-file fields.
    std::string dialogue(const std::string& keys, const std::string& file_fields) {
        // Must be a named object that lives until answer() returns; a temporary would remove its
        // listener before the dialogue had printed anything.
        TypeAfter later(board().console(), "cal_filename [", file_fields);
        return answer(keys, [] { enter_pH_sensor_cal_coeff(); });
    }
    // The cal-file fields at the end of the dialogue, every answer empty (kept).
    static std::string keep_file_fields() { return std::string(24, '\r'); }
};

TEST_F(CalDialogue, AcceptsKeepsAndRefusesWithItsTexts) {
    // Selects the four-coefficient questions c0 to c3 in the thermistor part of the dialogue.
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 0;
    sys_data.k0ext = -1.25f;
    sys_data.k2int = -0.0015f;
    // A number out of range is asked again and so needs a second answer, while "abc" counts as
    // keeping the value and moves on. The number of answers must match, or later ones land on the
    // wrong question.
    const std::string keys = std::string("3\r-0.5\r") + // k0int: refused, then taken
                             "\r" +                     // k0ext kept
                             "abc\r" +                  // k2int: not a number, kept
                             "-0.002\r" +               // k2ext
                             "500\r1.5\r" +             // TCOffset: refused, then taken
                             "\r" +                     // salinity kept
                             "600\r\r" +                // c0: refused, then kept
                             "-9.1e-05\r\r\r" +         // c1 taken, c2 and c3 kept
                             "n\r";                     // no import
    // Makes 24 answers: 5 texts, 10 Fp, 4 K2 and 5 for the k0 and service fields. The typed serial
    // number has 16 characters and is kept to 11, unlike the 7 taken from a cal file.
    const std::string fields = std::string("A.cal\rSN-1234567890123\r\r\r\r") + // texts
                               "1.25\r" + std::string(9, '\r') +                // Fp C0 .. C9
                               std::string(4, '\r') +                           // K2
                               "\r\r2.5e-3\r\r2025-01-02\r"; // k0 date, HCL, SW, std, service
    const std::string out = dialogue(keys, fields);
    for (const char* s :
         {"\r\nEnter k0int (ex. -0.4) [-0.400000]: Enter number between -2 and 2 (ex. -0.4)\r\n"
          "\r\n\r\nEnter k0int (ex. -0.4) [-0.400000]: ",
          "\r\nEnter k0ext (ex. -1.3) [-1.250000]: ",
          "\r\nEnter k2int (ex. -0.001455) [-0.001500]: ",
          "\r\nEnter k2ext (ex. -0.001081) [",
          "\r\nEnter TCOffset [0.000000]: Enter a reasonable TCOffset such as 0.0\r\n\r\n",
          "\r\nEnter Salinity for Ext Ref pH calc (typical is 35) [35.000000]: ",
          "\r\n4 Var S-H coefficients for Thermistor to Temperature Celsius:\r\n"
          "     c0 = 340.98198630000\r\n",
          "\r\nEnter 4 Var S-H c0 (ex. 340.9819863) [340.98198630000]: Enter number between 0 "
          "and 500 (ex. 340.9819863)\r\n\r\n",
          "\r\nEnter 4 Var S-H c1 (ex. -0.0000910257, -9.10257E-05) [-0.00009102570]: c1 = "
          "-0.00009100000\r\n",
          "\r\nEnter 4 Var S-H  c2 (ex. -95.08806667) [",
          "\r\nEnter 4 Var S-H  c3 (ex. 0.965370274) [",
          "Transfer Cal file via Teraterm YMODEM? (Y/N) [N]? ",
          "cal_filename [",
          "             [A.cal]\r\n",
          "sensor_SN [",
          "          [SN-12345678]\r\n",
          "isfet_SN [",
          "ise_SN [",
          "PT_Cal_date [",
          "Enter Fp C0  [",
          "             [1.250000e+00]\r\n",
          "Enter Fp C9  [",
          "Enter K2 C0  [",
          "Enter K2 C3  [",
          "k0_Cal_date [",
          "Enter k0_HCL  [",
          "Enter k0_SW  [",
          "         [2.500000e-03]\r\n",
          "Enter k0std_SW  [",
          "service_date [",
          "             [2025-01-02]\r\n"})
        EXPECT_TRUE(has(out, s)) << s << "\n----\n" << out;
    EXPECT_FALSE(has(out, "Calling ymodem_receive"));
    const systemData stored = eeprom_sys_data();
    // The same checks run on the record in RAM and on its EEPROM image, since the dialogue stores
    // what it changed. The cast gives both pointers one type, which the braced list needs.
    for (const systemData* d : {static_cast<const systemData*>(&sys_data), &stored}) {
        EXPECT_FLOAT_EQ(d->k0int, -0.5f);
        EXPECT_FLOAT_EQ(d->k0ext, -1.25f);
        EXPECT_FLOAT_EQ(d->k2int, -0.0015f);
        EXPECT_FLOAT_EQ(d->k2ext, -0.002f);
        EXPECT_FLOAT_EQ(d->TCOffset, 1.5f);
        // Compared as doubles: a float has about seven digits and could not hold 340.9819863
        // closely enough.
        EXPECT_DOUBLE_EQ(d->quadTherm_c0, 340.9819863);
        EXPECT_DOUBLE_EQ(d->quadTherm_c1, -9.1e-05);
        EXPECT_EQ(text(d->cal_filename), "A.cal");
        EXPECT_EQ(text(d->sensor_SN), "SN-12345678"); // 11 characters
        EXPECT_FLOAT_EQ(d->fP_Cal[0], 1.25f);
        EXPECT_FLOAT_EQ(d->k0_SW, 2.5e-3f);
        EXPECT_EQ(text(d->service_date), "2025-01-02");
    }
}

TEST_F(CalDialogue, StoredValuesOutOfRangeAreReplacedFirst) {
    sys_data.TCOffset = 1000.0f;
    // NaN compares false with both limits, so it is caught only if the range check is written to
    // refuse what is not inside.
    sys_data.default_sal = std::nanf("");
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 2; // no thermistor questions
    // Six returns keep the six numbers from k0int to salinity, and "n" declines the import.
    const std::string out = dialogue(std::string(6, '\r') + "n\r", keep_file_fields());
    EXPECT_TRUE(has(out, "\r\nEnter TCOffset [0.000000]: ")) << out;
    EXPECT_TRUE(has(out, "Salinity out of range, recommend running the test menu, qa board menu to "
                         "initialize vars in eeprom\r\n\r\nEnter Salinity for Ext Ref pH calc "
                         "(typical is 35) [35.000000]: "))
        << out;
    EXPECT_FALSE(has(out, "Var S-H")) << out;
    // No answer changed anything here, yet the replacements are stored: 35 for the NaN and 0 for
    // the 1000.
    EXPECT_FLOAT_EQ(eeprom_sys_data().default_sal, 35.0f);
    EXPECT_FLOAT_EQ(eeprom_sys_data().TCOffset, 0.0f);
}

TEST_F(CalDialogue, SteinhartHartCoefficientsWhenChosen) {
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 1;
    sys_data.shTherm_A = 1.0;
    // After the six kept numbers, A gets 600, which is refused, then -2.5; two returns keep the
    // other two coefficients. There are three questions here, not four.
    const std::string out =
        dialogue(std::string(6, '\r') + "600\r-2.5\r\r\r" + "n\r", keep_file_fields());
    for (const char* s :
         {"\r\n3 Var S-H coefficients for Thermistor to Temperature Celsius:\r\n"
          "      A = 1.00000000000\r\n",
          "\r\nEnter 3 Var Steinhart-Hart A  [1.00000000000]: Enter number between -500 and 500, "
          "not sure what to recommend \r\n\r\n",
          "A = -2.50000000000\r\n", "\r\nEnter 3 Var Steinhart-Hart C  ["})
        EXPECT_TRUE(has(out, s)) << s << "\n" << out;
    EXPECT_FALSE(has(out, "4 Var S-H")) << out;
    EXPECT_DOUBLE_EQ(sys_data.shTherm_A, -2.5);
}

} // namespace
} // namespace cfgtest
