// The sample cycle on the simulated board: channel order, multiplexer settles, the 151 ms minimum,
// the timing diagnostics, the record line against its column header for every preset, a converter
// that never signals data-ready, and the channel test commands.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "measure/ads1248_iso.h"
#include "instruments/uart_port.h"
#include "measure/sample.h"
#include "measure_fixture.h"
#include "platform/platform.h"
#include "records/data_line.h"
#include "records/output.h"
#include "records/presets.h"
#include "state/records.h"

namespace {
using Board = mtest::MeasureBoard;
using Ev = sim::Ads1248Model::EventKind;

// Drops one closing CR LF and cuts at each tab, keeping empty fields: "a\t\tb" gives three entries
// and a trailing tab gives an empty last one. The result therefore has at least one entry, and a
// value's position matches the position of its column label.
std::vector<std::string> split_tabs(std::string line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

// Each search resumes one character after the last hit, so overlapping occurrences count
// separately.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// One reading as the converter saw it: input pair, GPIODAT in force, settle before it, results.
struct Seen {
    uint8_t mux0, gpiodat;
    // Time from the latest GPIODAT write to this MUX0 write. For a second reading under the same
    // GPIODAT value it therefore also contains the whole first reading.
    uint64_t settle_ns;
    int reads;
};

// Rebuilds the readings from the converter's event log. A write to register 0x00 (MUX0) opens an
// entry with the GPIODAT value then in force, and the data reads that follow are counted to it.
// Data reads ahead of the first MUX0 write belong to no entry and are dropped.
std::vector<Seen> readings(const sim::Ads1248Model& a) {
    std::vector<Seen> out;
    uint8_t gpiodat = 0;
    uint64_t gpio_t = 0;
    for (const auto& e : a.events()) {
        if (e.kind == Ev::gpio_write && e.reg == 0x0E) gpiodat = e.value, gpio_t = e.t_ns;
        if (e.kind == Ev::reg_write && e.reg == 0x00)
            out.push_back({e.value, gpiodat, e.t_ns - gpio_t, 0});
        if (e.kind == Ev::data_read && !out.empty()) ++out.back().reads;
    }
    return out;
}

void all_fields_on() {
    for (int i = 0; i < 24; ++i) sys_data.data_cfg[i] = 1;
}

// Checks the converter traffic of a full sample, not the values it yields: which input pair is
// selected under which multiplexer setting, in what order, and how many conversions are read for
// each.
TEST_F(Board, ChannelOrderMultiplexerAndSettles) {
    all_fields_on();
    // Without this, converter events from before the sample would appear as extra readings at the
    // front of the list.
    iso().clear_events();
    get_sample(0);
    const std::vector<Seen> seen = readings(iso());
    struct Want {
        uint8_t mux0, gpiodat;
        uint32_t trials;
        bool settled;
    };
    const systemData& d = sys_data;
    // In the order the firmware must read. The trial counts come from the live settings, so
    // changing a default does not break the table. The false entry leaves out the settle check:
    // vtherm is read under the same GPIODAT value as vk, with no new switch to wait for.
    const Want want[] = {
        {0x3E, 0x00, d.Vbias_trials, true}, {0x3E, 0x08, d.Vbias_trials, true},   // bias -, +
        {0x0E, 0x01, d.Ib_trials, true},    {0x0D, 0x02, d.Ik_trials, true},      // ib, ik
        {0x0E, 0x02, d.Vk_trials, true},    {0x06, 0x02, d.Vtherm_trials, false}, // vk, vtherm
        {0x0D, 0x04, d.Vrsi_trials, true},  {0x0E, 0x04, d.Vrsi_trials, true},    // vrsi_b, vrsi
        {0x0D, 0x07, d.Vrse_trials, true},  {0x0E, 0x07, d.Vrse_trials, true},    // vrse_b, vrse
    };
    // Must stop the test on a mismatch, because the loop indexes want with the size of seen.
    ASSERT_EQ(seen.size(), std::size(want));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].mux0, want[i].mux0);
        EXPECT_EQ(seen[i].gpiodat, want[i].gpiodat);
        EXPECT_EQ(seen[i].reads, int(want[i].trials));
        if (want[i].settled) {
            EXPECT_GE(seen[i].settle_ns, 10 * sim::NS_PER_MS);
        }
    }
    EXPECT_FALSE(iso().powered()); // powered only during the sample
    EXPECT_EQ(sys_samp.current_sample, 1u);
}

