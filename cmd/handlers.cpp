// Console-mode, configuration-query, help, version, loop-ending and acknowledgement handlers.
#include "cmd/handlers.h"

#include <cstring>

#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "platform/platform.h"
#include "state/eeprom_store.h"
#include "state/records.h"
#include "state/version.h"

// Carries out console commands as argument-free functions that talk to the rest of the program
// through shared records. The receiver in `handle_m2m_comm` has already folded the line to lower
// case, so a handler picks its arguments out of `rx0.buf` by fixed position. Mode handlers change
// the line time-out and flags in memory, while `cmd_store_set` also writes `sys_data` to EEPROM
// and reads it back. The help functions walk the `serCmd` table up to its entry with `kwdLen` 0.
// Replies go out through `uprintf` and `prn_nl`, which apply the configured line-end mode.
uint32_t helpCnt;

void cmdAckHandler(void) {}

void cmdHHHandler(void) {
    const char digit = rx0.buf[3];
    // "hh,3" has its digit at index 3 and gives 3. A bare "h" finds the NUL left by the receiver's
    // reset there and gives 1, as does a digit outside 2-4.
    const uint32_t mult = (digit >= '2' && digit <= '4') ? static_cast<uint32_t>(digit - '0') : 1;
    cmd_h2m_mode_set(mult);
    uprintf("term time = %u msec", static_cast<unsigned>(cmd_h2m_timeout_get()));
    prn_nl();
    ++helpCnt;
}

void cmdH2mHandler(void) {
    const uint32_t was = cmd_h2m_timeout_get();
    uprintf("was term time = %u msec", static_cast<unsigned>(was));
    prn_nl();
    // Rounds the old time-out up to a multiplier of 1 to 4: 250 ms gives 1, 2250 ms (left by
    // "m2m,9") gives 3, and 3000 ms or more gives 4. The old value must be read before the mode is
    // set.
    const uint32_t mult = was < 1000 ? 1 : was < 2000 ? 2 : was < 3000 ? 3 : 4;
    cmd_h2m_mode_set(mult);
    uprintf("now term time = %u msec", static_cast<unsigned>(cmd_h2m_timeout_get()));
    prn_nl();
}

void cmdYHandler(void) {
    uprintf("term time = %u", static_cast<unsigned>(cmd_h2m_timeout_get()));
    prn_nl();
}

void cmdSleepHandler(void) {
    // Must test the flag before the next line clears it. With no continuous printing active,
    // `rx0.cmd` keeps the value it already had.
    if (databarFlg == 1) rx0.cmd = CMD_CODE_DATABAR_STOPPED; // stop printing, stay in the loop
    databarFlg = 0;
}

// ---- machine mode ----
void cmdM2mHandler(void) {
    const char digit = rx0.buf[4]; // "m2m,<digit>"
    const uint32_t mult = (digit >= '1' && digit <= '9') ? static_cast<uint32_t>(digit - '0') : 1;
    // "m2m,4" gives 1000 ms; without a valid digit it is 250 ms. A started line that stays silent
    // this long is ended as if a CR had arrived, and the receiver's reset does not touch the
    // value.
    rx0.tick_ms_delim = mult * M2M_TIMEOUT_STEP_MS;
    sys_data.terminal_mode = 1;
    sys_data.echo_flag = 0;
    uprintf("term time = %u msec", static_cast<unsigned>(rx0.tick_ms_delim));
    prn_nl();
}

// ---- configuration queries ----
bool store_sys_data_checked(void) {
    eeprom_sys_data_store();
    static constexpr uint32_t CHUNK = 64;
    // A word array because `EEPROMRead` fills 32-bit words; addresses and lengths must therefore
    // be multiples of 4.
    uint32_t words[CHUNK / 4];
    const auto* record = reinterpret_cast<const uint8_t*>(&sys_data);
    for (uint32_t off = 0; off < sizeof sys_data; off += CHUNK) {
        // The last chunk is cut to what remains: a 136-byte record is read as 64, 64 and 8 bytes.
        const uint32_t n = sizeof sys_data - off < CHUNK ? sizeof sys_data - off : CHUNK;
        if (EEPROM_ADDR_SYS_DATA + off + n > EEPROMSizeGet()) return false;
        EEPROMRead(words, EEPROM_ADDR_SYS_DATA + off, n);
        // Compares with the live record, so `sys_data` must not change between the store and this
        // check.
        if (memcmp(words, record + off, n) != 0) return false;
    }
    return true;
}

void cmd_store_get(void) {
    uprintf("%u", static_cast<unsigned>(sys_data.app_cfg[APPCFG_MICROSD_ENABLE]));
}

void cmd_store_set(void) {
    // The two spellings put the digit at different positions, 6 after "store," and 8 after
    // "microsd,". If neither holds '1', the switch goes off.
    const bool on = rx0.buf[6] == '1' || rx0.buf[8] == '1'; // "store,1" or "microsd,1"
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = on ? 1 : 0;
    store_sys_data_checked();
}

