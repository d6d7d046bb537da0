#include "sim/board_devices.h"

#include <algorithm>

#include "platform/memmap.h"
#include "sim/analog_front_end.h"
#include "sim/gpio_model.h"
#include "sim/i2c_model.h"
#include "sim/ssi_model.h"

namespace sim {
namespace {
constexpr uint32_t NAND_CS_PORT = GPIO_PORTG_BASE;
constexpr uint8_t NAND_CS_PIN = GPIO_PIN_6;
} // namespace

BoardDevices::BoardDevices(Kernel& kernel, GpioModel& gpio, I2cModel& i2c, SsiModel& ssi2,
                           UartModel& uart6, const AnalogFrontEnd& analog)
    : kernel_(kernel), i2c_(i2c), ssi2_(ssi2), analog_(analog), bme280_(kernel),
      expander_(kernel, gpio), nand_(kernel, gpio), watchdog_(kernel, gpio),
      spectrometer_(kernel, uart6, expander_, analog) {
    // The sources and the expander callback capture `this`, so the object must stay at one
    // address; its copy operations are deleted.
    bme280_.set_source([this] {
        const Scenario& s = analog_.scenario();
        const double t = t_s();
        return Bme280Model::Environment{s.board_temp_c.at(t), s.humidity_pct.at(t),
                                        s.pressure_hpa.at(t)};
    });
    ina_system_.set_source([this] { return system_supply(); });
    ina_lamp_.set_source([this] { return lamp_supply(); });
    ina_module_.set_source([this] { return module_supply(); });
    expander_.on_change([this](uint8_t lines) { on_lines(lines); });
    i2c_.attach(Bme280Model::ADDRESS, &bme280_);
    i2c_.attach(INA_SYSTEM, &ina_system_);
    i2c_.attach(INA_LAMP, &ina_lamp_);
    i2c_.attach(INA_MODULE, &ina_module_);
    i2c_.attach(Pcal6416Model::ADDRESS, &expander_);
    i2c_.attach(Pca6408aModel::ADDRESS, &module_expander_);
    ssi2_.attach(&nand_, NAND_CS_PORT, NAND_CS_PIN);
}

// The buses were given pointers to members, so they are detached here, before those members are
// destroyed.
BoardDevices::~BoardDevices() {
    for (uint8_t a : {Bme280Model::ADDRESS, INA_SYSTEM, INA_LAMP, INA_MODULE,
                      Pcal6416Model::ADDRESS, Pca6408aModel::ADDRESS})
        i2c_.detach(a);
    ssi2_.detach(&nand_);
}

double BoardDevices::t_s() const {
    return static_cast<double>(kernel_.now()) / NS_PER_S;
}

double BoardDevices::battery_v() const {
    const Scenario& s = analog_.scenario();
    const double t = t_s();
    // The scenario gives the loss per day and t is in seconds: at 0.5 V per day, t = 43200 takes
    // off 0.25 V.
    return s.battery_v.at(t) - s.battery_discharge_v_per_day * t / 86400.0;
}

double BoardDevices::ramp(uint64_t since_ns, double rise_ms) const {
    const uint64_t now = kernel_.now();
    // Must come before the subtraction, which is unsigned and would wrap for a start time still
    // ahead.
    if (now < since_ns) return 0.0;
    if (rise_ms <= 0.0) return 1.0;
    // With rise_ms = 200, a call 50 ms after the start gives 0.25; from 200 ms on the result stays
    // at 1.
    return std::min(1.0, static_cast<double>(now - since_ns) / (rise_ms * NS_PER_MS));
}

void BoardDevices::on_lines(uint8_t lines) {
    spectrometer_.on_lines(lines);
    const uint64_t now = kernel_.now();
    const bool lamp = lines & Pcal6416Model::LAMP_PWR;
    const bool deuterium = lines & Pcal6416Model::LAMP_DEUTERIUM;
    if (!lamp)
        lamp_on_ns_ = NEVER;
    else if (lamp_on_ns_ == NEVER)
        lamp_on_ns_ = now;
    // The deuterium lamp strikes once it is selected and its supply is up.
    if (!(lamp && deuterium))
        deuterium_on_ns_ = NEVER;
    else if (deuterium_on_ns_ == NEVER)
        deuterium_on_ns_ = now;
    if (supply_listener_) supply_listener_(supply_ctx_);
}

double BoardDevices::amps(Load load) const {
    return supply_amps(analog_.scenario().supplies.amps, BoardKind::dralo3, load);
}

Ina260Model::Reading BoardDevices::lamp_supply() const {
    if (!expander_.line(Pcal6416Model::LAMP_PWR)) return {0.0, 0.0};
    const Scenario::Supplies& s = analog_.scenario().supplies;
    double a = amps(Load::lamp_supply);
    if (expander_.line(Pcal6416Model::LAMP_TUNGSTEN)) a += amps(Load::tungsten);
    if (expander_.line(Pcal6416Model::LAMP_DEUTERIUM))
        a += amps(Load::deuterium) * ramp(deuterium_on_ns_, s.deuterium_rise_ms);
    return {battery_v() * ramp(lamp_on_ns_, s.lamp_rise_ms), a};
}

Ina260Model::Reading BoardDevices::module_supply() const {
    return {battery_v(), amps(Load::module)};
}

Ina260Model::Reading BoardDevices::system_supply() const {
    double a = amps(Load::system) + amps(Load::module) + lamp_supply().amps;
    if (expander_.line(Pcal6416Model::SPEC_PWR)) a += amps(Load::spectrometer);
    if (expander_.line(Pcal6416Model::PUMP_PWR)) a += amps(Load::pump);
    return {battery_v(), a};
}

} // namespace sim
