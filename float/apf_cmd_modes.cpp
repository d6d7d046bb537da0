// Console modes, help and the loop-ending commands of the float link.
#include "float/apf_cmd_modes.h"

#include "cmd/cmd_line.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "core/main_menu.h"
#include "float/apf_power.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "state/records.h"

namespace {
// The reference printed by "hh" and "help,all": one line per command or group.
constexpr const char* REFERENCE[] = {
    "Float commands (m2m: one reply line each; NAK,<CMD>,<reason> refuses):",
    "  w                    ping: serial number and firmware",
    "  ts ss sl             sample by sensor mode, silent sample, send last result",
    "  s1 s2 t0 t1 t2       nitrate, pH, ISFET samples (sets the sensor mode)",
    "  nitrate no3 ph       the last nitrate or pH result by name",
    "  e e1 e2              error counters (system, Vesk, Kolt)",
    "  se se,?              next error-log record (EOF at the end), records waiting",
    "  status[,h|,reset]    error and reset counters",
    "  c c1 c2 cal          configuration: float, Vesk, Kolt; calibration",
    "  readzcoef readecoef  load the nitrate calibration files into FRAM",
    "  zcoef ecoef cal,ph   calibration listings (ACK each line; CAL,EOF,0x<CRC>)",
    "  cal,kolt             Kolt thermistor coefficients (\\KOLT\\SHHCOEFS.CAL)",
    "  gh1 gh2 sys          Vesk and Kolt header blocks; status display (human mode)",
    "  fit[,?|,m,c,t,s]     fit model, concentrations, T compensation, salinity fit",
    "  spectra[,?|,p,a,l,d] integration time, pre, light and dark scans",
    "  tint[,?|,ms]         integration time",
    "  ctd[,?|,T,S[,P]]     CTD values from the float",
    "  profile[,?|,i|,d|,n] profile number",
    "  mode[,?|,0|,1]       operating selector (1: float operation)",
    "  qconfig[,h|,n] q     sensor type",
    "  rtc[,?|,h|,unix]     clock",
    "  vinmin[,?|,vesk,V|,kolt,V]  supply minimum",
    "  sernum[,name[,val]]  serial numbers",
    "  baud[,?|,h|,rate]    console rate (ACK at the new rate)",
    "  echo,on|off dbg,0|1 diag,t  console echo, debug lines, sample timing",
    "  dev stat wdog p s t  devices, watchdog, profile, sample counts, acquisition time",
    "  init defaults        start of deployment; factory defaults",
    "  test,h               test sub-commands",
    "  ik,vk,... ,set,c|,get  data fields (biasneg biaspos ib ik tempc vbat vk vk_std vrsi",
    "                       vrsi_std vrse vrse_std vtherm vtherm_std timestamp sampnum)",
    "  gh gm gc ec config period filename time settings version  as on the bench",
    "  ls cd pwd cat cp mv rm mkdir touch chkdsk format  card files",
    "  h hh h2m m2m[,n] y m  modes, line time-out, main menu",
    "  slp sleep off        sleep (the board wakes on the next byte)",
};

constexpr const char* FILE_HELP[] = {
    "ls [dir]      list a directory",
    "cd <dir>      change directory",
    "pwd           current directory",
    "cat <file>    type a file",
    "cp <a> <b>    copy a file",
    "mv <a> <b>    rename or move",
    "rm <name>     remove a file or directory",
    "mkdir <dir>   make a directory",
    "touch <file>  create or date a file",
    "chkdsk        card check",
    "format        format the card (asks first)",
};

// The count must come from the caller, since sizeof on this pointer would not give the length of
// the array.
void print_lines(const char* const* lines, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Printed through "%s" so that a percent sign in a help line is not read as a conversion.
        uprintf("%s", lines[i]);
        prn_nl();
        wait_consoleTx(); // the whole text does not fit the transmit ring at once
    }
}

void print_term_time(void) {
    uprintf("term time = %u msec", static_cast<unsigned>(apf_h2m_timeout_get()));
    prn_nl();
}
} // namespace

// Only a multiplier of 0 is handled here; the rest of the switch is left to the command-line code,
// so 0 and 1 have the same effect.
void apf_h2m_mode_set(uint32_t mult) {
    cmd_h2m_mode_set(mult == 0 ? 1 : mult);
}

// Changes the time-out, the terminal mode and the echo together, because a line sent by the float
// needs all three to fit. Nothing is stored here.
void apf_m2m_mode_set(uint32_t mult) {
    // A multiplier of 3 ends a line after 3 x 250 = 750 ms of silence, and 0 gives 250 ms like 1.
    rx0.tick_ms_delim = (mult == 0 ? 1 : mult) * APF_M2M_STEP_MS;
    sys_data.terminal_mode = 1;
    sys_data.echo_flag = 0;
}

