#include "records/data_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "instruments/uart_port.h"
#include "records/output.h"
#include "state/records.h"

namespace {
enum class Fmt : uint8_t { samp_num, text, f2, f3, f6, u8 };

// One column: enabled when data_cfg[cfg] is non-zero; its header label and how its value prints.
struct Column {
    uint8_t cfg;
    const char* label;
    Fmt fmt;
    // Value of the column (floats), or nullptr for the columns printed from text or integers.
    float (*value)(const SampleExtras&);
};

// clang-format off
constexpr Column COLUMNS[] = {
    {CFG_SAMPNUM,    " SampNum\t", Fmt::samp_num, nullptr},
    {CFG_TIMESTAMP,  nullptr,      Fmt::text,     nullptr}, // label by type
    {CFG_VBAT,       "VbatMain\t", Fmt::f2, [](const SampleExtras&) { return sampl.fVbat_main; }},
    {CFG_BIASPOS,    "VbiasPos\t", Fmt::f2, [](const SampleExtras&) { return sampl.fBiasPos; }},
    {CFG_BIASNEG,    "VbiasNeg\t", Fmt::f2, [](const SampleExtras&) { return sampl.fBiasNeg; }},
    {CFG_BRDTEMP,    " TC_cont\t", Fmt::f2, [](const SampleExtras&) { return sampl.fBrdTempC; }},
    {CFG_BRDHUMID,   "Humidity\t", Fmt::u8,       nullptr},
    {CFG_VTHERM,     "  Vtherm\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVtherm; }},
    {CFG_VTHERM_STD, "VthrmStd\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVtherm_std; }},
    {CFG_TEMPC,      " TC_Dfet\t", Fmt::f3, [](const SampleExtras&) { return sampl.fTempC; }},
    {CFG_VRSI,       "    Vrsi\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVrsi; }},
    {CFG_VRSI_STD,   "Vrsi_std\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVrsi_std; }},
    {CFG_PH_VRSI,    "pHintEst\t", Fmt::f3, [](const SampleExtras&) { return sampl.pHint; }},
    {CFG_VRSE,       "    Vrse\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVrse; }},
    {CFG_VRSE_STD,   "Vrse_std\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVrse_std; }},
    {CFG_PH_VRSE,    "pHextEst\t", Fmt::f3, [](const SampleExtras&) { return sampl.pHext; }},
    {CFG_VRSI_B,     "  Vrsi_B\t", Fmt::f6, [](const SampleExtras& x) { return x.vrsi_b; }},
    {CFG_VRSI_B_STD, "VrsiBstd\t", Fmt::f6, [](const SampleExtras& x) { return x.vrsi_b_std; }},
    {CFG_VRSE_B,     "  Vrse_B\t", Fmt::f6, [](const SampleExtras& x) { return x.vrse_b; }},
    {CFG_VRSE_B_STD, "VrseBstd\t", Fmt::f6, [](const SampleExtras& x) { return x.vrse_b_std; }},
    {CFG_VK,         "      Vk\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVk; }},
    {CFG_VK_STD,     "  Vk_std\t", Fmt::f6, [](const SampleExtras&) { return sampl.fVk_std; }},
    {CFG_IK,         "      Ik\t", Fmt::f2, [](const SampleExtras&) { return sampl.fIk; }},
    {CFG_IB,         "      Ib\t", Fmt::f3, [](const SampleExtras&) { return sampl.fIb; }},
};

// Optode-port instrument (data_cfg[24] = 1..4) and CTD-port instrument (data_cfg[25] = 6, 7).
constexpr const char* UART3_LABELS[] = {
    "Opt_PN\tOpt_SN\tMoxy\tO2satper\tTC_opt\tDphase\tBphase\tRphase\tBamp\tBpot\tRamp\tOpt_rawtemp\t",
    "OCR_PN  \tChan_1 \tChan_2 \tChan_3 \tChan_4 \t",
    " SampNum\tMM/DD/YYYY HH:MM:SS\tVbiasPos\t TC_cont\tHumidity\t  Vtherm\tVthrmStd\t TC_Dfet\t    Vrse\tVrse_std\t      Vk\t  Vk_std\t      Ik \t      Ib\t",
    "MEA  \tChan \tSensors \tErrors \tdphi \t0 \t0 \t0 \tTC_samp \tTC_case \tsigInt \tambLight \tPres \tHum \tTO_res \t0 \t0 \tpH \t0 \t0 \t0 \t ",
};
constexpr const char* UART4_LABELS[] = {
    "TC_MCat\tCond\tPres\tpSal\tDate_MC\tTime_MC\t",
    "Cond_PN\tCond_SN\tCond\tTemp\tSal\tDensity \tSSpeed\t",
};
// clang-format on
constexpr uint8_t UART3_FIRST = 1, UART3_LAST = 4, UART4_FIRST = 6, UART4_LAST = 7;
constexpr uint32_t PUMP_SEQ_TWO_PUMP = 2;

// Appends to a bounded buffer; the text is cut where it would not fit.
class Appender {
public:
    Appender(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
    void add(const char* text) { format("%s", text); }
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len_ + 1 >= size_) return;
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(buf_ + len_, size_ - len_, fmt, args);
        va_end(args);
        if (n > 0) len_ = (len_ + size_t(n) < size_) ? len_ + size_t(n) : size_ - 1;
    }
    // The last character becomes CR and LF follows; an empty text becomes the line end alone.
    size_t finish() {
        if (len_ == 0 || len_ + 2 > size_) {
            if (len_ + 3 > size_) len_ = size_ - 3;
            buf_[len_++] = '\r';
        } else {
            buf_[len_ - 1] = '\r';
        }
        buf_[len_++] = '\n';
        buf_[len_] = '\0';
        return len_;
    }

private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

uint8_t cfg(uint8_t index) {
    return sys_data.data_cfg[index];
}

bool timestamp_on() {
    return cfg(CFG_TIMESTAMP) == 1 || cfg(CFG_TIMESTAMP) == 2;
}

const char* uart3_label() {
    const uint8_t v = cfg(CFG_UART3_INST);
    return v >= UART3_FIRST && v <= UART3_LAST ? UART3_LABELS[v - UART3_FIRST] : nullptr;
}

const char* uart4_label() {
    const uint8_t v = cfg(CFG_UART4_INST);
    return v >= UART4_FIRST && v <= UART4_LAST ? UART4_LABELS[v - UART4_FIRST] : nullptr;
}

void add_value(Appender& out, const Column& c, const SampleExtras& x) {
    switch (c.fmt) {
    case Fmt::samp_num:
        out.format("#%07u\t", unsigned(sampl.sampNum));
        break;
    case Fmt::text:
        out.format("%s\t", x.time_text ? x.time_text : "");
        break;
    case Fmt::u8:
        out.format("%8u\t", unsigned(sampl.uiHumidity));
        break;
    case Fmt::f2:
        out.format("%8.2f\t", double(c.value(x)));
        break;
    case Fmt::f3:
        out.format("%8.3f\t", double(c.value(x)));
        break;
    case Fmt::f6:
        out.format("%8.6f\t", double(c.value(x)));
        break;
    }
}

// Columns named by an instrument's label: one per tab (the Pico pH label's final blank names none).
unsigned label_columns(const char* label) {
    unsigned n = 0;
    for (; *label; ++label) n += *label == '\t';
    return n;
}

char* trim(char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    char* e = s + strlen(s);
    while (e > s && (e[-1] == ' ' || e[-1] == '\t')) *--e = '\0';
    return s;
}

// An instrument's text as exactly `columns` columns, each followed by a tab: its tab-separated
// fields, trimmed; a missing or empty field reads NaN; fields beyond the last column join it,
// blank-separated. An error text (no tabs) fills the first column. Line ends and other control
// characters inside the text become blanks, so the record stays one line.
void add_instrument(Appender& out, const char* text, unsigned columns) {
    char copy[UART_PRN_BUF_SIZE];
    size_t n = 0;
    for (; n + 1 < sizeof copy && text[n] != '\0'; ++n) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        copy[n] = (c < 0x20 && c != '\t') || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    copy[n] = '\0';
    char* rest = trim(copy);
    for (unsigned col = 0; col < columns; ++col) {
        char* field = rest;
        if (rest != nullptr) {
            char* tab = col + 1 < columns ? strchr(rest, '\t') : nullptr;
            if (tab != nullptr) {
                *tab = '\0';
                rest = tab + 1;
            } else {
                rest = nullptr;
            }
            if (col + 1 == columns)
                for (char* t = field; (t = strchr(t, '\t')) != nullptr;) *t = ' ';
            field = trim(field);
        }
        out.format("%s\t", field != nullptr && *field != '\0' ? field : "NaN");
    }
}

bool column_on(const Column& c) {
    return c.cfg == CFG_TIMESTAMP ? timestamp_on() : cfg(c.cfg) != 0;
}
} // namespace

size_t build_column_header(char* buf, size_t size) {
    Appender out(buf, size);
    for (const Column& c : COLUMNS) {
        if (!column_on(c)) continue;
        if (c.cfg == CFG_TIMESTAMP)
            out.add(cfg(CFG_TIMESTAMP) == 1 ? "     MM/DD/YYYY HH:MM:SS\t" : "Epoch millisec\t");
        else
            out.add(c.label);
    }
    if (const char* l = uart3_label()) out.add(l);
    if (const char* l = uart4_label()) out.add(l);
    if (sys_data.pump_seq_type == PUMP_SEQ_TWO_PUMP) out.add("   Pump\t");
    return out.finish();
}

size_t build_sample_line(char* buf, size_t size, const SampleExtras& extras) {
    Appender out(buf, size);
    for (const Column& c : COLUMNS)
        if (column_on(c)) add_value(out, c, extras);
    if (const char* l = uart3_label()) add_instrument(out, uart3_prn_buf, label_columns(l));
    if (const char* l = uart4_label()) add_instrument(out, uart4_prn_buf, label_columns(l));
    if (sys_data.pump_seq_type == PUMP_SEQ_TWO_PUMP)
        out.format("%.*s\t", int(PUMPBUF_SIZE - 1), pumpBuf);
    if (extras.diag) out.format("(%u msec)\t", unsigned(extras.elapsed_ms));
    return out.finish();
}
