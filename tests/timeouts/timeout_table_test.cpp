// The time-out table: every bounded wait of the firmware, driven into its time-out on the simulated
// board. Each row switches on the device fault that keeps its wait from ever ending, calls the
// firmware operation that waits, and checks what the operation gives back and the virtual time it
// spent: at least the wait's limit, below the stated upper bound. Where the device must work again
// once the fault is gone, the row checks that too. The velocimeter's waits (Lumbo only) have
// their table in tests/adv (AdvDriver.EveryWaitEndsWithinItsBound).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "board/ds3231_clock.h"
#include "board/i2c0.h"
#include "board/i2c_ds3231.h"
#include "board/i2c_bme280.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/hib.h"
#include "core/status.h"
#include "core/ticks.h"
#include "files/diskio.h"
#include "instruments/uart_port.h"
#include "measure/adc_onchip.h"
#include "measure/ads1248.h"
#include "measure/ads1248_iso.h"
#include "platform/platform.h"
#include "sim/analog_front_end.h"
#include "sim/bme280_model.h"
#include "tests/common/status_print.h"
#include "sim/harness.h"
#include "sim/sd_card.h"
#include "tests/common/bring_up.h"

namespace {

constexpr uint64_t US = sim::NS_PER_US, MS = sim::NS_PER_MS;
constexpr uint8_t FRAM = 0x50;

// What a row works on: the board, and the card in its slot.
struct Rig {
    sim::SimBoard& board;
    sim::SdCard& card;
    sim::Ads1248Model& iso() { return board.board().analog->iso(); }
};

struct Wait {
    const char* id;
    const char* wait;             // the wait, and where it is
    void (*prepare)(Rig&);        // what the operation needs first (nullptr: nothing)
    void (*fault)(Rig&, bool on); // the fault that keeps the wait from ending
    std::string (*call)(Rig&);    // the operation, and what it gave back
    const char* expected;         // ... with the fault on
    uint64_t limit_ns;            // the wait's limit: the least virtual time it may take
    uint64_t max_ns;              // the stated upper bound
    bool (*works)(Rig&);          // with the fault gone: true when the operation succeeds
};

void PrintTo(const Wait& w, std::ostream* os) {
    *os << w.id;
}

std::string dresult(DRESULT r) {
    return r == RES_OK ? "RES_OK" : r == RES_ERROR ? "RES_ERROR" : "DRESULT " + std::to_string(r);
}

// Console output reaching the host within `ms` of virtual time.
std::string host_hears(Rig& r, uint32_t ms) {
    r.board.run_for(ms * MS);
    return r.board.console().take_output();
}

void write_text(const char* text) {
    UARTwrite(text, static_cast<uint32_t>(std::strlen(text)));
}

// The console's transmit ring at 115200 baud: 2048 bytes of 10 bits, plus 100 ms.
constexpr uint64_t RING_DRAIN_LIMIT = (2048ULL * 10 * 1000000 / 115200 + 100000) * US;
// The transmit FIFO: 16 bytes, plus 100 ms.
constexpr uint64_t FIFO_DRAIN_LIMIT = (16ULL * 10 * 1000000 / 115200 + 100000) * US;

// The CTD port's transmit ring at 9600 baud: 128 bytes of 10 bits, plus 100 ms.
constexpr uint64_t PORT_DRAIN_LIMIT = (128ULL * 10 * 1000000 / 9600 + 100000) * US;

void open_ctd_port(Rig& r) {
    r.board.uart(4).set_baud(9600); // the instrument's rate
    uart_init(CTD_PORT);
    uart_setup(CTD_PORT, 9600, UART_PORT_CLOCK_HZ);
}

void open_iso(Rig&) {
    ASSERT_EQ(ads1248_open(ADS1248_ISO_PORT), Status::ok);
}

bool iso_write_takes(Rig& r) {
    const uint8_t mux0 = 0x1A;
    const bool ok = ads1248_write_regs(ADS1248_ISO_PORT, Ads1248Reg::MUX0, &mux0, 1) == Status::ok;
    return ok && r.iso().reg(0) == mux0;
}

void init_i2c(Rig&) {
    i2c0_init(1);
}

// A DS3231 that holds a trusted time (2033, oscillator flag cleared).
void set_ds3231(Rig& r) {
    init_i2c(r);
    const DS3231_DateTime t = {0, 0, 12, DS3231_DOW_WEDNESDAY, 15, 6, 2033};
    ASSERT_EQ(ds3231_set_time_test(&t), Status::ok);
    uint8_t stopped = 0;
    ASSERT_EQ(ds3231_init(0, 0, &stopped), Status::ok);
}

void start_card(Rig&) {
    ASSERT_EQ(disk_initialize(0), 0);
}

// The environment sensor: its model on this board's bus (the Dralo3 baseboard carries it).
std::unique_ptr<sim::Bme280Model> g_bme280;
void attach_bme280(Rig& r) {
    g_bme280 = std::make_unique<sim::Bme280Model>(r.board.kernel());
    r.board.i2c().attach(sim::Bme280Model::ADDRESS, g_bme280.get());
    i2c0_init(1);
}
void start_bme280(Rig& r) {
    attach_bme280(r);
    ASSERT_EQ(bme280_init(), Status::ok);
}

const Wait WAITS[] = {
    {"peripheral_ready", "periph_enable_wait (core/board_util), through the console's set-up",
     nullptr, [](Rig& r, bool on) { r.board.sysctl().set_never_ready(SYSCTL_PERIPH_UART0, on); },
     [](Rig& r) {
         // Without a clock the console leaves the UART alone (any access would fault): what is
         // written goes nowhere.
         UARTStdioConfig(0, 115200, 16000000);
         write_text("lost");
         return std::string(r.board.uart_model(0).busy() ? "sending" : "silent");
     },
     "silent", 10 * MS, 13 * MS,
     [](Rig& r) {
         UARTStdioConfig(0, 115200, 16000000);
         write_text("back");
         return host_hears(r, 5) == "back";
     }},

    {"hibernation_ready", "periph_ready (core/hib), in init_hib_module", nullptr,
     [](Rig& r, bool on) { r.board.sysctl().set_never_ready(SYSCTL_PERIPH_HIBERNATE, on); },
     [](Rig&) {
         uint8_t por = 0;
         return std::string(status_name(init_hib_module(&por)));
     },
     "not ready", 10 * MS, 13 * MS,
     [](Rig&) {
         uint8_t por = 0;
         return init_hib_module(&por) == Status::ok;
     }},

    {"hibernation_write", "wait_for_hib_ready (core/hib): the write-complete flag", nullptr,
     [](Rig& r, bool on) { r.board.hib().set_write_stuck(on); },
     [](Rig&) { return std::string(status_name(hib_set_match(read_hib_rtcc() + 60))); }, "timeout",
     HIB_WRITE_LIMIT_US* US, 1600 * MS,
     [](Rig& r) {
         const uint32_t at = read_hib_rtcc() + 90;
         return hib_set_match(at) == Status::ok && r.board.hib().read(HIB_RTCM0) == at;
     }},

    {"console_ring", "UARTFlushTx(0) (cmd/console): the transmit ring drains", nullptr,
     [](Rig& r, bool on) { r.board.uart_model(0).set_tx_held(on); },
     [](Rig&) {
         // 16 bytes fill the FIFO, the rest wait in the ring.
         write_text("0123456789abcdef0123456789abcdef0123456789abcdef");
         UARTFlushTx(0);
         return std::string(UART_isTxEmpty() ? "drained" : "queued");
     },
     "queued", RING_DRAIN_LIMIT, 300 * MS,
     [](Rig& r) {
         UARTFlushTx(0);
         return UART_isTxEmpty() && host_hears(r, 5).size() == 48;
     }},

    {"console_fifo", "wait_consoleTx (cmd/console): the transmit FIFO empties", nullptr,
     [](Rig& r, bool on) { r.board.uart_model(0).set_tx_held(on); },
     [](Rig& r) {
         write_text("zz*\r\n"); // all in the FIFO: the ring is empty at once
         wait_consoleTx();
         return std::string(r.board.uart_model(0).busy() ? "busy" : "idle");
     },
     "busy", FIFO_DRAIN_LIMIT, 115 * MS,
     [](Rig& r) {
         wait_consoleTx();
         return !r.board.uart_model(0).busy() && host_hears(r, 1) == "zz*\r\n";
     }},

    {"port_tx_drain", "uart_tx_bufr_flush(port, 0) (instruments/uart_port): the ring drains",
     open_ctd_port, [](Rig& r, bool on) { r.board.uart_model(4).set_tx_held(on); },
     [](Rig&) {
         uart_write(CTD_PORT, "0123456789abcdef0123456789abcdef", 32);
         return std::string(uart_tx_bufr_flush(CTD_PORT, 0) ? "drained" : "queued");
     },
     "queued", PORT_DRAIN_LIMIT, 300 * MS,
     [](Rig& r) {
         return uart_tx_bufr_flush(CTD_PORT, 0) && (r.board.run_for(20 * MS), true) &&
                r.board.uart(4).output().size() == 32;
     }},

    {"port_rx_byte", "uart_rx_byte(port, ms) (instruments/uart_port): a byte from the instrument",
     open_ctd_port, [](Rig&, bool) {}, // a silent instrument
     [](Rig&) { return std::to_string(uart_rx_byte(CTD_PORT, 50)); }, "-1", 50 * MS, 53 * MS,
     [](Rig& r) {
         r.board.uart(4).send("%");
         return uart_rx_byte(CTD_PORT, 50) == '%';
     }},

    {"converter_port", "ads1248_wait_spi_idle (measure/ads1248): the serial port idles", open_iso,
     [](Rig& r, bool on) { r.board.ssi(3).set_stalled(on); },
     [](Rig&) {
         const uint8_t mux0 = 0x1A;
         return std::string(
             status_name(ads1248_write_regs(ADS1248_ISO_PORT, Ads1248Reg::MUX0, &mux0, 1)));
     },
     "timeout", 5 * MS, 7 * MS, iso_write_takes},

    {"converter_data_ready", "ads1248_wait_ready (measure/ads1248): a conversion at 5 sps",
     open_iso, [](Rig& r, bool on) { r.iso().set_never_ready(on); },
     [](Rig&) {
         int32_t code = 0;
         return std::string(
             status_name(ads1248_read_code(ADS1248_ISO_PORT, ADS1248_RESET_SPS, &code)));
     },
     // Four periods at 5 sps (the rate after the converter's reset) and 100 ms, on the 1 ms tick.
     "timeout", 900 * MS, 903 * MS,
     [](Rig&) {
         int32_t code = 0;
         return ads1248_read_code(ADS1248_ISO_PORT, ADS1248_RESET_SPS, &code) == Status::ok;
     }},

    {"onchip_adc", "read_all_adc (measure/adc_onchip): the sequencer completes",
     [](Rig&) { adc_onchip_init(); },
     [](Rig& r, bool on) { r.board.adc(0).set_never_completes(on); },
     [](Rig&) {
         const uint32_t* d = read_all_adc();
         for (int i = 0; i < ADC_DATA_SIZE; ++i)
             if (d[i] != ADC_MISSING) return std::string("reading in ") + std::to_string(i);
         return std::string("all missing");
     },
     "all missing", 100 * MS, 130 * MS, [](Rig&) { return read_all_adc()[7] != ADC_MISSING; }},

    {"i2c_controller", "do_wait_i2c_operation (board/i2c0): the controller finishes a step",
     [](Rig& r) {
         init_i2c(r);
         I2CMasterTimeoutSet(I2C0_BASE, 0); // no clock-low time-out: only the driver ends it
     },
     [](Rig& r, bool on) {
         if (on)
             r.board.i2c().stretch_at_next_byte();
         else
             r.board.i2c().hold_scl_low(false);
     },
     [](Rig&) { return std::string(status_name(i2c0_write_reg8(FRAM, 0x30, 0xA5))); },
     // One step: the controller is then reset, which frees the bus (no STOP to wait for).
     "timeout", 25 * MS, 40 * MS,
     [](Rig&) { return i2c0_write_reg8(FRAM, 0x30, 0xA5) == Status::ok; }},

    {"i2c_bus_idle",
     "wait_for_idle_i2c (board/i2c0): the bus comes free, before and after a "
     "release",
     init_i2c,
     // A slave holding the data line that ten release clocks do not free.
     [](Rig& r, bool on) { r.board.i2c().hold_sda_low(on ? 1000 : 0); },
     [](Rig&) { return std::string(status_name(wait_for_idle_i2c(I2C0_BASE, 1))); }, "not ready",
     1000 * MS + 10 * 50 * US, 1100 * MS,
     [](Rig&) { return i2c0_write_reg8(FRAM, 0x30, 0xA5) == Status::ok; }},

    {"ds3231_second", "next_second (board/ds3231_clock): the DS3231's next second, at a power-on",
     set_ds3231, [](Rig& r, bool on) { r.board.board().ds3231.set_frozen(on); },
     [](Rig&) { return std::to_string(ds3231_restore_system_time()); },
     // On the 1 ms tick; each poll is one read of the time registers (about 0.2 ms at 400 kHz).
     "0", 1100 * MS, 1130 * MS, [](Rig&) { return ds3231_restore_system_time() == 1; }},

    {"bme280_calibration", "wait_status_clear (board/i2c_bme280): the calibration copy ends",
     attach_bme280, [](Rig&, bool on) { g_bme280->set_stuck_copying(on); },
     [](Rig&) { return std::string(status_name(bme280_init())); }, "timeout", 100 * MS, 105 * MS,
     [](Rig&) { return bme280_init() == Status::ok; }},

    {"bme280_measurement", "wait_status_clear (board/i2c_bme280): a forced measurement ends",
     start_bme280, [](Rig&, bool on) { g_bme280->set_stuck_measuring(on); },
     [](Rig&) { return std::string(status_name(bme280_read_data())); }, "timeout", 100 * MS,
     105 * MS, [](Rig&) { return bme280_read_data() == Status::ok; }},

    {"card_start_up", "poll_until_ready (files/sdcard): the card leaves its idle state", nullptr,
     [](Rig& r, bool on) { r.card.faults.stuck_idle = on; },
     [](Rig&) {
         return std::string((disk_initialize(0) & STA_NOINIT) ? "STA_NOINIT" : "initialised");
     },
     // 100 steps of the 10 ms count-down: the first one may come at once.
     "STA_NOINIT", 990 * MS, 1050 * MS, [](Rig&) { return disk_initialize(0) == 0; }},

    {"card_ready", "wait_ready (files/sdcard): the card ends its busy signal", start_card,
     [](Rig& r, bool on) { r.card.faults.never_ready = on; },
     [](Rig&) { return dresult(disk_ioctl(0, CTRL_SYNC, nullptr)); },
     // 50 steps of the 10 ms count-down.
     "RES_ERROR", 490 * MS, 520 * MS,
     [](Rig&) { return disk_ioctl(0, CTRL_SYNC, nullptr) == RES_OK; }},

    {"card_data_token", "rcvr_datablock (files/sdcard): the data token of a read", start_card,
     [](Rig& r, bool on) { r.card.faults.read_no_token = on; },
     [](Rig&) {
         BYTE buf[512];
         return dresult(disk_read(0, buf, 7, 1));
     },
     "RES_ERROR", 990 * MS, 1050 * MS,
     [](Rig&) {
         BYTE buf[512];
         return disk_read(0, buf, 7, 1) == RES_OK;
     }},
};

// A blank card image (sparse), shared by the rows of one test process (CTest runs the rows as
// parallel processes: each has its own file, removed when the process ends).
struct BlankCard {
    std::string path =
        ::testing::TempDir() + "timeouts_card." + std::to_string(::getpid()) + ".img";
    BlankCard() {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
        std::filesystem::resize_file(path, 16u << 20);
    }
    ~BlankCard() { std::filesystem::remove(path); }
};

std::string card_image() {
    static const BlankCard card;
    return card.path;
}

class TimeoutTable : public ::testing::TestWithParam<Wait> {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
        sim::Kernel::restore_firmware_image(); // every firmware global from its reset value
        ASSERT_TRUE(card_.open(card_image()));
        card_.attach(board_->ssi(0), board_->gpio());
        testboot::clock_pins_tick_rtc();
        wait_consoleTx();
        board_->console().take_output();
    }
    void TearDown() override { card_.close(); }

    std::unique_ptr<sim::SimBoard> board_;
    sim::SdCard card_;
};

TEST_P(TimeoutTable, EndsWithinItsBound) {
    const Wait& w = GetParam();
    Rig rig{*board_, card_};
    if (w.prepare) w.prepare(rig);
    if (HasFatalFailure()) return;

    w.fault(rig, true);
    const uint64_t t0 = board_->now_ns();
    const std::string got = w.call(rig);
    const uint64_t spent = board_->now_ns() - t0;
    w.fault(rig, false);

    std::printf("[  bound   ] %-22s %9.3f ms virtual, limit %9.3f ms, ratio %.3f\n", w.id,
                double(spent) / MS, double(w.limit_ns) / MS, double(spent) / double(w.limit_ns));
    EXPECT_EQ(got, w.expected) << w.wait;
    EXPECT_GE(spent, w.limit_ns) << w.wait << ": gave up before its limit";
    EXPECT_LT(spent, w.max_ns) << w.wait << ": waited past its bound";
    if (w.works) {
        EXPECT_TRUE(w.works(rig)) << w.wait << ": the device does not work again";
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, TimeoutTable, ::testing::ValuesIn(WAITS),
                         [](const auto& info) { return std::string(info.param.id); });

} // namespace