uint32_t apf_h2m_timeout_get(void) {
    return cmd_h2m_timeout_get();
}

bool apf_human(void) {
    return sys_data.terminal_mode == 0;
}

void apf_print_help(uint32_t count) {
    print_term_time();
    if (count != 0) return;
    uprintf("Type help for the commands, help,all for what they do, m for the main menu");
    prn_nl();
}

void print_cmd_big_help(void) {
    print_lines(REFERENCE, sizeof REFERENCE / sizeof REFERENCE[0]);
}

// The mode is switched first so that the time-out printed is the new one. The counter is passed
// before it is raised, so a count of 0 reaches apf_print_help and brings the extra hint.
void apf_cmd_h(int, const char*) {
    apf_h2m_mode_set(1);
    apf_print_help(helpCnt);
    ++helpCnt;
}

void apf_cmd_hh(int mult, const char*) {
    apf_h2m_mode_set(static_cast<uint32_t>(mult));
    print_term_time();
    print_cmd_big_help();
}

// Derives the human multiplier from the time-out in force, which must be read before the switch
// overwrites it. Below 1000 ms gives 1, below 2000 gives 2, below 3000 gives 3, and anything
// longer gives 4. After "m2m,5" the time-out is 1250 ms, so the multiplier is 2. Repeating the
// command in human mode gives 4, since even one step of 50000 ms is above the last limit.
void apf_cmd_h2m(int, const char*) {
    const uint32_t was = apf_h2m_timeout_get();
    uprintf("was term time = %u msec", static_cast<unsigned>(was));
    prn_nl();
    apf_h2m_mode_set(was < 1000 ? 1 : was < 2000 ? 2 : was < 3000 ? 3 : 4);
    uprintf("now term time = %u msec", static_cast<unsigned>(apf_h2m_timeout_get()));
    prn_nl();
}

// The reply comes after the switch, so it shows the new time-out: "m2m,9" reports 2250 ms.
void apf_cmd_m2m(int mult, const char*) {
    apf_m2m_mode_set(static_cast<uint32_t>(mult));
    print_term_time();
}

// The main menu is for a person: in machine mode the float is told so.
void apf_cmd_m(int, const char*) {
    if (apf_human())
        apf_enter_main_menu();
    else
        apf_nak("M", "HumanModeOnly", nullptr);
}

// Reads the receiver's field directly, the same one apf_m2m_mode_set writes.
void apf_cmd_y(int, const char*) {
    uprintf("term time = %u", static_cast<unsigned>(rx0.tick_ms_delim));
    prn_nl();
}

// Asking for this text has a side effect: a link in machine mode is left in human mode afterwards,
// with multiplier 1.
void cmd_help_all(int, const char*) {
    apf_h2m_mode_set(1);
    print_cmd_big_help();
    print_cmd_file_help(0, nullptr);
}

void print_cmd_file_help(int, const char*) {
    print_lines(FILE_HELP, sizeof FILE_HELP / sizeof FILE_HELP[0]);
}

// Works in two steps. While background sampling runs, the first call replaces the command code and
// clears the flag; a second call finds the flag at 0 and leaves the code as it was received. The
// test must therefore come before the flag is cleared.
void apf_sleep_group(int, const char*) {
    if (databarFlg == 1) rx0.cmd = CMD_CODE_DATABAR_STOPPED; // stop sampling, stay in the loop
    databarFlg = 0;
}

// Sets no stop code, so unlike apf_sleep_group it does not ask the loop to stay when sampling was
// running.
void apf_slp_sleep(int, const char*) {
    databarFlg = 0;
}

// Background sampling is switched off before the supplies are, so it is not left enabled on
// unpowered hardware.
void apf_off(int, const char*) {
    databarFlg = 0;
    IOPwrDown();
}

// The two flags are tested separately, so one, both or neither load may be reported. Both checks
// come before the menu runs, because the loads would otherwise stay on while a person works in it.
void apf_enter_main_menu(void) {
    if (apf.vesk_spec_pwr == 1) {
        apf_spec_power_off();
        prn_nl();
        uprintf("  Spectrometer Power was left ON! Powering DOWN...");
        prn_nl();
    }
    if (apf.vesk_lamp_pwr == 1) {
        apf_lamp_power_off();
        uprintf("  Fiberlight Power was left ON! Powering DOWN...");
        prn_nl();
    }
    exec_main_menu();
}
