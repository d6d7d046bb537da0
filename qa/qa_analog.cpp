/*
 * Reads the analog channels in table order and prints them as one row of text: each table entry
 * supplies the multiplexer channel, the converter inputs and the pass band, and its member
 * pointers say where in sys_qa the result goes. The loop holds no per-channel code apart from Vb,
 * which depends on the menu level. The rows of qa_analog_bands, the index QA_ANALOG_VB and the
 * header text have to stay in the same order.
 */
#include "qa/qa_analog.h"

#include "cmd/user_io.h"
#include "core/delay.h"
#include "measure/ads1248_iso.h"
#include "measure/sample.h"

namespace {
constexpr int QA_TRIALS = 5;
constexpr int PLAIN_TRIALS = 1;

bool vb_read() {
    return sys_data.app_cfg[APPCFG_MENU_LEVEL] != 0;
}
} // namespace

// clang-format off
const QaAnalogBand qa_analog_bands[QA_ANALOG_CHANNELS] = {
    {"Vrsi",   3, 1, 6, 1, 5,  -0.0565, -0.0535, &qaData::Vrsi,   &qaData::Vrsi_std,   &qaData::Vrsi_err},
    {"Vrsi_B", 3, 1, 5, 1, 20,  0.673,   0.679,  nullptr,         nullptr,             nullptr},
    {"Vrse",   0, 1, 6, 1, 5,  -0.801,  -0.786,  &qaData::Vrse,   &qaData::Vrse_std,   &qaData::Vrse_err},
    {"Vrse_B", 0, 1, 5, 1, 20, -0.0705, -0.057,  nullptr,         nullptr,             nullptr},
    {"Ik",     1, 1, 5, 4, 5,   0.258,   0.335,  &qaData::Ik,     &qaData::Ik_std,     &qaData::Ik_err},
    {"Vk",     1, 1, 6, 4, 5,  -0.501,  -0.498,  &qaData::Vk,     &qaData::Vk_std,     &qaData::Vk_err},
    {"Ib",     2, 1, 6, 1, 5,  -0.401,  -0.393,  &qaData::Ib,     &qaData::Ib_std,     &qaData::Ib_err},
    {"Vb",     2, 5, 6, 1, 5,   0.0001,  0.002,  &qaData::Vb,     &qaData::Vb_std,     &qaData::Vb_err},
    {"Vtherm", 0, 0, 6, 1, 5,   0.992,   1.0,    &qaData::Vtherm, &qaData::Vtherm_std, &qaData::Vtherm_err},
};
// clang-format on

// The reading is widened to double for the comparison; for Vtherm's upper bound of 1.0 that is the
// same as comparing in single precision.
bool qa_analog_in_band(const QaAnalogBand& band, float v) {
    const double d = static_cast<double>(v);
    return d >= band.low && d <= band.high;
}

// clang-format off
const char* qa_analog_header(void) {
    if (sys_data.app_cfg[APPCFG_MENU_LEVEL] == 1)
        return "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,         Ib,        Vb,       VTherm";
    return "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,         Ib,       VTherm";
}
// clang-format on

uint32_t test_sampling_dari(int qaFlg) {
    const bool qa = qaFlg > 0;
    const int trials = qa ? QA_TRIALS : PLAIN_TRIALS;
    printCurrentTime();
    uprintf(", ");
    uint32_t errors = 0;
    for (int i = 0; i < QA_ANALOG_CHANNELS; ++i) {
        const QaAnalogBand& b = qa_analog_bands[i];
        const bool last = i == QA_ANALOG_CHANNELS - 1;
        if (i == QA_ANALOG_VB) {
            // Clears the Vb fields before the level test, so that a run which skips the channel
            // leaves zeros in sys_qa and not the values of an earlier run.
            if (qa) sys_qa.Vb = sys_qa.Vb_std = sys_qa.Vb_err = 0.0f;
            if (!vb_read()) continue;
        }
        // The settle delay comes after the switch and before the poll; without it the reading
        // could still carry the previous channel's level.
        ADS1248_gpio_ADG1609_mux(b.mux);
        delay_msec(SAMPLE_SETTLE_MS);
        const float v = pollADS1248_iso(b.pos, b.neg, trials, b.gain, b.sps);
        if (qa && b.value != nullptr) {
            sys_qa.*b.value = v;
            sys_qa.*b.std = sys_samp.AD24_std;
        }
        uprintf(" %.6f", static_cast<double>(v));
        if (qa_analog_in_band(b, v)) {
            if (!last) uprintf(", ");
            continue;
        }
        uprintf("%s", last ? " Err " : " Err");
        ++errors;
        // For example Vrsi at -0.0600 against a low bound of -0.0565 stores -0.0035. A reading
        // above the band or a NaN counts as an error but leaves the err field as it was.
        if (qa && b.err != nullptr && static_cast<double>(v) < b.low)
            sys_qa.*b.err = static_cast<float>(static_cast<double>(v) - b.low);
    }
    if (errors > 0) uprintf("  ERROR count = %d  ", static_cast<int>(errors));
    prn_nl();
    return errors;
}
