// The Vesk nitrate instrument as the Dralo3 board sees it: a 256-pixel UV spectrometer on UART6 and
// a deuterium lamp with a shutter, switched by the PCAL6416's port-0 lines.
//
// Power: the spectrometer listens once both its supply (SPEC_PWR) and its RS-232 driver
// (SPEC_RS232) are on, BOOT_NS after the later of the two. The lamp gives light while the lamp
// supply and the deuterium lamp are on and the shutter line is high (open); its output rises as 1 -
// exp(-t / warmup_s) from the moment it struck.
//
// Link (115200 baud, 8-N-1; every command ends with CR, every reply with CR LF):
//   V        -> "V,VSPEC,1.2"                        version of the digital board
//   I<ms>    -> "I,<ms>"  (1..65535 ms), else "E,1"  integration time
//   S        -> after the integration time and READOUT_NS: "S,<1024 hex digits>,<crc>"
//               pixel 1 first, four upper-case hex digits each; crc: four hex digits of the
//               CRC-16 (polynomial 0x1021, initial value 0x1D0F, no reflection) of the 1024 digits
//   other    -> "E,0"
//
// Counts of pixel p (row p - 1 of the extinction table):
//   dark_counts * tint / reference_ms
//   + reference[p] * tint / reference_ms * warm * 10^-A(p)   (lamp lit, shutter open)
//   + Gaussian read noise of noise_counts,
// A(p) = baseline + bromide * S * Esw(p) * f(T, lambda) / f(Tcal, lambda) + N * Eno3(p) + third *
// Ehs(p), with S and T the scenario's water, N its nitrate, f(T, l) = (c0 + c1 T) exp((c2 + c3 T)(l
// - 210)) the sea-water term's temperature law and Tcal the table's calibration temperature.
// Without a table the instrument is the example one (example_ecoef_text), whose calibration files
// docs/float-cal holds.
//
// Faults: silent (listens, never answers), garbled (one digit of every scan reply changed, so the
// CRC no longer matches), lamp_dead (the lamp never lights).
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/kernel.h"
#include "sim/scenario.h"

namespace sim {

class UartModel;
class SerialPeer;
class Pcal6416Model;
class AnalogFrontEnd;

class SpectrometerModel {
public:
    static constexpr int PIXELS = 256;
    static constexpr uint32_t BAUD = 115200;
    static constexpr uint64_t BOOT_NS = 150 * NS_PER_MS;
    static constexpr uint64_t READOUT_NS = 5 * NS_PER_MS;
    // Temperature law of the sea-water term (the calibration's defaults).
    static constexpr double TCOMP[4] = {1.1500276, 0.0284, -0.3101349, 0.001222};

    SpectrometerModel(Kernel& kernel, UartModel& uart, const Pcal6416Model& expander,
                      const AnalogFrontEnd& analog);
    ~SpectrometerModel();
    SpectrometerModel(const SpectrometerModel&) = delete;
    SpectrometerModel& operator=(const SpectrometerModel&) = delete;

    VeskFaults faults; // set by the scenario at each power-up, a test may change them any time

    // The expander's port-0 lines changed (called by the board).
    void on_lines(uint8_t lines);
    // What a scan would count now at integration time `tint_ms`, without noise.
    std::vector<double> expected_counts(uint32_t tint_ms) const;

    bool powered() const { return powered_; }
    bool lamp_lit() const;
    uint32_t scans() const { return scans_; }
    uint32_t power_ups() const { return power_ups_; }
    // Virtual time the lamp gave light, in total.
    uint64_t lamp_on_ns() const;
    const std::string& received() const { return received_; }

private:
    static void on_rx(void* self, uint8_t byte);
    static void on_timer(void* self);
    void command(const std::string& line);
    void send(std::string text);
    std::string scan_reply();
    double warm_fraction(uint64_t at_ns) const;
    const Scenario& scenario() const;

    Kernel& kernel_;
    UartModel& uart_;
    SerialPeer& peer_;
    const Pcal6416Model& expander_;
    const AnalogFrontEnd& analog_;
    Timer timer_;
    std::mt19937_64 rng_;
    bool powered_ = false;
    uint64_t ready_at_ = 0;
    uint64_t lamp_since_ = NEVER; // the lamp struck (lit and shutter state aside)
    uint64_t lit_since_ = NEVER;  // giving light through the open shutter
    uint64_t lit_total_ns_ = 0;
    uint32_t tint_ms_ = 100;
    std::string line_;
    std::string received_;
    bool scanning_ = false;
    uint64_t scan_start_ = 0;
    uint32_t scans_ = 0, power_ups_ = 0;
    uint8_t lines_ = 0;
};

// The example instrument: pixel p (table row p - 1) at 189.9 + 0.8 p nm (the wavelength file
// C0 = 189.9, C1 = 0.8), sea water 0.05 exp(-(l - 200) / 7) per unit salinity at 20 degrees C,
// nitrate 0.008 exp(-((l - 200) / 15)^2) per uM, no third absorber, the lamp through clean water
// 3000 + 30000 exp(-((row - 60) / 90)^2) counts at 1000 ms. Its extinction file's text, as
// docs/float-cal/ECOEFZER.CAL holds it.
inline double example_lambda(int row) {
    return 189.9 + 0.8 * (row + 1);
}
std::string example_ecoef_text();
inline constexpr char EXAMPLE_ZCOEF_TEXT[] =
    "// Module Number 77\r\nC0=1.899e+02\r\nC1=8.0e-01\r\nC2=0.0\r\nC3=0.0\r\nC4=0.0\r\n";
// The example set's Kolt thermistor file (docs/float-cal/SHHCOEFS.CAL): the extended
// Steinhart-Hart equation fitted to the scenario's default (four-coefficient) thermistor.
inline constexpr char EXAMPLE_KOLT_TEXT[] =
    "* Kolt thermistor of the simulated Dralo3 board (example calibration, -2 to 36 degC)\r\n"
    "* 1/T = A0 + A1 ln R + A2 (ln R)^2 + A3 (ln R)^3, T in kelvin, R in ohms\r\n"
    "A0=8.8441651865e-04\r\nA1=3.0169631901e-04\r\nA2=-4.3588996453e-06\r\n"
    "A3=1.2855854878e-07\r\n";

// Reads an extinction file of the calibration's format ("H,CalTemp,<t>,,," and
// "E,<nm>,<sea water>,<nitrate>,<third>,<reference>" lines); false when it has no E rows.
bool parse_ecoef_text(const std::string& text, VeskTable& table);

} // namespace sim
