#include "sim/spectrometer_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "sim/analog_front_end.h"
#include "sim/io_expander_model.h"
#include "sim/uart_model.h"

namespace sim {
namespace {
constexpr uint8_t SPEC_LINES = Pcal6416Model::SPEC_PWR | Pcal6416Model::SPEC_RS232;
constexpr uint8_t LAMP_LINES = Pcal6416Model::LAMP_PWR | Pcal6416Model::LAMP_DEUTERIUM;

// CRC-16, polynomial 0x1021, initial value 0x1D0F, no reflection, no final XOR.
uint16_t link_crc(const std::string& bytes) {
    uint16_t crc = 0x1D0F;
    for (unsigned char b : bytes) {
        // The byte enters at the top of the register, so bits are worked off from the highest
        // down.
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Used as a ratio of two temperatures at one wavelength, which is 1 at the calibration
// temperature. At 210 nm the exponent vanishes and c0 + c1 * t remains.
double temp_law(double t, double lambda) {
    const double* c = SpectrometerModel::TCOMP;
    return (c[0] + c[1] * t) * std::exp((c[2] + c[3] * t) * (lambda - 210.0));
}

// The instrument when the scenario names no table: the example one (parsed once).
const VeskTable& example_table() {
    static const VeskTable table = [] {
        VeskTable t;
        parse_ecoef_text(example_ecoef_text(), t);
        return t;
    }();
    return table;
}
} // namespace

SpectrometerModel::SpectrometerModel(Kernel& kernel, UartModel& uart, const Pcal6416Model& expander,
                                     const AnalogFrontEnd& analog)
    : kernel_(kernel), uart_(uart), peer_(uart.peer()), expander_(expander), analog_(analog),
      timer_(kernel, &SpectrometerModel::on_timer, this), rng_(analog.scenario().seed + 77) {
    peer_.set_baud(BAUD);
    peer_.set_listener(&SpectrometerModel::on_rx, this);
}

SpectrometerModel::~SpectrometerModel() {
    peer_.set_listener(nullptr, nullptr);
    peer_.clear_queue();
}

const Scenario& SpectrometerModel::scenario() const {
    return analog_.scenario();
}

bool SpectrometerModel::lamp_lit() const {
    // The shutter plays no part here, unlike in lamp_on_ns, which counts light let through.
    return lamp_since_ != NEVER && !faults.lamp_dead;
}

uint64_t SpectrometerModel::lamp_on_ns() const {
    // Finished stretches plus the one still running, if any.
    return lit_total_ns_ + (lit_since_ != NEVER ? kernel_.now() - lit_since_ : 0);
}

void SpectrometerModel::on_lines(uint8_t lines) {
    const uint64_t now = kernel_.now();
    const uint8_t was = lines_;
    lines_ = lines;
    // Both bits are needed, so the boot time runs from whichever line rises last.
    const bool spec = (lines & SPEC_LINES) == SPEC_LINES;
    if (spec && !powered_) {
        powered_ = true;
        ++power_ups_;
        ready_at_ = now + BOOT_NS;
        tint_ms_ = 100;
        line_.clear();
        // Reloaded at each power-up, which discards a test's own changes. It comes before the lamp
        // logic below so that lamp_dead already holds for this call.
        faults = scenario().vesk.faults;
        // Adding the power-up count gives each power cycle its own noise, repeatable for a given
        // scenario seed.
        rng_.seed(scenario().seed + 77 + power_ups_);
    } else if (!spec && powered_) {
        powered_ = false;
        // An unfinished scan is abandoned and gets no reply, even if power returns before it was
        // due.
        scanning_ = false;
        timer_.cancel();
        peer_.clear_queue();
    }
    const bool lamp = (lines & LAMP_LINES) == LAMP_LINES;
    // Only the edge to both lamp bits on starts the warm-up, so moving the shutter does not
    // restart it.
    if (lamp && (was & LAMP_LINES) != LAMP_LINES) lamp_since_ = now;
    if (!lamp) lamp_since_ = NEVER;
    const bool lit = lamp && !faults.lamp_dead && (lines & Pcal6416Model::LAMP_SHUTTER);
    if (lit && lit_since_ == NEVER) lit_since_ = now;
    if (!lit && lit_since_ != NEVER) {
        lit_total_ns_ += now - lit_since_;
        lit_since_ = NEVER;
    }
}

double SpectrometerModel::warm_fraction(uint64_t at_ns) const {
    // The last test also keeps the unsigned subtraction below from wrapping when the asked time
    // lies before the strike.
    if (lamp_since_ == NEVER || faults.lamp_dead || at_ns < lamp_since_) return 0.0;
    const double tau = scenario().vesk.warmup_s;
    if (tau <= 0.0) return 1.0;
    // With warmup_s = 10 the lamp gives about 63 % of its output 10 s after striking.
    return 1.0 - std::exp(-double(at_ns - lamp_since_) / NS_PER_S / tau);
}

std::vector<double> SpectrometerModel::expected_counts(uint32_t tint_ms) const {
    const Scenario& s = scenario();
    const VeskScenario& v = s.vesk;
    const double scale = double(tint_ms) / v.reference_ms;
    const double t = double(kernel_.now()) / NS_PER_S;
    // The light arrives over the integration window: its mean warm-up.
    const uint64_t half = uint64_t(tint_ms) * NS_PER_MS / 2;
    const uint64_t mid = kernel_.now() > half ? kernel_.now() - half : 0;
    const bool open = (lines_ & Pcal6416Model::LAMP_SHUTTER) != 0;
    const double warm = open ? warm_fraction(mid) : 0.0;
    const double sal = s.salinity.at(t), temp = s.temperature_c.at(t), no3 = v.nitrate_um.at(t);
    std::vector<double> counts(PIXELS);
    const VeskTable& tb = v.table.ref.empty() ? example_table() : v.table;
    const size_t rows = tb.ref.size();
    for (int r = 0; r < PIXELS; ++r) {
        double light = 0.0;
        if (warm > 0.0 && size_t(r) < rows) {
            const double a = v.baseline +
                             v.bromide * sal * tb.sw[r] * temp_law(temp, tb.lambda[r]) /
                                 temp_law(tb.cal_temp, tb.lambda[r]) +
                             no3 * tb.no3[r] + v.third * tb.hs[r];
            light = tb.ref[r] * scale * warm * std::pow(10.0, -a);
        }
        counts[r] = v.dark_counts * scale + light;
    }
    return counts;
}

std::string SpectrometerModel::scan_reply() {
    std::vector<double> counts = expected_counts(tint_ms_);
    const double sigma = scenario().vesk.noise_counts;
    // The distribution requires a positive deviation; 1.0 merely satisfies that, as no noise is
    // drawn when sigma is not positive.
    std::normal_distribution<double> noise(0.0, sigma > 0.0 ? sigma : 1.0);
    std::string digits;
    digits.reserve(PIXELS * 4);
    char hex[8];
    for (double c : counts) {
        if (sigma > 0.0) c += noise(rng_);
        // Clamping keeps every pixel at four digits: 70000 becomes FFFF, -3.2 becomes 0000.
        const long n = std::lround(std::clamp(c, 0.0, 65535.0));
        std::snprintf(hex, sizeof hex, "%04lX", n);
        digits += hex;
    }
    const uint16_t crc = link_crc(digits);
    // Done after the CRC was taken, so the two disagree. Index 512 is the first digit of pixel
    // 129, and the replacement differs from any digit found there.
    if (faults.garbled) digits[PIXELS * 2] = digits[PIXELS * 2] == '0' ? '1' : '0';
    std::snprintf(hex, sizeof hex, "%04X", unsigned(crc));
    return "S," + digits + "," + hex + "\r\n";
}

void SpectrometerModel::send(std::string text) {
    if (!faults.silent) peer_.send(text);
}

void SpectrometerModel::command(const std::string& line) {
    if (line == "V") {
        send("V,VSPEC,1.2\r\n");
    } else if (!line.empty() && line[0] == 'I') {
        char* end = nullptr;
        const long ms = std::strtol(line.c_str() + 1, &end, 10);
        // Rejects a bare I, trailing characters (I12x) and values out of range (I0, I70000); the
        // earlier integration time then stays in force.
        if (line.size() < 2 || *end != '\0' || ms < 1 || ms > 65535) {
            send("E,1\r\n");
            return;
        }
        tint_ms_ = uint32_t(ms);
        send("I," + std::to_string(ms) + "\r\n");
    } else if (line == "S") {
        scanning_ = true;
        scan_start_ = kernel_.now();
        // The reply comes from on_timer: at 100 ms integration it is due 105 ms from now.
        timer_.at(kernel_.now() + uint64_t(tint_ms_) * NS_PER_MS + READOUT_NS);
    } else {
        send("E,0\r\n");
    }
}

void SpectrometerModel::on_rx(void* self, uint8_t byte) {
    auto* m = static_cast<SpectrometerModel*>(self);
    // Logged before the checks, so received() also holds bytes the instrument ignored.
    m->received_.push_back(char(byte));
    if (!m->powered_ || m->kernel_.now() < m->ready_at_ || m->scanning_) return;
    if (byte == '\r' || byte == '\n') {
        // Empty lines are skipped, so CR LF ends one command, not two.
        if (!m->line_.empty()) m->command(m->line_);
        m->line_.clear();
        return;
    }
    // Characters past the 16th are dropped, which bounds the buffer when no line end comes.
    if (m->line_.size() < 16) m->line_.push_back(char(byte));
}

void SpectrometerModel::on_timer(void* self) {
    auto* m = static_cast<SpectrometerModel*>(self);
    if (!m->powered_ || !m->scanning_) return;
    m->scanning_ = false;
    // Counted even when silent suppresses the reply.
    ++m->scans_;
    m->send(m->scan_reply());
}

std::string example_ecoef_text() {
    std::string s = "H,11/05/26,,,,\r\nH,CalTemp,20.0,,,\r\n";
    char line[128];
    for (int r = 0; r < SpectrometerModel::PIXELS; ++r) {
        const double l = example_lambda(r);
        const double sw = 0.05 * std::exp(-(l - 200.0) / 7.0);
        const double no3 = 0.008 * std::exp(-std::pow((l - 200.0) / 15.0, 2));
        const double ref = std::round(3000.0 + 30000.0 * std::exp(-std::pow((r - 60.0) / 90.0, 2)));
        std::snprintf(line, sizeof line, "E,%.2f,%.6e,%.6e,0,%.0f\r\n", l, sw, no3, ref);
        s += line;
    }
    return s;
}

bool parse_ecoef_text(const std::string& text, VeskTable& table) {
    // Filled separately so that a failed parse leaves the caller's table untouched.
    VeskTable t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        double v[5];
        if (std::sscanf(line.c_str(), "H,CalTemp,%lf", &v[0]) == 1) t.cal_temp = v[0];
        if (line.size() < 2 || line[0] != 'E' || line[1] != ',') continue;
        // One E row without five numbers fails the whole text; lines of other kinds are skipped.
        if (std::sscanf(line.c_str() + 2, "%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3],
                        &v[4]) != 5)
            return false;
        t.lambda.push_back(v[0]);
        t.sw.push_back(v[1]);
        t.no3.push_back(v[2]);
        t.hs.push_back(v[3]);
        t.ref.push_back(v[4]);
    }
    if (t.ref.empty()) return false;
    table = std::move(t);
    return true;
}

} // namespace sim
