// Card blocks written per 100-byte append of the data-file append routine (two syncs per append),
// measured through the SD driver and the card model. The floor is about two: the data block and the
// block holding the file's directory entry.
#include <cstdio>
#include <string>

#include "core/ticks.h"
#include "files/microsd.h"
#include "platform/platform.h"
#include "sim/harness.h"
#include "sim/sd_card.h"
#include "state/records.h"

int main() {
    char dir[] = "/tmp/velso-card-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string image = std::string(dir) + "/card.img";
    if (!sim::SdCard::create_new_card(image, 64ULL << 20)) {
        std::printf("sim_card_bench: cannot make the card image (mkfs.fat missing?)\n");
        return 1;
    }
    sim::SimOptions options;
    options.run_firmware = false;
    sim::SimBoard board(options);
    sim::SdCard card;
    card.open(image);
    card.attach(board.ssi(0), board.gpio());
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    g_ui32SysClock = SysCtlClockGet();
    SysTickPeriodSet(g_ui32SysClock / 1000);
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE); // time stamps come from the RTC
    HibernateEnableExpClk(g_ui32SysClock);
    HibernateRTCEnable();
    microSD_flg = init_uSDCard();
    if (microSD_flg != 1) return 1;
    std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "data.txt");

    const std::string line(98, 'x');
    const std::string text = line + "\r\n";
    constexpr int APPENDS = 2000;
    card.reset_stats();
    const uint64_t t0 = board.now_ns();
    for (int i = 0; i < APPENDS; ++i)
        if (appendBufferToSDCard(text.c_str()) != 1) return 1;
    const double ms = double(board.now_ns() - t0) / 1e6;
    const auto& s = card.stats();
    std::printf("card append: %d appends of 100 bytes (data file grows to %d KiB)\n", APPENDS,
                APPENDS * 100 / 1024);
    std::printf("  blocks written per append: %.2f (floor ~2: data block + directory entry)\n",
                double(s.blocks_written) / APPENDS);
    std::printf("  blocks read per append:    %.2f\n", double(s.blocks_read) / APPENDS);
    std::printf("  card commands per append:  %.2f\n", double(s.commands) / APPENDS);
    std::printf("  virtual time per append:   %.2f ms at %u Hz SPI\n", ms / APPENDS,
                board.ssi(0).bit_rate());
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
