/*
 * Leads an operator through the acceptance test of a board and reports the outcome.
 * board_qa_and_init runs the steps in a fixed order, and they leave their results in the shared
 * record sys_qa, where nonzero means passed except for adc24, which counts errors. The clock step
 * must come before the card step, because its time stamp names the QA file and starts the elapsed
 * time. At the end the record is stored in EEPROM, appended to the file on the card and shown on
 * the console, both texts coming from the same report routine. Questions put through ask_line have
 * a time limit, so a silent operator does not hold up the procedure.
 */
#include "qa/board_qa.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/ds3231_clock.h"
#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/error_log.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/text.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "files/commands.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "instruments/ctd.h"
#include "instruments/ctd_sbe37.h"
#include "instruments/optode.h"
#include "measure/ads1248_iso.h"
#include "measure/sample.h"
#include "platform/platform.h"
#include "qa/qa_analog.h"
#include "qa/test_cmds.h"
#include "records/data_header.h"
#include "records/output.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/i2c_fram.h"
#include "state/init_defaults.h"
#include "state/records.h"
#include "state/version.h"

namespace {
constexpr uint32_t FRAM_PROBE_WORD = 0xAA55AA55;
// Buffer size with the terminator, so a name has at most 45 characters before it is cut to the
// record's field.
constexpr int TESTER_INPUT = 46;
constexpr int KEY_LINE_S = 2;         // for the line end of the key that ends the analog test
constexpr uint32_t KEY_LOOK_MS = 200; // the shortest look for a key between two analog rows
// step_sensors also spells this limit out in its messages, which do not follow a change made here.
constexpr float BIAS_MIN_V = 3.55f;
constexpr size_t TIME_TEXT = 24;
constexpr char QA_FILE_TEMPLATE[] = "qaMMDDYY.txt";

// ---- the operator ----

void note_silence() {
    uprintf("\r\nQA: no answer in %u s, going on\r\n", unsigned(QA_OPERATOR_LIMIT_S));
}

// A line of at most size - 1 characters; an empty line when none came in time.
int ask_line(char* buf, int size) {
    // A negative count means that time ran out. It is turned into an empty line, so callers cannot
    // tell silence from an empty answer and handle both alike.
    const int n = getUserInputTimeLimit(buf, size, QA_OPERATOR_LIMIT_S);
    if (n >= 0) return n;
    buf[0] = '\0';
    note_silence();
    return 0;
}

void wait_key() {
    char line[4];
    ask_line(line, sizeof line);
}

// 'Y'/'y' 1, 'N'/'n' 0, anything else (nothing in time too) the default.
int yes_or_no(const char* prompt, int default_response) {
    uprintf("%s", prompt);
    char line[4];
    const int n = ask_line(line, sizeof line);
    // An empty line may hold nothing useful, so it is mapped to a character that matches neither
    // answer and ends at the default.
    const char key = n > 0 ? line[0] : '\0';
    if (key == 'Y' || key == 'y') return 1;
    if (key == 'N' || key == 'n') return 0;
    return default_response;
}

// Prompts with the field's value and, when something was entered, copies it in and echoes it.
void edit_text(const char* prompt, int input_size, char* field, size_t field_size,
               const char* echo) {
    // Both prompt and echo are format strings that must take a precision and then a text ("%.*s").
    // The precision keeps the print inside the field even when it holds no terminator.
    uprintf(prompt, static_cast<int>(field_size - 1), field);
    char answer[80];
    // input_size counts the terminator and is capped by the local buffer, so no answer exceeds 79
    // characters.
    const int size = input_size < static_cast<int>(sizeof answer) ? input_size : sizeof answer;
    if (ask_line(answer, size) <= 0) return;
    // Cuts an answer longer than the field and always terminates it; the echo then shows what was
    // really kept.
    snprintf(field, field_size, "%s", answer);
    uprintf(echo, static_cast<int>(field_size - 1), field);
}

// ---- the records ----

// The QA record stored and read back unchanged: 0, else the driver's status (or 1 when the copy
// read back differs).
uint32_t store_sys_qa() {
    const uint32_t status = eeprom_sys_qa_store();
    if (status != 0) return status;
    return eeprom_sys_qa_matches() ? 0 : 1;
}

// The buffer behind out must have TIME_TEXT bytes, since that size is passed on whatever the
// caller provides.
void time_text(uint32_t t, char* out) {
    systime_format(t, TimeText::mdy_short, out, TIME_TEXT);
}

// "qaMMDDYY.txt" from the "MM/DD/YY ..." text of the QA's time stamp.
void qa_file_name(const char* stamp, char* name) {
    memcpy(name, QA_FILE_TEMPLATE, sizeof QA_FILE_TEMPLATE);
    // Positions of the six digits in the stamp, stepping over the separators at 2 and 5:
    // "AB/CD/EF" becomes "qaABCDEF.txt".
    const int from[6] = {0, 1, 3, 4, 6, 7};
    for (int i = 0; i < 6; ++i) name[2 + i] = stamp[from[i]];
}

// ---- the report ----

// Where the report goes: the console, or the QA file (until a write fails).
struct ReportOut {
    // Null selects the console.
    FIL* file;
    // Keeps the first error. Later emit calls then do nothing, so report needs no checks of its
    // own and append_report looks once at the end.
    FRESULT result;
};

// The attribute has the compiler check the arguments against the format string.
void emit(ReportOut& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void emit(ReportOut& out, const char* fmt, ...) {
    char text[160];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had. Without the clamp f_write would
    // read past the buffer; with it, a longer text is cut at 159 characters.
    if (static_cast<size_t>(n) >= sizeof text) n = sizeof text - 1;
    if (out.file == nullptr) {
        // Printed through "%s" because names and notes typed by the operator may contain percent
        // signs.
        uprintf("%s", text);
        wait_consoleTx(); // the report is longer than the console's ring
        return;
    }
    if (out.result != FR_OK) return;
    UINT written = 0;
    out.result = f_write(out.file, text, static_cast<UINT>(n), &written);
    // FatFs reports a full card as FR_OK with a short count, which would otherwise pass as a
    // complete report.
    if (out.result == FR_OK && written != static_cast<UINT>(n)) out.result = FR_DISK_ERR;
}

// Any nonzero value passes, not just 1: the eeprom field, for one, holds a byte count.
void pass_fail(ReportOut& out, uint32_t field, const char* passed, const char* failed) {
    emit(out, "%s\r\n", field != 0 ? passed : failed);
}

// Precision for printing a fixed-size text field, so that one without a terminator is not read
// past its end: a field of 8 gives 7. It accepts arrays only; a pointer does not compile.
template <size_t N> int bound(const char (&)[N]) {
    return static_cast<int>(N - 1);
}

// Reads the records in RAM. The two serial numbers come from sys_data and not from the QA record,
// so a stored report is shown with the serial numbers that are current now.
void report(ReportOut& out) {
    const qaData& q = sys_qa;
    char stamp[TIME_TEXT];
    time_text(q.time, stamp);
    emit(out, "Tester: %.*s\r\n", bound(q.tester), q.tester);
    emit(out, "Board fabrication note: %.*s\r\n", bound(q.board_fab_note), q.board_fab_note);
    emit(out, "Board SN: %.*s\r\n", bound(sys_data.board_SN), sys_data.board_SN);
    emit(out, "DARI SN: %.*s\r\n", bound(sys_data.dari_SN), sys_data.dari_SN);
    emit(out, "Firmware QA version: %.*s\r\n", bound(q.firmware_version), q.firmware_version);
    emit(out, "Test time = %u sec\r\n", unsigned(q.test_time));
    emit(out, "Test timestamp:  %s\r\n", stamp);
    pass_fail(out, q.microSD, "microSD passed", "microSD failed");
    pass_fail(out, q.eeprom, "EEPROM passed", "EEPROM failed");
    pass_fail(out, q.sys_data_init, "sys_data initialized, passed",
              "sys_data NOT initialized, failed");
    pass_fail(out, q.fram, "FRAM passed", "FRAM failed");
    pass_fail(out, q.aux_pwr1, "Aux Pwr1 passed", "Aux Pwr1 failed");
    pass_fail(out, q.aux_pwr2, "Aux Pwr2 passed", "Aux Pwr2 failed");
    pass_fail(out, q.aux_pwr3, "Aux Pwr3 passed", "Aux Pwr3 failed");
    pass_fail(out, q.ctd, "CTD passed", "CTD failed");
    pass_fail(out, q.optode, "Optode passed", "Optode failed");
    pass_fail(out, q.comm_pwr, "Comm Pwr passed", "Comm Pwr failed");
    emit(out, "ADC24 report:\r\n");
    // The column titles go out in two calls because together they exceed what emit can hold in
    // one.
    emit(out, "%s",
         "\tADCerr  \t Vrsi   \tVrsiStd \tVrsiErr \t  Vrse  \tVrseStd \tVrseErr \tVtherm  "
         "\tVthrmStd\tVthrmErr");
    const uint32_t level = sys_data.app_cfg[APPCFG_MENU_LEVEL];
    if (level == 0) {
        emit(out, "%s",
             "\t  Ik    \t Ik_std \t Ik_err \t  Vk    \t Vk_std \t Vk_err \t   Ib   \t  Ib_std\t "
             "Ib_err \t Vbias+ \t  Vbias-\r\n");
    } else if (level == 1) {
        emit(out, "%s",
             "\t  Ik    \t Ik_std \t Ik_err \t  Vk    \t Vk_std \t Vk_err \t   Ib   \t  Ib_std\t "
             "Ib_err \t   Vb   \t  Vb_std \t Vb_err \t Vbias+ \t Vbias-\r\n");
    }
    emit(out, "\t  %3u   \t", unsigned(q.adc24));
    // The order must follow the column titles. The three Vb values stand last so that they can be
    // left off by shortening the count.
    const float values[] = {q.Vrsi,   q.Vrsi_std,   q.Vrsi_err,   q.Vrse, q.Vrse_std, q.Vrse_err,
                            q.Vtherm, q.Vtherm_std, q.Vtherm_err, q.Ik,   q.Ik_std,   q.Ik_err,
                            q.Vk,     q.Vk_std,     q.Vk_err,     q.Ib,   q.Ib_std,   q.Ib_err,
                            q.Vb,     q.Vb_std,     q.Vb_err};
    // Seven quantities with value, deviation and error make 21 columns; without Vb there are 18.
    const size_t shown = level == 1 ? 21 : 18;
    for (size_t i = 0; i < shown; ++i) emit(out, "%8.6f\t", static_cast<double>(values[i]));
    emit(out, "%8.3f\t%8.3f\t\r\n", static_cast<double>(q.Vbias_pos),
         static_cast<double>(q.Vbias_neg));
}

// Appends the report to the QA file; FR_OK when all of it reached the card.
FRESULT append_report(const char* name) {
    FIL* qa_file = command_file();
    memset(qa_file, 0, sizeof(FIL));
    FRESULT fr = f_open(qa_file, name, FA_OPEN_ALWAYS | FA_READ | FA_WRITE);
    if (fr != FR_OK) return fr;
    // Opening leaves the position at the start of the file, where the report would overwrite the
    // line step_card has put there.
    fr = f_lseek(qa_file, f_size(qa_file));
    if (fr == FR_OK) {
        ReportOut out{qa_file, FR_OK};
        emit(out, "\r\n----- QA Procedure complete, QA Report:  -----\r\n\r\n");
        report(out);
        fr = out.result;
    }
    // The close is done after a failed seek or write too. It can fail itself, as it flushes
    // buffered data, but an earlier error takes precedence in the result.
    const FRESULT closed = f_close(qa_file);
    return fr != FR_OK ? fr : closed;
}

// ---- the steps ----

void step_init() {
    sys_qa.sys_data_init = 0;
    if (microSD_flg == 0) microSD_flg = init_uSDCard();
    eeprom_sys_qa_defaults();
    // Starts as failed; only a store that reads back unchanged changes it.
    sys_qa.eeprom = 0;
    const uint32_t size = EEPROMSizeGet();
    // Checked before the store, so nothing is written to an EEPROM that is too small for the data.
    if (size < QA_EEPROM_NEEDED) {
        uprintf("   Fail EEPROM:  %u is less than sys_data size of %u\r\n", unsigned(size),
                unsigned(QA_EEPROM_NEEDED));
        uprintf("   Fail sys_data init\r\n");
    } else if (const uint32_t status = store_sys_qa(); status != 0) {
        uprintf("   Fail EEPROM:  sys_qa not stored, status %u\r\n", unsigned(status));
        uprintf("   Fail sys_data init\r\n");
    } else {
        // Holds the size checked rather than a plain 1; pass_fail takes any nonzero value as
        // passed.
        sys_qa.eeprom = QA_EEPROM_NEEDED;
        uprintf("   Pass EEPROM (sys_qa size %u)\r\n", unsigned(QA_EEPROM_NEEDED));
        uprintf("   Pass sys_data init\r\n");
        sys_qa.sys_data_init = 1;
    }
    version_to_field(sys_qa.firmware_version, sizeof sys_qa.firmware_version);
    sys_qa.fram = 0;
    uint32_t word = 0;
    // The driver must report success and the word must match; a bus that answers with wrong data
    // fails as well.
    if (is_ok(fram_probe(&word)) && word == FRAM_PROBE_WORD) {
        sys_qa.fram = 1;
        uprintf("   Pass FRAM\r\n");
    } else {
        uprintf("   Fail FRAM.   This board cannot be used for science\r\n");
    }
    fram_sys_samp_defaults();
    fram_sys_samp_store();
    // The store above ran before the EEPROM, init, version and FRAM fields had their final values,
    // so the record is written again. The status is not looked at here; store_results verifies the
    // record at the end.
    eeprom_sys_qa_store();
}

void step_tester() {
    uprintf("\r\nEnter Tester Name (your name will be added to the lottery drawing) [%.*s]: ",
            bound(sys_qa.tester), sys_qa.tester);
    char name[TESTER_INPUT];
    // An empty answer or silence keeps the name already in the record.
    if (ask_line(name, sizeof name) <= 0) return;
    snprintf(sys_qa.tester, sizeof sys_qa.tester, "%s", name);
    uprintf("\r\nTester name recorded as: %.*s.  Welcome to Quality Assurance!\r\n",
            bound(sys_qa.tester), sys_qa.tester);
}

void step_clock(char* stamp) {
    uprintf("\r\nQA: ----- RTC test -----\r\n");
    sys_data.GMT = 0;
    const uint32_t t = getDateAndTimeTimeLimit(QA_OPERATOR_LIMIT_S);
    // Zero means that no time was entered; the clock then keeps running as it was.
    if (t != 0) {
        HibernateRTCSet(t);
        ds3231_set_time(); // its copy, as the "time" command keeps it
        uprintf("\r\nTime now: ");
        printCurrentTime();
        uprintf(" Local\r\n");
    }
    prn_nl();
    // Taken after any setting of the clock, because board_qa_and_init subtracts it from a later
    // reading to get the test time. Setting the clock between the two readings would falsify the
    // result.
    sys_qa.time = read_hib_rtcc();
    time_text(sys_qa.time, stamp);
    uprintf("   Test timestamp:  %s", stamp);
}

// The QA file is opened (created when missing), written at its end and closed; the card passes
// only when the close, which puts the data on the card, succeeds too.
void step_card(const char* name, const char* stamp) {
    uprintf("\r\nQA: ----- microSD test -----\r\n");
    sys_qa.microSD = 0;
    FIL* qa_file = command_file();
    memset(qa_file, 0, sizeof(FIL));
    // Becomes true only after a complete write and false again when the close fails, so every
    // failing path leaves the card's result at 0.
    bool written = false;
    FRESULT fr = f_open(qa_file, name, FA_OPEN_ALWAYS | FA_READ | FA_WRITE);
    if (fr != FR_OK) {
        uprintf("QA file failed to open, check microSD card slot for 8GB uSD\r\n");
    } else if ((fr = f_lseek(qa_file, f_size(qa_file))) != FR_OK) {
        uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
        error_store("f_lseek error");
    } else {
        char text[64];
        // The text always fits: 16 characters, a stamp of at most 23 and the line end make 41, so
        // n is the length really held in the buffer.
        const int n = snprintf(text, sizeof text, "QA microSD test %s\r\n", stamp);
        UINT done = 0;
        fr = f_write(qa_file, text, static_cast<UINT>(n), &done);
        if (fr == FR_OK && done != static_cast<UINT>(n)) fr = FR_DENIED; // card full
        if (fr != FR_OK)
            uprintf("  Fail: f_write error: %s\r\n", StringFromFresult(fr));
        else
            written = true;
    }
    fr = f_close(qa_file);
    if (fr != FR_OK) {
        uprintf("   Fail: f_close error: %s\r\n", StringFromFresult(fr));
        error_store("f_close error");
        written = false;
    }
    if (!written) return;
    sys_qa.microSD = 1;
    uprintf("  Passed\r\n");
}

void step_metadata() {
    uprintf("\r\nQA: --------- Enter Meta Data  --------------\r\n");
    for (;;) {
        enter_qa_metadata();
        prn_nls(2);
        // Silence counts as "no", which ends the loop when nobody is there to answer.
        if (!yes_or_no("Redo metadata entry (Y/N) [N]:  ", 0)) break;
        prn_nl();
        uprintf("well ok, re-enter the metadata");
        prn_nls(2);
    }
    // A nonzero return means failure. It takes back the pass from step_card, and step_report then
    // does not try to append to the file.
    if (print_write_metadata_header(sys_qa.time, 1, 1)) {
        sys_qa.microSD = 0;
        uprintf("FAIL: Not able to write metadata, File system error, check SD Card\r\n");
    }
}

void step_sensors() {
    prn_nl();
    uprintf("QA: about to turn iso power on - note current now on 12v supply");
    prn_nls(2);
    uprintf("QA: hit any key, additional current of 2mA to 3mA is expected, more or less is a "
            "Fail.");
    prn_nl();
    // Holds the procedure so that the operator can read the supply current before the sensors are
    // displayed.
    wait_key();
    uprintf("checking bias battery and onboard environmental sensors: bias batteries should be "
            "above 3.55v");
    prn_nls(2);
    if (!display_battery_boardSensors_for(QA_OPERATOR_LIMIT_S)) note_silence();
    // Copied after the display call has ended, so the record gets the readings as that call left
    // them.
    sys_qa.Vbias_pos = fBiasPos;
    sys_qa.Vbias_neg = fBiasNeg;
    // A NaN reading (converter silent) fails too.
    if (!(fBiasPos > BIAS_MIN_V) || !(fBiasNeg > BIAS_MIN_V)) {
        // Low batteries are only announced. The record has no pass flag for them, and the report
        // shows just the two voltages.
        uprintf(
            "   Fail bias batteries: bias(+,-) = %5.2fV, %5.2fV, both should be above 3.55V\r\n",
            static_cast<double>(fBiasPos), static_cast<double>(fBiasNeg));
    }
    prn_nl();
}

void step_analog() {
    uprintf("Analog to Digital test: iso power on, adg1609 mux init'd, reading ads1284 adc and "
            "testing analog frontend against expected variation ");
    prn_nls(2);
    openADS1248_iso();
    delay_msec(100);
    ADS1248_gpio_init();
    delay_msec(10);
    const uint32_t start = Timer_10ms();
    prn_nl();
    uprintf("The 24bit ADC QA test assumes an analog sim, aka Quistelan v2, is connected to the "
            "DARI.   To end DARI test, Hit a key, then wait for sample row to finish");
    prn_nl();
    // A nonzero start value, so the test counts as failed until the first row replaces it.
    sys_qa.adc24 = 10;
    prn_nls(2);
    uprintf("%s", qa_analog_header());
    prn_nl();
    // The first row runs at once, even when a key is already waiting; a key ends the test after
    // the row in progress. Between rows the test waits for a key until the next row is due (at
    // least a moment, as a row can take longer than the period).
    bool key = false;
    for (;;) {
        const uint32_t row_start = Timer_10ms();
        // Each row overwrites the count, so the record ends up with the errors of the last row,
        // not a sum.
        sys_qa.adc24 = test_sampling_dari(1);
        const uint32_t since = Timer_10ms() - row_start;
        // Ticks are 10 ms, hence the factor. A row that took 4 ticks less than QA_ROW_TICKS leaves
        // 5 ticks or 50 ms, which the wait below raises to 200 ms. The comparison comes first
        // because the unsigned subtraction would wrap for a long row.
        const uint32_t until_next = since > QA_ROW_TICKS ? 0 : (QA_ROW_TICKS + 1 - since) * 10u;
        key = wait_until([] { return UARTRxBytesAvail() > 0; },
                         Deadline::ms(until_next > KEY_LOOK_MS ? until_next : KEY_LOOK_MS));
        if (key) break;
        // The limit in ticks, 100 per second. It is tested only between rows, so the test can
        // overrun it by the row in progress and the wait.
        if (Timer_10ms() - start >= QA_OPERATOR_LIMIT_S * 100u) {
            note_silence();
            break;
        }
    }
    if (sys_qa.adc24 != 0) uprintf("sys_qa.adc24 error count = %u\r\n", unsigned(sys_qa.adc24));
    // Takes the key and its line end out of the input, so that they are not read as the answer to
    // a later question.
    if (key) consume_key_timed(KEY_LINE_S);
    // The converter is closed while the isolated supply is still on; the power goes off only
    // afterwards.
    closeADS1248_iso();
    pwr_iso_off();
    uprintf("\r\niso power off\r\n");
}

void step_ports() {
    // Cleared first, so that passes left in the record by an earlier run cannot show up as results
    // of this one.
    sys_qa.aux_pwr1 = sys_qa.aux_pwr2 = sys_qa.aux_pwr3 = 0;
    sys_qa.ctd = sys_qa.optode = sys_qa.comm_pwr = 0;
    uprintf("\r\nQA: ------- Testing External Instrument interfaces -------\r\n");
    sys_qa.ctd = static_cast<uint32_t>(ctd_sbe37_qa_test());
    // Each instrument is closed as soon as its test ends, before the next one is tried and whether
    // or not it passed.
    ctd_close();
    uprintf("%s", sys_qa.ctd ? "  CTD interface passed\r\n" : "  CTD interface failed\r\n");
    sys_qa.optode = static_cast<uint32_t>(optode_qa_test());
    optode_close();
    uprintf("%s",
            sys_qa.optode ? "  Optode interface passed\r\n" : "  Optode interface failed\r\n");
    prn_nl();
}

// Stores the record; a store that fails clears the EEPROM results first in RAM, so that the
// report shows them failed.
void store_results(bool announce) {
    if (store_sys_qa() == 0) {
        if (announce) uprintf("QA data written to EEPROM, use Test menu to see QA report\r\n");
        return;
    }
    sys_qa.sys_data_init = 0;
    sys_qa.eeprom = 0;
    // The status is ignored, as the failure is reported below in any case.
    eeprom_sys_qa_store(); // what can be kept of the failures
    prn_nls(2);
    uprintf("Error storing qa data in EEPROM");
    prn_nl();
}

void step_report(const char* name) {
    // Skipped when the card or the metadata write has failed; the console report still follows.
    if (sys_qa.microSD != 0) {
        const FRESULT fr = append_report(name);
        if (fr != FR_OK) {
            uprintf("  Fail: QA report not written to %s: %s\r\n", name, StringFromFresult(fr));
            // The stored record was written while the card still counted as good, so it is stored
            // again, this time without the success message. The console report below then shows
            // the card as failed.
            sys_qa.microSD = 0;
            store_results(false);
        }
    }
    uprintf("Elapsed time %u sec\r\n", unsigned(sys_qa.test_time));
    prn_nls(2);
    uprintf("----- QA Procedure complete, QA Report:  -----");
    prn_nls(2);
    print_qa_report();
    prn_nls(2);
    uprintf("Thankyou %.*s, your QA time was %u sec.  Have a nice day.", bound(sys_qa.tester),
            sys_qa.tester, unsigned(sys_qa.test_time));
    prn_nls(2);
}
} // namespace

// With initFlg other than 1, step_init is skipped and the EEPROM, init, FRAM and version fields
// keep what the record already held. The return value is 1 whatever the results; they have to be
// read from sys_qa.
int board_qa_and_init(int initFlg) {
    uprintf("\r\nQA: ----- EEPROM / sys_data init -----\r\n");
    if (initFlg == 1) step_init();
    step_tester();
    char stamp[TIME_TEXT];
    step_clock(stamp);
    char name[sizeof QA_FILE_TEMPLATE];
    qa_file_name(stamp, name);
    step_card(name, stamp);
    step_metadata();
    step_sensors();
    step_analog();
    step_ports();
    // The elapsed time goes into the record before it is stored.
    sys_qa.test_time = read_hib_rtcc() - sys_qa.time;
    // Comes before the report, because a failed store changes the EEPROM results that the report
    // prints.
    store_results(true);
    step_report(name);
    return 1;
}

// The sizes passed count the terminator, so 13 allows the 12 characters of an 8.3 name; the form
// itself is not checked. The fabrication notes go into the QA record, the other entries into
// sys_data.
void enter_qa_metadata(void) {
    edit_text("\r\nEnter data file name (no spaces, 8.3 format) [%.*s]: ", 13, sys_data.fileName,
              sizeof sys_data.fileName, "\r\nFile name now: %.*s\r\n");
    edit_text("\r\nEnter user initials [%.*s]: ", 7, sys_data.user, sizeof sys_data.user,
              "\r\nUser initials now: %.*s\r\n");
    edit_text("\r\nEnter FENWO Serial # [%.*s]: ", 23, sys_data.board_SN, sizeof sys_data.board_SN,
              "\r\nBoard Serial #: %.*s\r\n");
    edit_text("\r\nEnter DARI Serial # [%.*s]: ", 23, sys_data.dari_SN, sizeof sys_data.dari_SN,
              "\r\nDARI Serial #: %.*s\r\n");
    edit_text("\r\nEnter board Fabrication notes [%.*s]: ", 79, sys_qa.board_fab_note,
              sizeof sys_qa.board_fab_note, "\r\nBoard Fab notes: %.*s\r\n");
}

void print_qa_report(void) {
    ReportOut out{nullptr, FR_OK};
    report(out);
}

// The record in RAM waits in the shared print buffer (scratch here, as for the procedure) while
// the stored one is shown.
void print_stored_qa_report(void) {
    static_assert(sizeof(qaData) <= PRNBUF_SIZE);
    memcpy(prnBuf, &sys_qa, sizeof sys_qa);
    eeprom_sys_qa_retrieve();
    // Erased EEPROM reads as all ones, while the procedure stores only 0 or 1 in this field, so
    // the value marks a record that was never written.
    if (sys_qa.microSD == 0xFFFFFFFFu) {
        uprintf("No QA report stored\r\n");
    } else {
        print_qa_report();
    }
    // Nothing called since the first copy may write to prnBuf, or the record would come back
    // damaged. emit formats into a buffer of its own.
    memcpy(&sys_qa, prnBuf, sizeof sys_qa);
}

// "qa1": the character after the keyword is '1'.
void cmdQAHandler(void) {
    // The length is tested before the third character is read: "qa" alone gives 0 and skips
    // step_init, "qa1" gives 1 and runs it.
    board_qa_and_init(text_len(rx0.buf, 3) > 2 && rx0.buf[2] == '1' ? 1 : 0);
}