void cmd_period_get(void) {
#if defined(VELSO_BOARD_LUMBO)
    uprintf("period=%u", static_cast<unsigned>(sys_data.sampling_period));
#else
    uprintf("%u", static_cast<unsigned>(sys_data.sampling_period));
#endif
}

void cmd_get_filename(void) {
    // The precision stops the print at the end of the field, even if the name fills it without a
    // NUL.
    uprintf("%.*s", static_cast<int>(sizeof sys_data.fileName), sys_data.fileName);
    prn_nl();
}

void cmd_k0_help(void) {
    uprintf("k0_hcl=%f", double(sys_data.k0_HCL));
    prn_nl();
    uprintf("k0_sw=%f", double(sys_data.k0_SW));
    prn_nl();
    uprintf("k0std_sw=%f", double(sys_data.k0std_SW));
    prn_nl();
    for (int i = 0; i < 4; ++i) {
        uprintf("k2[%d]=%.5e", i, double(sys_data.K2_Cal[i]));
        prn_nl();
    }
    for (int i = 0; i < 10; ++i) {
        uprintf("fp[%d]=%.5e", i, double(sys_data.fP_Cal[i]));
        prn_nl();
    }
}

// ---- help ----
namespace {
constexpr int HELP_PER_LINE = 4;

// The second word of the line, split at ',' and ' ' (copied, bounded).
bool second_word(char* out, size_t size) {
    const char* p = rx0.buf;
    while (*p != '\0' && *p != ',' && *p != ' ') ++p; // the command word
    while (*p == ',' || *p == ' ') ++p;
    size_t n = 0;
    // Keeps one byte for the NUL, so `size` must be at least 1; a 16-byte buffer takes 15
    // characters and the rest of the word is dropped.
    while (p[n] != '\0' && p[n] != ',' && p[n] != ' ' && n + 1 < size) {
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    return n > 0;
}

void list_commands() {
    uprintf("help <cmd> for specific details.");
    prn_nl();
    uprintf("commands are:");
    prn_nl();
    int column = 0;
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e) {
        uprintf("%12s[%5s] ", e->keyword, e->opts);
        if (++column % HELP_PER_LINE == 0) {
            prn_nl();
            // Lets the transmitter catch up after a full row, so the long table does not pile up
            // in the console's output queue.
            wait_consoleTx();
        }
    }
    prn_nl();
}

void help_on(const char* word) {
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e) {
        // Only the first `kwdLen` characters count and the first match wins, so an entry whose
        // compared part begins a later keyword hides that one.
        if (strncmp(word, e->keyword, e->kwdLen) != 0) continue;
        uprintf("%s[%s] %s", e->keyword, e->opts, e->helpText);
        prn_nl();
        for (int slot = 0; slot < CMD_SLOTS && e->opts[slot] != '\0'; ++slot) {
            // `opts` and `func` run in parallel: with options "?h" the help function is `func[1]`.
            // It runs while `rx0.buf` still holds the "help" line, so it cannot take arguments
            // from its usual positions.
            if (e->opts[slot] == 'h' && e->func[slot] != nullptr) {
                e->func[slot](); // the command's own help
                break;
            }
        }
        break;
    }
    prn_nl();
}
} // namespace

void print_command_list(void) {
    list_commands();
}

void commandHelp(void) {
    char word[16];
    if (second_word(word, sizeof word))
        help_on(word);
    else
        list_commands();
}

// ---- small ones ----
void cmdNotImplemented(void) {
    // The sampfast help text quotes this message, so the two must change together.
    uprintf("error command: Imp Es Nada");
    prn_nl();
}

#if !defined(VELSO_BUILD_ID)
// Keeps the version printout building when the build passes no identifier; a supplied value must
// be a string, since it is printed with %s.
#define VELSO_BUILD_ID "unknown"
#endif

#if defined(VELSO_BOARD_LUMBO)
// The fast nitrate sampling runs on boards with the Vesk sensor; this board keeps its help text
// and answers the command itself as not implemented.
void cmd_sampfast_help(void) {
    static constexpr const char* LINES[] = {
        "sampfast            - fast Vesk sampling every 1 seconds, with 10 light scans in between "
        "dark scans (default params)",
        "sampfast,<s>        - fast Vesk sampling every <s> seconds",
        "sampfast,<s>,<n>    - fast Vesk sampling every <s> seconds, <n> light scans per dark scan",
        "  any key ends fast sampling; the samples go to the data file as usual",
        "  (needs the Vesk nitrate sensor: this board answers \"error command: Imp Es Nada\")",
    };
    for (const char* line : LINES) {
        uprintf("%s", line);
        prn_nl();
    }
}
#endif

void print_cmd_version(void) {
#if defined(VELSO_BOARD_LUMBO)
    // The padded fields turn 5, 2, 0 into "V5.02.00".
    uprintf("%s %s, Velso V%d.%02d.%02d ", "Lumbo", "revC", 5, 2, 0);
    prn_nl();
    uprintf("git hash: %s", VELSO_BUILD_ID);
    prn_nl();
    prn_nl();
#else
    uprintf("%s", FIRMWARE_VERSION);
    prn_nl();
#endif
}
