// Start-up sequence after every reset. The order matters: later steps print on the console and use
// the records loaded by earlier ones.
#include "core/init.h"

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "board/i2c0.h"
#include "measure/pump.h"
#include "measure/pwm.h"
#include "core/board_util.h"
#include "core/init_TM4C123GH6PGE_144pin.h"
#include "core/init.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "files/microsd.h"
#include "platform/platform.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/init_defaults.h"
#include "state/records.h"
#if defined(VELSO_BOARD_DRALO3)
#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "core/wait.h"
#include "float/apf_boot.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"
#include "float/apf_store.h"
#endif

int gBootError;
uint8_t initErr_eepromSysData_Read_Fail;
uint8_t initErr_eepromSysData_Verify_Fail;
uint8_t initErr_framInitFail;
uint8_t initErr_FRAM_not_initialized;
uint8_t initErr_framSysSamp_Verify_Fail;

namespace {
// The pin set-up clocks the console UART from the internal 16 MHz oscillator, so the baud rate
// does not depend on the system clock chosen in init_clock.
constexpr uint32_t CONSOLE_UART_CLOCK_HZ = 16000000;
#if defined(VELSO_BOARD_DRALO3)
constexpr uint32_t CONSOLE_FALLBACK_BAUD = 9600; // the float link
#else
constexpr uint32_t CONSOLE_FALLBACK_BAUD = 115200;
#endif
constexpr uint32_t CONSOLE_BAUD_RATES[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

// Keeps the frequency reported by the library, which start_tick divides, so this must run first.
// The TM4C1290 is asked for 120 MHz; on the other chip a divider of 4 on the 200 MHz PLL output
// gives 50 MHz.
void init_clock(void) {
#if defined(VELSO_CHIP_TM4C1290)
    g_ui32SysClock = SysCtlClockFreqSet(
        SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, 120000000);
#else
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    g_ui32SysClock = SysCtlClockGet();
#endif
}

#if !defined(VELSO_BOARD_DRALO3)
// Returns 0 only when the EEPROM itself does not start. A failed read or check of the record just
// sets its flag, and the start-up goes on so that the flags can be reported and the boot-error
// rule applied.
int load_sys_data(void) {
    if (EEPROMInit() != EEPROM_INIT_OK) {
        uprintf("EEPROM Initialization error.\r\n");
        return 0;
    }
    initErr_eepromSysData_Read_Fail = eeprom_sys_data_retrieve() != 1;
    initErr_eepromSysData_Verify_Fail = eeprom_sys_data_verify() != 1;
    return 1;
}
#endif

void start_tick(void) {
    // One tick per millisecond: 50 MHz / 1000 is 50000 clock cycles, 120 MHz gives 120000.
    SysTickPeriodSet(g_ui32SysClock / 1000);
    SysTickEnable();
    SysTickIntEnable();
    // Interrupts are enabled last, once the tick is fully set up; steps that rely on the tick
    // belong after this call.
    IntMasterEnable();
}

void read_sys_samp(void);

#if !defined(VELSO_BOARD_DRALO3)
void load_sys_samp(void) {
    // Without a working FRAM the record is not read, and the two `sys_samp` flags keep their
    // starting value of 0.
    if (fram_init() != 1) {
        initErr_framInitFail = 1;
        return;
    }
    initErr_framInitFail = 0;
    read_sys_samp();
}
#endif

// Sorts the outcome into two flags. A failed read sets both; after a good read at most one is set:
// a check result of 1 gives 0 and 0, -1 sets just the "not initialized" flag, and another value
// just the verify flag.
void read_sys_samp(void) {
    if (fram_sys_samp_retrieve() != 1) {
        initErr_FRAM_not_initialized = 1;
        initErr_framSysSamp_Verify_Fail = 1;
        return;
    }
    const int verify = fram_sys_samp_verify();
    initErr_FRAM_not_initialized = verify == -1;
    initErr_framSysSamp_Verify_Fail = verify != 1 && verify != -1;
}

void report_init_flags(void) {
    if (!(initErr_eepromSysData_Read_Fail | initErr_eepromSysData_Verify_Fail |
          initErr_framInitFail | initErr_FRAM_not_initialized | initErr_framSysSamp_Verify_Fail))
        return;
    uprintf("Init Fail: EEr:%d v:%d, FRAM:%d nI:%d v:%d", initErr_eepromSysData_Read_Fail,
            initErr_eepromSysData_Verify_Fail, initErr_framInitFail, initErr_FRAM_not_initialized,
            initErr_framSysSamp_Verify_Fail);
    prn_nl();
}

void microSDInit(void) {
    // Starts at 0 and becomes 1 only at the end, once the card is enabled, present and
    // initialised. The tests run in that order, so a disabled card is neither probed nor started.
    // `sys_data` must be loaded before this; error_store relies on the flag later.
    microSD_flg = 0;
    const char* problem = nullptr;
    if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 0)
        problem = "MicroSD card is Disabled, to change it: 3 -- Config, A -- App Config....";
    else if (!uSD_present())
        problem = "MicroSD card is not detected!";
    else if (init_uSDCard() <= 0)
        problem = "Error: MicroSD init failed";
    if (problem) {
        uprintf("%s", problem);
        prn_nl();
        return;
    }
    microSD_flg = 1;
}

void sysBaudRateInit(void) {
    uint32_t baud = CONSOLE_FALLBACK_BAUD;
    // The stored rate is used only when it equals a listed one: 9600 is taken as it is, while
    // 14400 leaves the fallback, so a damaged record cannot set an odd rate that locks the user
    // out.
    for (uint32_t rate : CONSOLE_BAUD_RATES)
        if (sys_data.baud_rate == rate) baud = rate;
    wait_consoleTx(); // what start-up printed leaves at the old rate before the switch
    UARTStdioConfig(0, baud, CONSOLE_UART_CLOCK_HZ);
}

// Needs the flags of both record loads, so it runs after them. One of the three flags tested here
// is enough to bring in the minimum settings; gBootError then tells the rest of the program that
// they are in use.
void apply_boot_error_rule(void) {
    gBootError = 0;
    if (!(initErr_eepromSysData_Verify_Fail | initErr_FRAM_not_initialized |
          initErr_framSysSamp_Verify_Fail))
        return;
    uprintf("gBootError is set cuz %d, %d, %d", initErr_framSysSamp_Verify_Fail,
            initErr_FRAM_not_initialized, initErr_eepromSysData_Verify_Fail);
    prn_nl();
    apf_min_defaults_to_run(); // Dralo3: the command loop then starts the float link in m2m
    gBootError = 1;
}

#if defined(VELSO_BOARD_DRALO3)
void log_boot_error(const char* text, int code) {
    // The message setting comes from the float's own record, which is why init_dralo3 logs nothing
    // before apf_load_records has run.
    LogErrorMsg(text, code, apf_eeprom.sys_message_enable);
}

// The hibernation module keeps the clock: its registers are reachable before the wake is
// classified, so the records' defaults and the log entries of the start-up carry the time.
void enable_clock_access(void) {
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    // The registers must not be touched before the module is ready. The wait is bounded and its
    // result is not used, so a module that stays silent delays the start-up but does not stop it.
    wait_until([] { return SysCtlPeripheralReady(SYSCTL_PERIPH_HIBERNATE); },
               Deadline::busy_us(PERIPH_READY_LIMIT_US));
}

// Each problem of the start-up, in the float's error log.
void log_boot_problems(bool watchdog_reset, const ApfRecordsAtBoot& apf_found) {
    if (watchdog_reset) {
        // The count is stored before the entry is logged, so it is kept even if logging does not
        // finish.
        ++apf_fram.sys_wdog_ctr;
        fram_apf_vars_store();
        log_boot_error("Error: External Watchdog reset detected, likely due to crash",
                       APF_ERR_WATCHDOG);
    }
    if (initErr_eepromSysData_Read_Fail)
        log_boot_error("Fatal Error: eeprom_sys_data_retrieve failed, EEPROM", APF_ERR_EEPROM);
    if (initErr_eepromSysData_Verify_Fail)
        log_boot_error("Error: sys_data_verify failed", APF_ERR_EEPROM);
    if (initErr_framInitFail) log_boot_error("Fatal Error: FRAM init failed", APF_ERR_FRAM);
    if (initErr_FRAM_not_initialized)
        log_boot_error("sys_samp.initNum != 0x55AA55AA", APF_ERR_FRAM);
    // A `sys_samp` record that could not be read sets this flag and the one above, so it leaves
    // two entries.
    if (initErr_framSysSamp_Verify_Fail)
        log_boot_error("fram_sys_samp_verify failed", APF_ERR_FRAM);
    if (apf_found.cfg_invalid)
        log_boot_error("eeprom_apf_cfg_verify failed, defaults stored", APF_ERR_EEPROM);
    // A failed FRAM start already has its own entry, so the invalid variables that follow from it
    // are not logged again.
    if (apf_found.vars_invalid && !initErr_framInitFail)
        log_boot_error("fram_apf_vars_verify failed", APF_ERR_FRAM);
}

// The environment sensor, the two power monitors and the I/O expander; a failure is a warning.
void init_baseboard_devices(void) {
    // The results stay in `apf_devices`, which records for each device whether it answered. A
    // failure is logged and the next device is still tried.
    apf_devices.bme280 = is_ok(bme280_init());
    if (!apf_devices.bme280) log_boot_error("Warning: bme280 init failed", APF_ERR_START);
    apf_devices.ina260_lamp = is_ok(ina260_init(INA260_LAMP_I2C_ADDR));
    if (!apf_devices.ina260_lamp)
        log_boot_error("Warning: INA260_LAMP_I2C_ADDR init failed", APF_ERR_START);
    apf_devices.ina260_sys = is_ok(ina260_init(INA260_SYS_I2C_ADDR));
    if (!apf_devices.ina260_sys)
        log_boot_error("Warning: INA260_SYS_I2C_ADDR init failed", APF_ERR_START);
    apf_devices.pcal6416 = is_ok(pcal6416_init(PCAL6416_I2C_ADDR));
    if (!apf_devices.pcal6416) log_boot_error("Error: pcal6416 init failed", APF_ERR_START);
}

// The Dralo3 order: the records and the float's own records first, the card last, then every
// problem into the float's error log.
int init_dralo3(void) {
    FPULazyStackingEnable();
    FPUEnable();
    init_clock();
    init_TM4C123GH6PGE_144pin();
    if (EEPROMInit() != EEPROM_INIT_OK) {
        uprintf("EEPROM Initialization error.\r\n");
        return 0;
    }
    start_tick();
    enable_clock_access();
    // Read before wdog_init, so that the value is the one found after the reset, whatever the
    // initialisation then does. It is kept until the error log can be written, in
    // log_boot_problems.
    const int watchdog_reset = wdog_readMon();
    wdog_init();
    i2c0_init(1);
    initErr_framInitFail = fram_init() != 1;
    initErr_eepromSysData_Read_Fail = eeprom_sys_data_retrieve() != 1;
    initErr_eepromSysData_Verify_Fail = eeprom_sys_data_verify() != 1;
    // Skipped when FRAM did not start; apf_load_records is told the same through its argument.
    if (!initErr_framInitFail) read_sys_samp();
    const ApfRecordsAtBoot apf_found = apf_load_records(!initErr_framInitFail);
    report_init_flags();
    // The rate changes as soon as `sys_data` is loaded and the flags are printed, so card messages
    // already leave at the stored rate.
    sysBaudRateInit();
    microSDInit();
    if (microSD_flg == 0) fram_apf_vars_store();
    log_boot_problems(watchdog_reset != 0, apf_found);
    // A failure ends the start-up here, before the boot-error rule and the baseboard devices; the
    // problems found so far are already logged.
    if (apf_init_dralo() != 1) {
        log_boot_error("Error: apf_init_dralo failed", APF_ERR_START);
        return 0;
    }
    apply_boot_error_rule();
    init_baseboard_devices();
    return 1;
}
#endif
} // namespace

int init(void) {
#if defined(VELSO_BOARD_DRALO3)
    return init_dralo3();
#else
    // The floating-point unit must be on before the first floating-point instruction runs,
    // otherwise that instruction faults.
    FPULazyStackingEnable();
    FPUEnable();
    init_clock();
    init_TM4C123GH6PGE_144pin();
    // Everything below depends on the settings in `sys_data`, or follows steps that do, so an
    // EEPROM that does not start ends the start-up before the tick and interrupts are on.
    if (!load_sys_data()) return 0;
    start_tick();
    pwm_init();
    const int watchdog_reset = wdog_readMon();
    wdog_init();
    i2c0_init(1);
    load_sys_samp();
    report_init_flags();
    microSDInit();
    // Unlike init_dralo3, this path prints the card messages at the 115200 baud of the pin set-up;
    // the drain inside this call lets them leave before the rate changes.
    sysBaudRateInit();
    // The monitor is reset only when it reported a watchdog reset, and after `watchdog_reset` has
    // taken its value.
    if (watchdog_reset) wdog_resetMon();
    apply_boot_error_rule();
    pump_var_init();
    return 1;
#endif
}