TEST_F(Board, OnlyBatteryColumnStillTakesTheMinimumAndPrintsOneColumn) {
    // Clears every column first, so that the battery column switched on next is the only one left.
    config_data_fields_none();
    sys_data.data_cfg[CFG_VBAT] = 1;
    sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 1;
    iso().clear_events();
    get_sample(1);
    const std::string out = output();
    // With the diagnostics on, the battery value is followed by a tab and the elapsed time in
    // parentheses. With them off, the second sample below prints the value and the line end alone.
    EXPECT_NE(out.find("   14.00\t("), std::string::npos) << out;
    const size_t p = out.find("Onchip ADC   = ");
    ASSERT_NE(p, std::string::npos);
    unsigned step = 0, total = 0;
    // The first number is the time of the step, the second the running total. Blanks in the format
    // match any amount of padding, so the column width does not matter here.
    ASSERT_EQ(std::sscanf(out.c_str() + p, "Onchip ADC   = %u,   %u", &step, &total), 2);
    EXPECT_GE(total, 151u); // (opening the converter alone takes longer on this board)
    EXPECT_TRUE(readings(iso()).empty()); // opened and closed, nothing read
    sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 0;
    get_sample(1);
    EXPECT_EQ(output(), "   14.00\r\n");
}

TEST_F(Board, TimingDiagnosticsInOrderAndElapsedColumn) {
    sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 1;
    get_sample(1);
    const std::string out = output();
    const char* labels[] = {
        "\r\nPump         = ", "\r\nPwr on, init = ",
        "\r\nBias Bat     = ", "\r\nIb Substrate = ",
        "\r\nIk Cntr E    = ", "\r\nVk Cntr E    = ",
        "\r\nVtherm       = ", "\r\nVrsi_B       = ",
        "\r\nVrsi         = ", "\r\nVrse         = ",
        "\r\nOnchip ADC   = ", "\r\nCalc TempC   = ",
        "\r\nCalc pH Int  = ", "\r\nformat data  = ",
        "\r\nwait TX      = ", "\r\n------------------------------\r\ntotal (msec) =          "};
    // Each search starts one character past the previous label, so a label that is present but out
    // of order fails as well. The padding is part of each label, which keeps "Vrsi" from matching
    // the "Vrsi_B" line.
    size_t at = 0;
    for (const char* l : labels) {
        const size_t p = out.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << out;
        at = p + 1;
    }
    EXPECT_EQ(out.find("Vrse_B       = "), std::string::npos); // vrse_b is off
    EXPECT_EQ(out.find("Calc pH Ext"), std::string::npos);     // ph_vrse is off
    // The running total at the formatting step is the number the record line must carry in its
    // elapsed column. A total of 163, for example, must appear in prnBuf as a tab, "(163 msec)"
    // and the line end.
    const size_t fmt = out.find("format data  = ");
    unsigned step = 0, total = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + fmt, "format data  = %u,   %u", &step, &total), 2);
    char want[32];
    std::snprintf(want, sizeof want, "\t(%u msec)\r\n", total);
    EXPECT_NE(std::string(prnBuf).find(want), std::string::npos) << prnBuf;
}

struct PresetCase {
    // Becomes the end of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    const char* name;
    // A plain function pointer: the lambdas in the list can convert to it only as long as they
    // capture nothing.
    void (*apply)();
    const char* keys; // answer to the CTD chooser, if the preset runs it
};

// Writes straight into the two reply buffers in place of a real exchange with an instrument:
// twelve fields for Uart3 and six for Uart4.
void fill_instrument_texts() {
    // Instrument replies carry their own inner separators: as many fields as their header labels.
    std::snprintf(uart3_prn_buf, UART_PRN_BUF_SIZE,
                  "4831\t123\t250.1\t98.2\t12.1\t30\t31\t32\t1\t2\t3\t4");
    std::snprintf(uart4_prn_buf, UART_PRN_BUF_SIZE,
                  "12.10\t4.1\t10.2\t35.01\t01 Jan 2025\t00:00:00");
}

class Presets : public Board, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(Presets, RecordLineMatchesItsColumnHeaderFieldForField) {
    const PresetCase& c = GetParam();
    // The answer has to be waiting before the preset is applied, because the chooser asks for it
    // while the preset runs.
    if (c.keys) type(c.keys);
    c.apply();
    // Throws away whatever the preset printed.
    output();
    fill_instrument_texts();
    get_sample(0);
    char header[PRNBUF_SIZE];
    build_column_header(header, sizeof header);
    const auto labels = split_tabs(header), values = split_tabs(prnBuf);
    // Equal counts are needed before the loop, which indexes values by the number of labels. The
    // check for empty fields then catches a column that printed only its separator, which the
    // count alone would accept.
    ASSERT_EQ(labels.size(), values.size()) << header << "\n" << prnBuf;
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_FALSE(values[i].empty()) << labels[i];
}

