// The procedure always ends: whatever devices are missing and wherever the operator falls silent,
// 'qa1' reaches its report within the sum of its bounded waits, switches off what it switched on,
// returns to the command prompt and stores no result as passed that failed.
#include <random>

#include "qa/board_qa.h"
#include "sim/analog_front_end.h"
#include "qa_fixture.h"

namespace qatest {
namespace {

// Operator waits: eleven prompts and keys, the sensor display and the analog test (each up to
// the operator limit), the two port checks (30 s each), plus the rows and the card's waits.
constexpr uint64_t QA_BOUND_NS = (13 * uint64_t(QA_OPERATOR_LIMIT_S) + 2 * 30 + 120) * S;

struct Faults {
    bool fram = false, eeprom = false, card = false, converter = false, ctd = false, optode = false;
};

TEST_F(QaBench, EndsWhateverIsMissingAndWhereverTheOperatorStops) {
    std::mt19937 rng(20260703);
    for (int trial = 0; trial < 8; ++trial) {
        Faults f;
        f.fram = rng() % 3 == 0;
        f.eeprom = rng() % 4 == 0;
        f.card = rng() % 3 == 0;
        f.converter = rng() % 3 == 0;
        f.ctd = rng() % 2 == 0;
        f.optode = rng() % 2 == 0;
        std::vector<Answer> answers = technician(1);
        size_t answered = rng() % (answers.size() + 1);
        if (trial == 0) { // the worst case first: nobody there and every device missing
            f = {true, true, true, true, true, true};
            answered = 0;
        }
        answers.resize(answered);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": operator answers " +
                     std::to_string(answered) + " prompts; faults fram " + std::to_string(f.fram) +
                     " eeprom " + std::to_string(f.eeprom) + " card " + std::to_string(f.card) +
                     " converter " + std::to_string(f.converter) + " ctd " + std::to_string(f.ctd) +
                     " optode " + std::to_string(f.optode));

        board.reset();
        provision();
        const std::vector<uint8_t> eeprom_before = board->eeprom().bytes();
        board->fram().set_absent(f.fram);
        board->eeprom().faults.program_fails = f.eeprom;
        board->board().sd_card.set_absent(f.card);
        board->board().analog->iso().set_never_ready(f.converter);
        board->board().ctd_port->faults.silent = f.ctd;
        board->board().optode_port->faults.silent = f.optode;

        const std::string out = run_qa("qa1", answers, QA_BOUND_NS);
        ASSERT_TRUE(ended) << out;
        EXPECT_LE(end_ns - start_ns, QA_BOUND_NS);
        EXPECT_NE(out.find("\r\n>", out.find("Have a nice day.")), std::string::npos)
            << "no prompt after the procedure";
        EXPECT_FALSE(board->pin("iso_power"));
        EXPECT_FALSE(board->pin("ctd_power"));
        EXPECT_FALSE(board->pin("optode_power"));
        EXPECT_FALSE(board->pin("vbat_monitor"));

        if (f.eeprom) {
            EXPECT_EQ(board->eeprom().bytes(), eeprom_before) << "stored with a refusing EEPROM";
            continue;
        }
        const qaData q = stored_qa();
        EXPECT_EQ(q.eeprom, 1216u);
        // Each missing device leaves its result failed.
        EXPECT_EQ(q.fram, f.fram ? 0u : 1u);
        EXPECT_EQ(q.microSD, f.card ? 0u : 1u);
        EXPECT_EQ(q.ctd, f.ctd ? 0u : 1u);
        EXPECT_EQ(q.optode, f.optode ? 0u : 1u);
        // A silent converter gives missing readings, which fail their bands.
        EXPECT_EQ(q.adc24 > 0, f.converter);
    }
}

} // namespace
} // namespace qatest
