// The supply logger and the card hammer test in virtual time, on the board of this build:
//   - logger lines per second at its 100 ms interval, against the ideal 10 (a slow line delays
//     the next one; nothing queues), counted on the console (Fenwo) or in the log file (Dralo3);
//   - hammer-test appends per second during the file phase, against its pace of one reading per
//     millisecond, counted in the file it wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/i2c0.h"
#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/init_TM4C123GH6PGE_144pin.h"
#include "core/ticks.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "measure/iv_logger.h"
#include "platform/platform.h"
#include "qa/hammer.h"
#include "sim/harness.h"

namespace {
constexpr uint64_t S = sim::NS_PER_S;
constexpr const char* DONE = "[bench job done ";

int g_job = 0; // 0: logger, 1: hammer file phase

// The lines of a card file, counted through the firmware's own file system.
unsigned count_lines(const char* path) {
    static FIL f;
    static char buf[512];
    unsigned lines = 0;
    if (f_open(&f, path, FA_READ) != FR_OK) return 0;
    for (UINT got = 0; f_read(&f, buf, sizeof buf, &got) == FR_OK && got > 0;)
        for (UINT i = 0; i < got; ++i) lines += buf[i] == '\n';
    f_close(&f);
    return lines;
}

void bench_firmware() {
#if defined(VELSO_CHIP_TM4C1290)
    g_ui32SysClock = SysCtlClockFreqSet(
        SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, 120000000);
#else
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    g_ui32SysClock = SysCtlClockGet();
#endif
    init_TM4C123GH6PGE_144pin();
    SysTickPeriodSet(g_ui32SysClock / 1000);
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    HibernateEnableExpClk(g_ui32SysClock);
    HibernateRTCEnable();
    UARTEchoSet(0);
    i2c0_init(1);
    microSD_flg = init_uSDCard();
    bme280_init();
    ina260_init(INA260_LAMP_I2C_ADDR);
    ina260_init(INA260_SYS_I2C_ADDR);
    pcal6416_init(PCAL6416_I2C_ADDR);
    uprintf("[bench job start]\r\n");
    unsigned lines = 0;
    if (g_job == 0) {
        log_current_voltage("bench", 0);
        lines = count_lines(iv_log_path()); // Dralo3's log file; Fenwo printed its lines
    } else {
        microsd_fatfs_hammer_test(2);
        lines = count_lines("TEST3/pooBear0000.txt");
    }
    uprintf("%s%u]\r\n", DONE, lines);
    for (;;) CPUIdlePoll();
}

struct Run {
    double seconds = 0; // virtual time from the job's start to the key
    unsigned file_lines = 0;
    std::string console;
};

// Runs one job for `run_s` of virtual time, then a key (`key`) ends it.
Run run(int job, double run_s, const char* key) {
    g_job = job;
    char dir[] = "/tmp/velso-devices-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::exit(1);
    Run r;
    {
        sim::SimBoard board(sim::SimOptions().with_board_dir(dir).with_entry(bench_firmware));
        if (!board.run_until_output("[bench job start]", 10 * S)) std::exit(1);
        board.console().take_output();
        const uint64_t t0 = board.now_ns();
        board.run_for(static_cast<uint64_t>(run_s * S));
        board.console().send(key);
        if (!board.run_until_output(DONE, 600 * S)) std::exit(1);
        r.seconds = double(board.now_ns() - t0) / S;
        board.run_for(S / 10); // the rest of the closing line
        r.console = board.console().take_output();
        const size_t at = r.console.find(DONE);
        r.file_lines = static_cast<unsigned>(
            std::strtoul(r.console.c_str() + at + std::strlen(DONE), nullptr, 10));
    }
    std::system((std::string("rm -rf ") + dir).c_str());
    return r;
}

unsigned console_lines_with_tabs(const std::string& text) {
    unsigned n = 0;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        if (line.find('\t') != std::string::npos && line.rfind("Timestamp", 0) != 0) ++n;
        start = end + 1;
    }
    return n;
}
} // namespace

int main() {
    constexpr double LOGGER_S = 60.05; // the 600th line is due at 60.0 s
    const Run logger = run(0, LOGGER_S, "k");
    // Dralo3 writes the lines to its log (after the header); the other boards print them.
    const unsigned logged =
        logger.file_lines > 0 ? logger.file_lines - 1 : console_lines_with_tabs(logger.console);
    const double per_s = logged / LOGGER_S;
    std::printf("supply logger (%s), 100 ms interval, %.2f s of virtual time:\n", VELSO_SIM_BOARD,
                LOGGER_S);
    std::printf("  %u lines: %.3f lines/s, %.3f of the ideal 10 lines/s\n", logged, per_s,
                per_s / 10.0);

    // "xy": the first key ends the first file's lamp cycles, the second the test.
    const Run hammer = run(1, 1.0, "xy");
    const double appends_per_s = hammer.file_lines / hammer.seconds;
    std::printf("hammer test file phase (%s), one file, %.1f s of virtual time:\n", VELSO_SIM_BOARD,
                hammer.seconds);
    std::printf("  %u appends: %.1f appends/s, %.3f of one append per 1 ms reading\n",
                hammer.file_lines, appends_per_s, appends_per_s / 1000.0);
    return 0;
}
