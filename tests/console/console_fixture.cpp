/*
 * Drives the console code from the test thread on a simulated board whose firmware thread is off.
 * Keys enter through the simulated UART, and virtual time passes while the test idles or steps the
 * receiver. Output is taken only after the transmit ring drains, and taking it empties it, so each
 * check sees just what was printed since the last one.
 */
#include "console_fixture.h"

#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/receiver.h"
#include "cmd/user_io.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "state/records.h"
#include "tests/common/bring_up.h"

namespace contest {
namespace {
// Ten bits per byte on the wire, rounded up: 10^10 / 115200 = 86805, plus 1 gives 86806 ns.
constexpr uint64_t NS_PER_BYTE = 10ULL * sim::NS_PER_S / 115200 + 1;
} // namespace

ConsoleTest::ConsoleTest() {
    sim::SimOptions options;
    options.run_firmware = false;
    board_ = std::make_unique<sim::SimBoard>(options);
    sim::Kernel::restore_firmware_image();
    testboot::clock_pins_tick_rtc(); // console at 115200 baud, echo on
    type_timer_ = std::make_unique<sim::Timer>(board_->kernel(), &ConsoleTest::on_type_timer, this);
    // Discards whatever the bring-up printed.
    output();
}

std::string ConsoleTest::output() {
    wait_consoleTx();
    return board_->console().take_output();
}

void ConsoleTest::type(std::string_view keys) {
    board_->console().send(keys);
    // The last byte reaches the ring with the UART's receive time-out, 32 bit periods after it.
    const uint64_t until = now_ns() + keys.size() * NS_PER_BYTE + sim::NS_PER_MS;
    while (now_ns() < until) console_idle();
}

void ConsoleTest::type_later(std::string_view keys) {
    board_->console().send(keys);
}

void ConsoleTest::type_after(uint64_t delay_ns, std::string keys) {
    // One buffer only: a second call before the timer fires replaces the waiting keys.
    pending_keys_ = std::move(keys);
    type_timer_->at(now_ns() + delay_ns);
}

void ConsoleTest::on_type_timer(void* self) {
    auto* test = static_cast<ConsoleTest*>(self);
    test->board_->console().send(test->pending_keys_);
}

std::vector<int> ConsoleTest::run_receiver(uint32_t ms) {
    std::vector<int> results;
    const uint32_t start = Timer_1ms();
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    while (Timer_1ms() - start < ms) {
        const int result = handle_m2m_comm();
        if (result != 0) results.push_back(result);
        if (result == -1) m2m_statemachine_init();
    }
    return results;
}

void ConsoleTest::machine_mode() {
    sys_data.terminal_mode = 1;
    sys_data.echo_flag = 0;
    rx0.tick_ms_delim = 0;
    m2m_statemachine_init();
    output();
}

void ConsoleTest::human_mode() {
    cmd_h2m_mode_set(1);
    m2m_statemachine_init();
    output();
}

} // namespace contest
