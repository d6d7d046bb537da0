/*
 * Turns the scenario's time series into the voltages and codes that the converters see. The
 * isolated converter asks for an input pair at each conversion, and its GPIO outputs feed back
 * here to choose the multiplexer channel and bias battery for later conversions. The on-chip
 * channels are instead pushed into the ADC model, on each isolated conversion, monitor pin change
 * or new scenario. All noise comes from one generator seeded by the scenario, so the order of the
 * draws affects the values.
 */
#include "sim/analog_front_end.h"

#include <algorithm>
#include <cmath>

#include "platform/memmap.h"
#include "sim/adc_model.h"
#include "sim/gpio_model.h"
#include "sim/ssi_model.h"

namespace sim {
namespace {
// Fenwo wiring of the two converters.
constexpr Ads1248Model::Pins ISO_PINS{GPIO_PORTK_BASE, GPIO_PIN_2,      GPIO_PORTN_BASE,
                                      GPIO_PIN_5,      GPIO_PORTN_BASE, GPIO_PIN_6,
                                      GPIO_PORTN_BASE, GPIO_PIN_3,      false};
// The final flag differs between the two: this converter's data-ready line reads high while its
// supply is off, the isolated one's is released.
constexpr Ads1248Model::Pins NONISO_PINS{GPIO_PORTM_BASE, GPIO_PIN_4,      GPIO_PORTF_BASE,
                                         GPIO_PIN_6,      GPIO_PORTN_BASE, GPIO_PIN_7,
                                         GPIO_PORTF_BASE, GPIO_PIN_5,      true};
constexpr uint32_t ISO_CS_PORT = GPIO_PORTH_BASE;
constexpr uint8_t ISO_CS_PIN = GPIO_PIN_1;
constexpr uint32_t VBAT_MON_PORT = GPIO_PORTM_BASE, ENV_MON_PORT = GPIO_PORTM_BASE;
constexpr uint8_t VBAT_MON_PIN = GPIO_PIN_6, ENV_MON_PIN = GPIO_PIN_7;

// On-chip ADC inputs and their scale (codes per unit).
constexpr int AIN_VBAT = 4, AIN_HUMIDITY = 10, AIN_WATER = 16, AIN_BRDTEMP = 17;
// At this scale the battery channel reaches its top code, 4095, at about 22.5 V.
constexpr double VBAT_CODES_PER_V = 181.9377, HUMIDITY_CODES_PER_PCT = 32.84,
                 WATER_CODES_PER_PCT = 25.96;
constexpr double IK_VOLTS_PER_UNIT = 15e-6;
constexpr double BIASED_VB = 0.001; // substrate channel, input 5 against 6

// Clamping before the cast keeps a value that noise has pushed below zero from wrapping to a large
// code.
uint16_t code12(double code) {
    return static_cast<uint16_t>(std::clamp(std::nearbyint(code), 0.0, 4095.0));
}
} // namespace

AnalogFrontEnd::AnalogFrontEnd(Kernel& kernel, GpioModel& gpio, SsiModel& ssi_iso,
                               SsiModel& ssi_noniso, AdcModel& adc)
    : kernel_(kernel), gpio_(gpio), ssi_iso_(ssi_iso), ssi_noniso_(ssi_noniso), adc_(adc),
      rng_(scenario_.seed), iso_(kernel, gpio, ISO_PINS, false),
      noniso_(kernel, gpio, NONISO_PINS, true) {
    iso_.set_input([this](int pos, int neg) { return iso_input(pos, neg); });
    iso_.set_gpio_out([this](uint8_t levels) {
        // A converter that is reset or loses power reports levels 0, which selects channel 3 and
        // the negative battery.
        mux_ = (levels & 3) ^ 3;
        bias_pos_ = (levels & 0x08) != 0;
    });
    noniso_.set_input([this](int pos, int neg) {
        // At 25 degrees the sensor gives 480 + 15.6 * 25 = 870 mV, returned as 0.87 V. Other input
        // pairs read 0.
        const double mv = 480.0 + 15.6 * scenario_.controller_temp_c.at(t_s());
        return (pos == 2 && neg == 7) ? mv / 1000.0 : 0.0;
    });
    ssi_iso_.attach(&iso_, ISO_CS_PORT, ISO_CS_PIN);
    ssi_noniso_.attach(&noniso_, SsiModel::FRAME_SIGNAL, 0);
    gpio_.observe(VBAT_MON_PORT, VBAT_MON_PIN, &AnalogFrontEnd::on_monitor, this);
    gpio_.observe(ENV_MON_PORT, ENV_MON_PIN, &AnalogFrontEnd::on_monitor, this);
    refresh_onchip();
}

// The converters are members of this object, so the buses must let go of them before they are
// destroyed.
AnalogFrontEnd::~AnalogFrontEnd() {
    ssi_iso_.detach(&iso_);
    ssi_noniso_.detach(&noniso_);
}

void AnalogFrontEnd::set_scenario(const Scenario& s) {
    scenario_ = s;
    simulator_ = s.analog_simulator;
    simulator_plugged_ = s.analog_simulator_connected;
    // The memos compare only water values, yet their results also depend on the scenario's sensor
    // settings. Without clearing, equal water values would return voltages of the previous
    // scenario. The NAN inputs of a fresh memo equal nothing, which forces the first computation.
    vtherm_ = vrse_ = vrse_ref_ = vrsi_ = vrsi_ref_ = Memo{};
    rng_.seed(s.seed);
    refresh_onchip();
}

double AnalogFrontEnd::t_s() const {
    return static_cast<double>(kernel_.now()) / NS_PER_S;
}

double AnalogFrontEnd::noise(double sigma) {
    // A zero sigma gives an exact value and leaves the generator untouched.
    if (sigma <= 0) return 0.0;
    return std::normal_distribution<double>(0.0, sigma)(rng_);
}

// Input voltages against input 6 (the sensor's common): 0 thermistor divider, 1 multiplexer
// output, 5 the channel's second node (biased reference, current sense), 7 half the selected bias
// battery.
double AnalogFrontEnd::node(int ain) const {
    const Scenario& s = scenario_;
    // The battery input, 7, still comes from the scenario when the simulator is plugged in.
    if (simulator_plugged_ && (ain == 0 || ain == 1 || ain == 5)) return simulator_.node(ain, mux_);
    const double t = t_s(), tc = s.temperature_c.at(t), ph = s.ph.at(t), sal = s.salinity.at(t);
    switch (ain) {
    case 0:
        return vtherm_.get(tc, 0, 0, [&] { return sensor::vtherm(s, tc); });
    case 1:
    case 5: {
        const bool out = ain == 1;
        switch (mux_) {
        case 0:
            // The second node is the same electrode equation at pH 7.0, so input 1 against input 5
            // shows only the departure from neutral.
            return out ? vrse_.get(ph, tc, sal, [&] { return sensor::vrse(s, ph, tc, sal); })
                       : vrse_ref_.get(tc, sal, 0, [&] { return sensor::vrse(s, 7.0, tc, sal); });
        case 1:
            // The nodes differ by the drop across the current sense: a counter current of 100
            // units gives 100 * 15e-6 = 1.5 mV between inputs 1 and 5.
            return out ? s.counter_v.at(t)
                       : s.counter_v.at(t) - s.counter_current.at(t) * IK_VOLTS_PER_UNIT;
        case 2:
            return out ? s.substrate_mv.at(t) / 1000.0 : BIASED_VB;
        default:
            return out ? vrsi_.get(ph, tc, 0, [&] { return sensor::vrsi(s, ph, tc); })
                       : vrsi_ref_.get(tc, 0, 0, [&] { return sensor::vrsi(s, 7.0, tc); });
        }
    }
    case 7:
        return 0.5 * (bias_pos_ ? s.bias_pos_v.at(t) : s.bias_neg_v.at(t));
    default:
        return 0.0;
    }
}

double AnalogFrontEnd::iso_input(int pos, int neg) {
    const Noise& n = scenario_.noise;
    double sigma = 0.0;
    if (pos == 0 && neg == 6) sigma = n.vtherm;
    if (pos == 7 && neg == 6) sigma = n.bias;
    if (pos == 1) {
        // Rows follow the multiplexer channel; the second column applies when measuring against
        // input 5.
        const double by_mux[4][2] = {
            {n.vrse, n.vrse}, {n.vk, n.ik}, {n.ib, n.ib}, {n.vrsi, n.vrsi}};
        sigma = by_mux[mux_ & 3][neg == 5 ? 1 : 0];
    }
    if (simulator_plugged_ && pos != 7) sigma = simulator_.noise_v();
    // Keeps the on-chip channels moving with simulated time, since their codes otherwise change
    // only on a monitor pin edge or a new scenario.
    refresh_onchip();
    // Noise is added once to the difference, not to each node.
    return node(pos) - node(neg) + noise(sigma);
}

void AnalogFrontEnd::on_monitor(void* self, bool) {
    static_cast<AnalogFrontEnd*>(self)->refresh_onchip();
}

// The battery divider and the environment sensors read 0 while their supplies are off.
void AnalogFrontEnd::refresh_onchip() {
    const Scenario& s = scenario_;
    const double t = t_s();
    const bool vbat_on = gpio_.level(VBAT_MON_PORT, VBAT_MON_PIN);
    const bool env_on = gpio_.level(ENV_MON_PORT, ENV_MON_PIN);
    // The discharge is linear in simulated time: at 0.01 V per day, a 15 V battery is at 14.9 V
    // after 864000 s, which reads as code 2711 without noise.
    const double vbat = s.battery_v.at(t) - s.battery_discharge_v_per_day * t / 86400.0;
    adc_.set_channel(AIN_VBAT,
                     vbat_on ? code12((vbat + noise(s.noise.vbat)) * VBAT_CODES_PER_V) : 0);
    // Noise is drawn even when the supply is off, so this draw does not depend on the pin. At 25
    // degrees without noise the sensor gives 25 * 6.25 + 424 = 580.25 mV, which is code 720.
    const double temp = s.board_temp_c.at(t) + noise(s.noise.board_temp);
    adc_.set_channel(AIN_BRDTEMP, env_on ? code12((temp * 6.25 + 424.0) / 0.80566) : 0);
    const double hum = s.humidity_pct.at(t) + noise(s.noise.humidity);
    adc_.set_channel(AIN_HUMIDITY, env_on ? code12(hum * HUMIDITY_CODES_PER_PCT) : 0);
    adc_.set_channel(AIN_WATER, env_on ? code12(s.water_pct.at(t) * WATER_CODES_PER_PCT) : 0);
}

} // namespace sim
