// "wisd" and "yoos": a saying drawn at random, and the acknowledgements list.
#include "cmd/user_io.h"
#include "cmd/handlers.h"
#include "core/delay.h"
#include "core/hib.h"
#include "core/ticks.h"

// clang-format off
constexpr const char* const wisdom_arr[WISDOM_COUNT + 1] = {
    "Calibrate before you deploy, not after you recover.",
    "The ocean keeps every instrument it is given too little thought about.",
    "A sensor that was never tested on the bench is tested at sea.",
    "Salt water finds the connector you did not grease.",
    "Check the battery, then check it again.",
    "Data not written down was never measured.",
    "The tide waits for no firmware update.",
    "Every O-ring is a promise; keep it clean.",
    "An unlogged deployment is a holiday for the sensor.",
    "Trust the reference electrode, but verify it.",
    "Biofouling is patient; so must be the scientist.",
    "Two clocks disagree; a third one settles nothing.",
    "A good mooring line is worth a hundred good intentions.",
    "Drift is the slow voice of a sensor asking for care.",
    "What goes down on a wire should come back up on a wire.",
    "The best sample is the one taken on schedule.",
    "pH is a logarithm; so is the patience it needs.",
    "Read the manual before the ship leaves the dock.",
    "The float sees the storm only as a pressure change.",
    "A cold connector on deck is a wet connector at depth.",
    "Label every cable, especially the obvious ones.",
    "Noise averaged is noise reduced, not noise removed.",
    "Keep spare fuses where you can find them in the dark.",
    "The thermistor knows the temperature; you only estimate it.",
    "A log file is a letter to your future self.",
    "Seawater is a buffer; so is a good schedule.",
    "Never trust a zero that was not measured.",
    "Tighten gently; threads remember every mistake.",
    "A quiet instrument is either working well or not at all.",
    "Slow pumps make clean samples.",
    "Test the wake-up before you trust the sleep.",
    "The sea floor is a poor place to debug.",
    "Good data starts with a good cable.",
    "Every deployment teaches something; write it down.",
    "The glider has no opinion about your deadlines.",
    "Sampling faster does not make the ocean change faster.",
    "An alarm clock at sea must never oversleep.",
    "If the reading looks too good, check the wiring.",
    "Rinse with fresh water, dry with patience.",
    "Hours of bench work save days of ship time.",
    "Salinity is the quiet partner of every pH.",
    "The best calibration file is the one you backed up.",
    "A spare sensor is worth its weight in ship days.",
    "Bubbles lie; purge them.",
    "The counter electrode counts on you.",
    "What the current meter sees, the sensor feels.",
    "Do not argue with a pressure housing.",
    "A blinking light means something; find out what.",
    "Recovery is the second half of every deployment.",
    "Take the reading, then take the note.",
    "The card is full exactly when the event is interesting.",
    "Measure twice, deploy once.",
    "Low battery warnings are not suggestions.",
    "The sun sets on the deck, never on the data stream.",
    "Clean optics see further.",
    "An hour aligned is an hour easily compared.",
    "Time stamps in UTC, always.",
    "A wet bench is a warning.",
    "Simple firmware sleeps well.",
    "There is no such thing as a small leak.",
    "The instrument returns; the moment does not.",
    "Every byte on the card was paid for with a watt.",
    "A ship's schedule is written in pencil.",
    "The plankton were here first.",
    "Keep the spare parts dry and the sailors fed.",
    "Good coffee makes good deployments.",
    "The deep is dark, cold and full of data.",
    nullptr,
};

// The entries are one sentence spread over several lines, so their order matters. The closing
// `nullptr` is what ends the printing in `cmd_yooster`; new lines go before it.
constexpr const char* const yooster_arr[] = {
    "Thanks to the engineers who built the boards,",
    "to the chemists who taught the sensors their equations,",
    "to the crews who put the instruments over the side and brought them back,",
    "and to everyone who read a log file at three in the morning.",
    nullptr,
};
// clang-format on
static_assert(wisdom_arr[WISDOM_COUNT - 1] != nullptr, "wisdom_arr: 67 sayings");

namespace {
// Upper bound on the entries visited. The list together with its `nullptr` must fit in 100,
// otherwise the output is cut short and the final line end is left out.
constexpr int YOOSTER_MAX = 100;
// Applied after each printed line, the last one included, so the four lines take at least 0.8 s.
constexpr uint32_t YOOSTER_PAUSE_MS = 200;

// A small linear congruential generator (the draw needs no library state).
uint32_t draw(uint32_t seed) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type would
    // make the overflow undefined.
    const uint32_t x = seed * 1103515245u + 12345u;
    // Takes the upper bits because the low bits of such a generator repeat after short periods.
    // The result lies in 0-32767: seed 1 gives 16838, and seed 2 gives 33676 before the mask and
    // 908 after it.
    return (x >> 16) & 0x7FFF;
}
} // namespace

// Seeds the generator afresh from the clock and keeps nothing between calls, so two requests
// within the same clock second print the same saying.
void cmd_wisdom_get(void) {
    // The remainder maps the draw to 0-61: a clock value of 1 gives 16838 % 62 = 36, the alarm
    // clock saying. `WISDOM_CHOSEN` may grow to `WISDOM_COUNT` at most, since the entry after that
    // is the `nullptr` and would reach %s. As 32768 is not a multiple of 62, the first 32 sayings
    // come up very slightly more often.
    const uint32_t n = draw(read_hib_rtcc()) % WISDOM_CHOSEN;
    uprintf("  %s", wisdom_arr[n]);
    prn_nl();
    // Holds the handler until the queued text has gone out, so the saying is complete before the
    // command loop carries on.
    wait_consoleTx();
}

void cmd_yooster(void) {
    for (int i = 0; i < YOOSTER_MAX; ++i) {
        // The test comes before the print, so the terminator never reaches %s. The extra line end
        // leaves a blank line after the list, and an empty list would print just that.
        if (yooster_arr[i] == nullptr) {
            prn_nl();
            return;
        }
        // Passing the text as an argument rather than as the format keeps a percent sign in a line
        // literal. `uprintf` sends at most 255 characters, the two leading spaces included.
        uprintf("  %s", yooster_arr[i]);
        prn_nl();
        // Spaces the lines out for a reader. The command loop is not stepped during these pauses,
        // so a command typed meanwhile is not handled until the list is finished.
        delay_msec(YOOSTER_PAUSE_MS);
    }
}
