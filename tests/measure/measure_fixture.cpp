#include "measure_fixture.h"

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/delay.h"
#include "tests/common/bring_up.h"
#include "tests/common/factory_records.h"

namespace mtest {

void MeasureBoard::SetUp() {
    board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
    sim::Kernel::restore_firmware_image();
    testboot::clock_pins_tick_rtc();
    i2c0_init(1);   // the device bus, as the boot brings it up: a sample stores its number in FRAM
    UARTEchoSet(0); // keys typed by the tests are answers, not text to show
    testboot::factory_records();
    analog().set_scenario(clean_scenario());
    output();
}

void MeasureBoard::TearDown() {
    board_.reset();
}

std::string MeasureBoard::output() {
    wait_consoleTx();
    return board_->console().take_output();
}

void MeasureBoard::type(const std::string& keys) {
    board_->console().send(keys);
    // Ten bits per byte at 115200 baud, rounded up to 87 us: 100 keys wait 2 + 8 = 10 ms.
    const uint64_t per_byte_us = 10ULL * 1000000 / 115200 + 1;
    delay_msec(static_cast<uint32_t>(2 + keys.size() * per_byte_us / 1000));
}

sim::Scenario MeasureBoard::clean_scenario() {
    return sim::Scenario{}; // defaults: factory calibration, no noise
}

} // namespace mtest