// "defaults" applies nothing and so tests the settings the fixture starts with. Only the presets
// that stop at the CTD chooser carry an answer.
INSTANTIATE_TEST_SUITE_P(
    EveryPreset, Presets,
    ::testing::Values(PresetCase{"glider", [] { config_data_fields_glider(0); }, nullptr},
                      PresetCase{"wirewalker", [] { config_data_fields_wirewalker(0); }, nullptr},
                      PresetCase{"kfet", [] { config_data_fields_kfet(0); }, nullptr},
                      PresetCase{"fenwo", [] { config_data_fields_fenwo(0); }, "1\r"},
                      PresetCase{"m2m_fenwo", [] { config_data_fields_m2m_fenwo(0); }, nullptr},
                      PresetCase{"lumbo", [] { config_data_fields_lumbo(0); }, nullptr},
                      PresetCase{"all", [] { config_data_fields_all(0); }, "1\r"},
                      PresetCase{"defaults", [] {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Board, NoColumnGivesTheLineEndAlone) {
    config_data_fields_none();
    get_sample(1);
    EXPECT_EQ(output(), "\r\n");
    char header[64];
    // The returned length leaves out the terminating null: two characters for CR LF.
    EXPECT_EQ(build_column_header(header, sizeof header), 2u);
    EXPECT_STREQ(header, "\r\n");
}

TEST_F(Board, ChooserAnswersSelectTheCtdPort) {
    // "x" is not a valid choice and brings up the "Enter  1 or 2" prompt; the "2" after it is
    // accepted. The stored setting is the driver's own number, 7, and not the digit typed.
    type("x\r2\r");
    config_data_fields_fenwo(1);
    const std::string out = output();
    EXPECT_NE(
        out.find(
            "Select CTD port Uart4 Instrument driver[1]: 1->SBE37 MicroCat, 2->Aanderaa 5860 "),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Enter  1 or 2 or Ctrl-X <enter> to exit "), std::string::npos);
    EXPECT_NE(out.find("CTD port Uart4 Instrument driver Aanderaa 5860 selected"),
              std::string::npos);
    EXPECT_EQ(sys_data.data_cfg[CFG_UART4_INST], 7);
}

// With the converter silent, each reading has to end by its own time limit. The message is
// expected once for the whole sample, not once per reading, and the missing values travel on as
// NaN through the pH calculation into the record line.
TEST_F(Board, ConverterThatNeverSignalsDataReadyIsBoundedAndRecordedMissing) {
    iso().set_never_ready(true);
    const uint64_t t0 = now();
    get_sample(1);
    const double seconds = double(now() - t0) / sim::NS_PER_S;
    const std::string out = output();
    EXPECT_EQ(count(out, "ADS1248_iso: no data ready, reading recorded as missing"), 1u) << out;
    EXPECT_TRUE(std::isnan(sampl.fVrsi));
    EXPECT_TRUE(std::isnan(sampl.pHint));
    // NaN keeps the eight-character column: five blanks and three letters.
    EXPECT_NE(out.find("     nan"), std::string::npos);
    EXPECT_LT(seconds, 10.0); // nine readings, each given up after a few periods + 100 ms
    EXPECT_GT(ads1248_iso_missed(), 0u);
    EXPECT_FALSE(iso().powered());
    EXPECT_EQ(sys_samp.current_sample, 1u); // the sample finished
    iso().set_never_ready(false);
    get_sample(1);
    EXPECT_NEAR(sampl.pHint, 8.0, 0.0005); // the next sample is whole again
}

TEST_F(Board, ConverterWithoutSupplyDoesNotAnswer) {
    uint8_t out[4] = {};
    // RREG from register 0 for one register: two command bytes, then two filler bytes that clock
    // the answer out. The register value therefore arrives in the third byte, out[2].
    const uint8_t rreg[4] = {0x20, 0x00, 0xFF, 0xFF};
    openADS1248_iso();
    GPIOPinWrite(GPIO_PORTH_BASE, GPIO_PIN_1, 0);
    ads1248_spi_write_and_read(rreg, out, 4);
    // Raising the line ends the first transfer, so the second one starts as a new command.
    GPIOPinWrite(GPIO_PORTH_BASE, GPIO_PIN_1, GPIO_PIN_1);
    EXPECT_EQ(out[2], 0x01);                      // MUX0 after reset
    GPIOPinWrite(GPIO_PORTK_BASE, GPIO_PIN_2, 0); // supply off
    GPIOPinWrite(GPIO_PORTH_BASE, GPIO_PIN_1, 0);
    ads1248_spi_write_and_read(rreg, out, 4);
    // The buffer still held 0x01 from the first transfer, so 0xFF shows that new bytes were
    // clocked in and that nothing answered.
    EXPECT_EQ(out[2], 0xFF);
    closeADS1248_iso();
}

// ---- Channel test commands, run through the command table ----
class TestCommands : public Board {
protected:
    // Puts the line into the receive buffer as if it had been typed, runs the parser and returns
    // the console text. It comes back only when the command has finished, so a command that runs
    // until a key is pressed needs that key queued beforehand.
    std::string run_command(const char* line) {
        std::snprintf(rx0.buf, sizeof rx0.buf, "%s", line);
        parse_rx0_buf();
        return output();
    }
};

TEST_F(TestCommands, SingleReadingsInTheirFormats) {
    char want[64];
    // The expected text comes from the simulator's own sensor equation at pH 8.0 and 15 C, printed
    // in the command's format.
    std::snprintf(want, sizeof want, "%8.6f\r\n", sim::sensor::vrsi(clean_scenario(), 8.0, 15.0));
    EXPECT_EQ(run_command("test,vrsi"), want);
    // The second number is the spread of the trials, zero because the scenario gives the same
    // voltage each time.
    EXPECT_EQ(run_command("test,vk_std"), "-0.500000, 0.000000\r\n");
    EXPECT_EQ(run_command("test,vk"), "-0.500000\r\n");
    EXPECT_EQ(run_command("test,ik"), "   20.00\r\n");
    EXPECT_EQ(run_command("test,biasneg"), "  3.600 \r\n");
    EXPECT_EQ(run_command("test,tempc"), "  15.000\r\n");
    sys_data.offset_Ib = 1;
    EXPECT_EQ(run_command("test,ib"), "-1400.000\r\n");
    // An unknown channel name prints nothing at all.
    EXPECT_EQ(run_command("test,nosuch"), "");
}

TEST_F(TestCommands, BiasBatteriesSeparately) {
    sim::Scenario s = clean_scenario();
    // Two different voltages, so that a mix-up of the two batteries would show.
    s.bias_pos_v = 3.7;
    s.bias_neg_v = 3.4;
    analog().set_scenario(s);
    EXPECT_EQ(run_command("test,biaspos"), "  3.700 \r\n");
    EXPECT_EQ(run_command("test,biasneg"), "  3.400 \r\n");
}

TEST_F(TestCommands, BatteryDisplayRunsUntilAKey) {
    // Queued before the command starts; the display then prints its i=0 line once and switches the
    // supply off.
    type("q\r");
    const std::string out = run_command("test,vbat");
    // 20 C is code 681 on the 12-bit input, which converts back to 19.95 C.
    EXPECT_EQ(out, "iso power on for reading bias batteries\r\r\n"
                   "Bat =  14.00V   Humidity =  40  Water =   0   BoardTemp =  19.9C   "
                   "bias(+,-) =  3.60V,  3.60V   i=0\r"
                   "\r\niso power off, vbat monitoring off\r\r\n");
}

TEST_F(TestCommands, RepeatedVrseStopsAfterTheRunInWhichAKeyCame) {
    type("k\r");
    const std::string out = run_command("test,vrse");
    EXPECT_EQ(count(out, "\r\n"), 5u) << out;
    // No new key is typed for this command, and it prints 25 lines.
    const std::string all = run_command("test,vrse_std");
    EXPECT_EQ(count(all, "\r\n"), 25u);
    EXPECT_EQ(count(all, ", 0.000000\r\n"), 25u);
}

TEST_F(TestCommands, HelpListsTheRows) {
    // A name after "h" limits the help to that row, while "test" alone lists the rows.
    const std::string out = run_command("test,h,vrsi");
    EXPECT_EQ(out, "test vrsi VRSI testing\r\n");
    EXPECT_NE(run_command("test").find("test vtherm_std \r\n"), std::string::npos);
}

} // namespace
