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

int gBootError;
uint8_t initErr_eepromSysData_Read_Fail;
uint8_t initErr_eepromSysData_Verify_Fail;
uint8_t initErr_framInitFail;
uint8_t initErr_FRAM_not_initialized;
uint8_t initErr_framSysSamp_Verify_Fail;

namespace {
constexpr uint32_t CONSOLE_UART_CLOCK_HZ = 16000000;
constexpr uint32_t CONSOLE_FALLBACK_BAUD = 115200;
constexpr uint32_t CONSOLE_BAUD_RATES[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

void init_clock(void) {
#if defined(VELSO_CHIP_TM4C1290)
    g_ui32SysClock = SysCtlClockFreqSet(
        SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, 120000000);
#else
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    g_ui32SysClock = SysCtlClockGet();
#endif
}

int load_sys_data(void) {
    if (EEPROMInit() != EEPROM_INIT_OK) {
        uprintf("EEPROM Initialization error.\r\n");
        return 0;
    }
    initErr_eepromSysData_Read_Fail = eeprom_sys_data_retrieve() != 1;
    initErr_eepromSysData_Verify_Fail = eeprom_sys_data_verify() != 1;
    return 1;
}

void start_tick(void) {
    SysTickPeriodSet(g_ui32SysClock / 1000);
    SysTickEnable();
    SysTickIntEnable();
    IntMasterEnable();
}

void load_sys_samp(void) {
    if (fram_init() != 1) {
        initErr_framInitFail = 1;
        return;
    }
    initErr_framInitFail = 0;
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
    for (uint32_t rate : CONSOLE_BAUD_RATES)
        if (sys_data.baud_rate == rate) baud = rate;
    wait_consoleTx(); // what start-up printed leaves at the old rate before the switch
    UARTStdioConfig(0, baud, CONSOLE_UART_CLOCK_HZ);
}

void apply_boot_error_rule(void) {
    gBootError = 0;
    if (!(initErr_eepromSysData_Verify_Fail | initErr_FRAM_not_initialized |
          initErr_framSysSamp_Verify_Fail))
        return;
    uprintf("gBootError is set cuz %d, %d, %d", initErr_framSysSamp_Verify_Fail,
            initErr_FRAM_not_initialized, initErr_eepromSysData_Verify_Fail);
    prn_nl();
    apf_min_defaults_to_run();
    gBootError = 1;
}
} // namespace

int init(void) {
    FPULazyStackingEnable();
    FPUEnable();
    init_clock();
    init_TM4C123GH6PGE_144pin();
    if (!load_sys_data()) return 0;
    start_tick();
    pwm_init();
    const int watchdog_reset = wdog_readMon();
    wdog_init();
    i2c0_init(1);
    load_sys_samp();
    report_init_flags();
    microSDInit();
    sysBaudRateInit();
    if (watchdog_reset) wdog_resetMon();
    apply_boot_error_rule();
    pump_var_init();
    return 1;
}
