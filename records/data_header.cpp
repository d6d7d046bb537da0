#include "records/data_header.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/systime.h"
#include "files/microsd.h"
#include "records/data_line.h"
#include "records/output.h"
#include "state/records.h"

const char TABLE_VERSION_TEXT[] = "v5.2 Fenwo revA/B - table version";

namespace {
constexpr size_t LINE_MAX = 256;
constexpr int DATA_FIELDS_LINE = 2689;

// One writer's destinations: the console and, while it is open and healthy, the data file.
struct Sink {
    bool print;
    bool write; // file copy wanted (and logging enabled)
    // Guards the file object: file_put and sink_close do nothing while it is false. The flag below
    // it is different in that it stays set once raised, so the result covers each reopening of the
    // same Sink.
    bool open = false;
    bool failed = false;
    FIL file{};
};

bool logging_on(int writeFlg) {
    return writeFlg == 1 && sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1;
}

// Opens the data file at its end; on failure reports with `open_fmt` and stops the file copy.
void sink_open(Sink& s, const char* open_fmt) {
    if (!s.write) return;
    // FA_OPEN_ALWAYS creates a missing file and leaves the position of an existing one at 0, so
    // the seek to f_size is what makes the writes append and not overwrite the start.
    FRESULT fr = f_open(&s.file, sys_data.fileName, FA_OPEN_ALWAYS | FA_READ | FA_WRITE);
    if (fr != FR_OK) {
        uprintf(open_fmt, StringFromFresult(fr));
        s.write = false;
        s.failed = true;
        return;
    }
    fr = f_lseek(&s.file, f_size(&s.file));
    if (fr != FR_OK) {
        uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
        // The file is open at this point though s.open is not yet set, so sink_close would skip
        // it; it has to be closed here.
        f_close(&s.file);
        s.write = false;
        s.failed = true;
        return;
    }
    s.open = true;
}

void sink_close(Sink& s) {
    if (!s.open) return;
    // The position is read before f_close, since the file object is not valid afterwards. After
    // appending it is the end of the file.
    sys_samp.next_gdata_fptr = static_cast<uint32_t>(f_tell(&s.file));
    const FRESULT fr = f_close(&s.file);
    s.open = false;
    if (fr != FR_OK) {
        uprintf("f_close error: %s\r\n", StringFromFresult(fr));
        s.failed = true;
    }
}

// Writes `text` to the file; false when the write failed.
bool file_put(Sink& s, const char* text) {
    // A closed file counts as success, so a console-only run passes through without a message.
    if (!s.open) return true;
    UINT written = 0;
    const UINT len = static_cast<UINT>(strlen(text));
    const FRESULT fr = f_write(&s.file, text, len, &written);
    if (fr == FR_OK && written == len) return true;
    // FatFs returns FR_OK with a short count when the volume is full; that case is reported with
    // the text of FR_DISK_ERR.
    uprintf("f_write error: %s\r\n", StringFromFresult(fr == FR_OK ? FR_DISK_ERR : fr));
    return false;
}

// One header line to both destinations; `console` differs from the file text only where noted.
void emit_text(Sink& s, const char* text, const char* console = nullptr) {
    if (s.print) uprintf("%s", console ? console : text);
    file_put(s, text);
}

void emit(Sink& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void emit(Sink& s, const char* fmt, ...) {
    char text[LINE_MAX];
    va_list args;
    va_start(args, fmt);
    // A line longer than 255 characters is cut and loses its \r\n, so the formatted text has to
    // stay within LINE_MAX.
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    emit_text(s, text);
}

// The thermistor lines read "// s-h" on the console and "// S-H" in the file: one text, whose
// two letters change between the two.
void emit_therm(Sink& s, const char* name, double value) {
    char text[LINE_MAX];
    snprintf(text, sizeof text, "// s-h %-10s\t%f\r\n", name, value);
    if (s.print) uprintf("%s", text);
    text[3] = 'S';
    text[5] = 'H';
    file_put(s, text);
}

// A time line; a failed file write stops the file copy for the rest of the header.
void emit_time(Sink& s, const char* label, uint32_t systime) {
    char when[51];
    systime_format(systime, TimeText::ymd, when, sizeof when);
    char text[LINE_MAX];
    snprintf(text, sizeof text, "%s%s\r\n", label, when);
    if (s.print) uprintf("%s", text);
    if (!s.open) return;
    UINT written = 0;
    const FRESULT fr = f_write(&s.file, text, static_cast<UINT>(strlen(text)), &written);
    if (fr == FR_OK && written == strlen(text)) return;
    uprintf("Current time f_write error: %s\r\n",
            StringFromFresult(fr == FR_OK ? FR_DISK_ERR : fr));
    // Once closed, s.open is false and later lines go to the console alone. With s.write cleared
    // as well, print_write_metadata_header also leaves the data-field block and the closing line
    // out of the file.
    sink_close(s);
    s.write = false;
}

void pump_lines(Sink& s) {
    const systemData& d = sys_data;
    // With the pump 1 time at 0 the single on-time line stands for the whole block, so no delay,
    // sequence type or second pump is shown.
    if (d.pump1_ontime == 0) {
        emit(s, "// Pump on time (s):\t%u\r\n", unsigned(d.pump1_ontime));
        return;
    }
    if (d.start_pump_time == 0)
        emit_text(s, "// Pump start delay: \t0\r\n");
    else
        emit_time(s, "// Pump delay until:\t", d.start_pump_time);
    static constexpr const char* TWO_PUMP_TYPES[] = {"2PUMP_BEAMSV1", "2PUMP_BEAMSV2",
                                                     "2PUMP_SELFCAL"};
    if (d.pump_seq_type == 1) {
        emit_text(s, "// Pump seq type:   \tPUMP_SINGLE\r\n");
        if (d.test_mode == 0)
            emit(s, "// Pump on time (s):\t%u\r\n", unsigned(d.pump1_ontime));
        else
            emit(s, "// Pump on time (s):\t%u  (TEST MODE, pump disabled)\r\n",
                 unsigned(d.pump1_ontime));
    } else if (d.pump_seq_type >= 2 && d.pump_seq_type <= 4) {
        // Types 2 to 4 map to index 0 to 2, so type 3 prints 2PUMP_BEAMSV2. The range test above
        // keeps the index inside the array; a type outside 1 to 4 adds no line.
        emit(s, "// Pump seq type:   \t%s\r\n", TWO_PUMP_TYPES[d.pump_seq_type - 2]);
        emit(s, "// Pump1 on time (s):\t%u\r\n", unsigned(d.pump1_ontime));
        emit(s, "// Pump2 on time (s):\t%u\r\n", unsigned(d.pump2_ontime));
        emit(s, "// Pump1 cycles:     \t%u\r\n", unsigned(d.pump1_cycles));
        emit(s, "// Pump2 cycles:     \t%u\r\n", unsigned(d.pump2_cycles));
    }
}

void settings_lines(Sink& s) {
    const systemData& d = sys_data;
    emit(s, "// Firmware version: \t%.*s\r\n", int(sizeof d.firmware_version - 1),
         d.firmware_version);
    emit(s, "// Sampling period (s)\t%u\r\n", unsigned(d.sampling_period));
    emit_text(s, d.sample_aligned ? "// Samples hour align:\tYes\r\n"
                                  : "// Samples hour align:\tNo\r\n");
    emit(s, "// Vrsi sps,trials: \t%u, %u\r\n", unsigned(d.Vrsi_sps), unsigned(d.Vrsi_trials));
    emit(s, "// Vrse sps,trials: \t%u, %u\r\n", unsigned(d.Vrse_sps), unsigned(d.Vrse_trials));
    emit(s, "// Vtherm sps,trials\t%u, %u\r\n", unsigned(d.Vtherm_sps), unsigned(d.Vtherm_trials));
    emit(s, "// Ik sps, trials:   \t%u, %u\r\n", unsigned(d.Ik_sps), unsigned(d.Ik_trials));
    emit(s, "// Vk sps, trials:   \t%u, %u\r\n", unsigned(d.Vk_sps), unsigned(d.Vk_trials));
    emit(s, "// Ib sps, trials:   \t%u, %u\r\n", unsigned(d.Ib_sps), unsigned(d.Ib_trials));
    emit(s, "// Vb sps, trials:   \t%u, %u\r\n", unsigned(d.Vb_sps), unsigned(d.Vb_trials));
    emit(s, "// Vbias sps,trials: \t%u, %u\r\n", unsigned(d.Vbias_sps), unsigned(d.Vbias_trials));
    pump_lines(s);
    if (d.sampleCnt_duty_on != 0) {
        emit(s, "// Exp Duty Cycle On \t%u\r\n", unsigned(d.sampleCnt_duty_on));
        emit(s, "// Exp Duty Cycle Off\t%u\r\n", unsigned(d.sampleCnt_duty_off));
    }
    emit(s, "// Low battery voltage:\t%.1f\r\n", double(d.kolt_vin_min_volt));
    emit(s, "// Vesk Vin Min voltage:\t%.1f\r\n", double(d.vesk_vin_min_volt));
    if (d.output == NORMAL) emit_text(s, "// Output mode:        \tNormal\r\n");
    if (d.output == VERBOSE) emit_text(s, "// Output mode:        \tVerbose\r\n");
    emit_time(s, "// Deploy time:   \t", d.deploy_time);
    emit_text(s, d.GMT ? "// Time zone:       \tGMT\r\n" : "// Time zone:       \tLocal\r\n");
    if (s.print) wait_consoleTx();
}

void coefficient_lines(Sink& s) {
    const systemData& d = sys_data;
    emit(s, "// TCOffset:     \t%f\r\n", double(d.TCOffset));
    emit(s, "// k0int:        \t%f\r\n", double(d.k0int));
    emit(s, "// k0ext:        \t%f\r\n", double(d.k0ext));
    emit(s, "// k2int:        \t%f\r\n", double(d.k2int));
    emit(s, "// k2ext:        \t%f\r\n", double(d.k2ext));
    emit(s, "// Def Sal (ppt):\t%f\r\n", double(d.default_sal));
    emit(s, "// Offset Ik:    \t%f\r\n", double(d.offset_Ik));
    emit(s, "// Offset Ib:    \t%f\r\n", double(d.offset_Ib));
    // Algorithm 0 lists the four quadTherm coefficients and 1 the three shTherm ones; another
    // setting lists none. Only the selected set is printed, so a reader of the file can tell the
    // algorithm by the names.
    if (d.app_cfg[APPCFG_TEMPC_SH_ALG] == 0) {
        const double c[4] = {d.quadTherm_c0, d.quadTherm_c1, d.quadTherm_c2, d.quadTherm_c3};
        const char* names[4] = {"c0", "c1", "c2", "c3"};
        for (int i = 0; i < 4; ++i) emit_therm(s, names[i], c[i]);
    } else if (d.app_cfg[APPCFG_TEMPC_SH_ALG] == 1) {
        emit_therm(s, "A", d.shTherm_A);
        emit_therm(s, "B", d.shTherm_B);
        emit_therm(s, "C", d.shTherm_C);
    }
    emit(s, "// Cal filename  \t%.*s\r\n", int(sizeof d.cal_filename - 1), d.cal_filename);
    emit(s, "// PT_Cal_date   \t%.*s\r\n", int(sizeof d.PT_Cal_date - 1), d.PT_Cal_date);
    for (int i = 0; i < 4; ++i) emit(s, "// k2_C%d         \t%e\r\n", i, double(d.K2_Cal[i]));
    for (int i = 0; i < 7; ++i) emit(s, "// fP_%d          \t%e\r\n", i, double(d.fP_Cal[i]));
    emit(s, "// k0_Cal_date   \t%.*s\r\n", int(sizeof d.k0_Cal_date - 1), d.k0_Cal_date);
    emit(s, "// k0_HCl        \t%e\r\n", double(d.k0_HCL));
    emit(s, "// k0_SW         \t%e\r\n", double(d.k0_SW));
    emit(s, "// k0std_SW      \t%e\r\n", double(d.k0std_SW));
    emit(s, "// service_date  \t%.*s\r\n", int(sizeof d.service_date - 1), d.service_date);
}

// Text fields print bounded by their size, so an unterminated field cannot run on.
#define TEXT_FIELD(f) int(sizeof sys_data.f - 1), sys_data.f

// Each TEXT_FIELD use expands to two arguments, the precision and the pointer, that %.*s takes.
// The field has to be an array: for a pointer, sizeof would give the size of the pointer and cut
// the text there.
void identity_lines(Sink& s) {
    const systemData& d = sys_data;
    emit(s, "// Version Info: \t%s\r\n", TABLE_VERSION_TEXT);
    emit(s, "// File name:     \t%.*s\r\n", TEXT_FIELD(fileName));
    emit(s, "// User initials: \t%.*s\r\n", TEXT_FIELD(user));
    if (s.print) wait_consoleTx();
    emit(s, "// Board SN:      \t%.*s\r\n", TEXT_FIELD(board_SN));
    emit(s, "// DARI SN:       \t%.*s\r\n", TEXT_FIELD(dari_SN));
    emit(s, "// Sensor SN:     \t%.*s\r\n", TEXT_FIELD(sensor_SN));
    emit(s, "// ISFET SN:      \t%.*s\r\n", TEXT_FIELD(isfet_SN));
    emit(s, "// ISE SN:        \t%.*s\r\n", TEXT_FIELD(ise_SN));
    emit(s, "// Optode SN:     \t%.*s\r\n", TEXT_FIELD(optode_SN));
    emit(s, "// CTD SN:        \t%.*s\r\n", TEXT_FIELD(ctd_SN));
    emit(s, "// Pump1 SN:      \t%.*s\r\n", TEXT_FIELD(pump_SN));
    emit(s, "// Pump2 SN:      \t%.*s\r\n", TEXT_FIELD(pump2_SN));
    emit(s, "// Package name:  \t%.*s\r\n", TEXT_FIELD(package_name));
    emit(s, "// Fab Note:      \t%.*s\r\n", TEXT_FIELD(package_fab_note));
    emit(s, "// Deploy note:   \t%.*s\r\n", TEXT_FIELD(deploy_note));
    emit(s, "// MicroSD Logging:  \t%u\r\n", unsigned(d.app_cfg[APPCFG_MICROSD_ENABLE]));
    emit(s, "// Samples to file:  \t%u\r\n", unsigned(d.app_cfg[APPCFG_LOG_SAMPLES]));
    emit(s, "// Uart Echo:     \t%u\r\n", unsigned(d.app_cfg[APPCFG_DEPLOY_UARTECHO]));
    emit(s, "// App Exec:      \t%u\r\n", unsigned(d.app_cfg[APPCFG_EXEC_SWITCHERONI]));
}
#undef TEXT_FIELD

// The data-field block: letter label, switch name and value.
struct FieldLine {
    const char* text;
    uint8_t cfg;
};
// Each text is a format with exactly one %u, which field_line fills with the switch value, and the
// lines come out in this order. The V and W lines are kept apart because their text depends on the
// value.
constexpr FieldLine FIELD_LINES[] = {
    {"A -- Sample Num               = %u", CFG_SAMPNUM},
    {"B -- MM/DD/YYYY HH:MM:SS      = %u", CFG_TIMESTAMP},
    {"C -- Battery Volt             = %u", CFG_VBAT},
    {"D -- Bias Battery Pos         = %u", CFG_BIASPOS},
    {"E -- Bias Battery Neg         = %u", CFG_BIASNEG},
    {"F -- Board Temperature        = %u", CFG_BRDTEMP},
    {"G -- Board Humidity           = %u", CFG_BRDHUMID},
    {"H -- Vthermistor              = %u", CFG_VTHERM},
    {"     Vtermistor Std           = %u", CFG_VTHERM_STD},
    {"I -- Temperature Calc         = %u", CFG_TEMPC},
    {"J -- Vrsi (Int Ref pH volt)   = %u", CFG_VRSI},
    {"     Vrsi Std                 = %u", CFG_VRSI_STD},
    {"K -- pH Vrsi Calc             = %u", CFG_PH_VRSI},
    {"L -- Vrse (Ext Ref pH volt)   = %u", CFG_VRSE},
    {"     Vrse Std                 = %u", CFG_VRSE_STD},
    {"M -- pH Vrse Calc             = %u", CFG_PH_VRSE},
    {"N -- Vrsi Biased (7pH=0v)     = %u", CFG_VRSI_B},
    {"O -- Vrsi Biased Std          = %u", CFG_VRSI_B_STD},
    {"P -- Vrse Biased (7pH=0v)     = %u", CFG_VRSE_B},
    {"Q -- Vrse Biased Std          = %u", CFG_VRSE_B_STD},
    {"R -- Counter Electrode Vk     = %u", CFG_VK},
    {"     Counter Electrode Vk Std = %u", CFG_VK_STD},
    {"T -- Counter Electrode Cur Ik = %u", CFG_IK},
    {"U -- Substrate Current        = %u", CFG_IB},
};
constexpr const char* UART3_FIELD[] = {
    "V -- Optode port Uart3 driver = %u", "V -- Optode 4831              = %u",
    "V -- OCR-504                  = %u", "V -- Lumbo pH                 = %u",
    "V -- Pico pH                  = %u"};
constexpr const char* UART4_FIELD[] = {"W -- CTD port / Uart4 driver  = %u",
                                       "W -- CTD SBE37 MicroCat       = %u",
                                       "W -- CTD Aanderaa 5860        = %u"};

// The prefix (up to 3 characters), the switch line (up to 79), the tail (up to 20) and CR LF.
void field_line(Sink& s, const char* prefix, const char* fmt, unsigned value, const char* tail) {
    constexpr size_t BODY_MAX = 79, TAIL_MAX = 20;
    char text[3 + BODY_MAX + TAIL_MAX + 3];
    size_t n = size_t(snprintf(text, 4, "%.3s", prefix));
    const int body = snprintf(text + n, BODY_MAX + 1, fmt, value);
    n += body < 0 ? 0 : std::min(size_t(body), BODY_MAX);
    snprintf(text + n, sizeof text - n, "%.20s\r\n", tail);
    emit_text(s, text);
}
} // namespace

// A padFlg of 1 puts "// " in front of each line, so that the block reads as comment in the data
// file; another value gives the bare lines.
void print_write_config_data_fields(int printFlg, int writeFlg, int padFlg) {
    Sink s{printFlg == 1, logging_on(writeFlg)};
    sink_open(s, "f_open error: %s\r\n");
    const char* prefix = padFlg == 1 ? "// " : "";
    for (const FieldLine& f : FIELD_LINES) {
        const unsigned v = sys_data.data_cfg[f.cfg];
        const bool epoch = f.cfg == CFG_TIMESTAMP && v == 2;
        // The tail carries its own line end, so the epoch time-stamp line is followed by an empty
        // line. At 19 characters it just passes field_line's limit of 20; a longer one would lose
        // its end.
        field_line(s, prefix, f.text, v, epoch ? ",  Epoch millisec\r\n" : "");
    }
    const unsigned u3 = sys_data.data_cfg[CFG_UART3_INST];
    if (u3 <= 4) field_line(s, prefix, UART3_FIELD[u3], u3, "");
    const unsigned u4 = sys_data.data_cfg[CFG_UART4_INST];
    // Values here start at 5, and the printed number is less 5 as well: a stored 7 picks the
    // Aanderaa 5860 text and shows 2, the number of that choice in the list.
    if (u4 >= 5 && u4 <= 7) field_line(s, prefix, UART4_FIELD[u4 - 5], u4 - 5, "");
    sink_close(s);
    if (s.failed) {
        uprintf("%s: line %d Returns void %d! ", "print_write_config_data_fields", DATA_FIELDS_LINE,
                1);
        prn_nl();
    }
}

namespace {
struct HeaderPart {
    bool write;  // the file copy is still wanted
    bool failed; // a file operation failed
};

// The settings, coefficients and identity. Out of line, so that its file object has left the stack
// before the data-field block opens its own.
[[gnu::noinline]] HeaderPart metadata_lines(int printFlg, int writeFlg) {
    Sink s{printFlg == 1, logging_on(writeFlg)};
    if (s.write) {
        FRESULT fr = f_open(&s.file, sys_data.fileName, FA_OPEN_ALWAYS | FA_READ | FA_WRITE);
        if (fr != FR_OK) {
            uprintf("f_open error: %s", StringFromFresult(fr));
            prn_nl();
            s.write = false;
            s.failed = true;
        } else if ((fr = f_lseek(&s.file, f_size(&s.file))) != FR_OK) {
            uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
            f_close(&s.file);
            s.write = false;
            s.failed = true;
        } else {
            s.open = true;
        }
    }
    emit_text(s, "\r\n\r\n//++************** Deployment Settings ***************\r\n");
    settings_lines(s);
    coefficient_lines(s);
    identity_lines(s);
    sink_close(s);
    return {s.write, s.failed};
}

// The closing line, appended to the file again when its copy is still wanted.
[[gnu::noinline]] bool metadata_end(int printFlg, bool write) {
    Sink s{printFlg == 1, write};
    sink_open(s, "f_open error: %s\r\n");
    emit_text(s, "//--**************************************************\r\n\r\n\r\n");
    sink_close(s);
    if (s.print) wait_consoleTx();
    return s.failed;
}
} // namespace

bool print_write_metadata_header(uint32_t currentTime, int printFlg, int writeFlg) {
    (void)currentTime; // the header shows the stored deploy time
    const HeaderPart head = metadata_lines(printFlg, writeFlg);
    print_write_config_data_fields(printFlg, head.write ? 1 : 0, 1);
    const bool end_failed = metadata_end(printFlg, head.write);
    return head.failed || end_failed;
}

bool print_write_data_header(int printFlg, int writeFlg) {
    prn_nl();
    Sink s{printFlg == 1, logging_on(writeFlg)};
    sink_open(s, "f_open error: %s\r\n");
    // prnBuf is a shared buffer, used at once here. The console gets len characters, whereas
    // file_put goes by the terminator, so the text must be terminated.
    const size_t len = build_column_header(prnBuf, PRNBUF_SIZE);
    if (s.print) console_write_all(prnBuf, len);
    if (s.open) file_put(s, prnBuf);
    sink_close(s);
    return s.failed;
}

bool write_metadata_header(uint32_t t) {
    return print_write_metadata_header(t, 0, 1);
}
bool print_metadata_header(uint32_t t) {
    return print_write_metadata_header(t, 1, 0);
}
// The clock value only fills the parameter: the header prints the stored deploy time.
bool print_all_metadata(void) {
    return print_write_metadata_header(read_hib_rtcc(), 1, 0);
}
bool write_data_header(void) {
    return print_write_data_header(0, 1);
}
bool print_data_header(void) {
    return print_write_data_header(1, 0);
}
bool get_header(void) {
    return print_write_data_header(1, 0);
}
void print_config_data_fields(void) {
    print_write_config_data_fields(1, 0, 1);
}
