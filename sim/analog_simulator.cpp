#include "sim/analog_simulator.h"

namespace sim {
namespace {
using R = AnalogSimulator::Reading;

// Pass bands of the QA's analog test, volts: the fixture's values sit in their middles.
struct Band {
    const char* name;
    double low, high;
};
constexpr Band BANDS[AnalogSimulator::COUNT] = {
    {"vrsi", -0.0565, -0.0535},  {"vrsi_b", 0.673, 0.679}, {"vrse", -0.801, -0.786},
    {"vrse_b", -0.0705, -0.057}, {"ik", 0.258, 0.335},     {"vk", -0.501, -0.498},
    {"ib", -0.401, -0.393},      {"vb", 0.0001, 0.002},    {"vtherm", 0.992, 1.0},
};
} // namespace

const char* AnalogSimulator::name(Reading r) {
    const size_t i = static_cast<size_t>(r);
    return i < COUNT ? BANDS[i].name : nullptr;
}

std::array<double, AnalogSimulator::COUNT> AnalogSimulator::band_centres() {
    std::array<double, COUNT> v{};
    for (size_t i = 0; i < COUNT; ++i) v[i] = (BANDS[i].low + BANDS[i].high) / 2.0;
    return v;
}

// Input 1 carries the first reading of each channel against the common; input 5 sits where the
// second reading comes out: 1 - 5 for the biased references and Ik, 5 - 6 for Vb.
double AnalogSimulator::node(int ain, int mux) const {
    if (ain == 0) return get(R::vtherm);
    if (ain != 1 && ain != 5) return 0.0;
    const bool out = ain == 1;
    switch (mux & 3) {
    case 0:
        return out ? get(R::vrse) : get(R::vrse) - get(R::vrse_b);
    case 1:
        return out ? get(R::vk) : get(R::vk) - get(R::ik);
    case 2:
        return out ? get(R::ib) : get(R::vb);
    default:
        return out ? get(R::vrsi) : get(R::vrsi) - get(R::vrsi_b);
    }
}

} // namespace sim
