// The field editors: what each stores for valid, empty, non-numeric, negative, out-of-range and
// overlong answers.
#include <cmath>

#include "config/dialogues.h"
#include "config_fixture.h"

namespace cfgtest {
namespace {

class Editors : public ConfigBoard {};

// Differs from 0, so a kept field cannot be mistaken for one overwritten with the result 0 of a
// refused answer.
constexpr uint32_t U_START = 7;

struct UintCase {
    const char* keys;
    uint32_t stored;
    // Return value of the editor: the stored number, or 0 when the field is kept. An accepted "0"
    // also returns 0, so the result alone does not tell the two apart.
    uint32_t result;
};

// Spaces around the number are allowed, but trailing letters refuse the whole answer: "12abc" does
// not store 12.
TEST_F(Editors, UnsignedStoresOnlyAWholeNumberThatFits) {
    const UintCase cases[] = {
        {"42\r", 42, 42},
        {" 17 \r", 17, 17},
        {"4294967295\r", 4294967295u, 4294967295u},
        {"\r", U_START, 0},
        {"abc\r", U_START, 0},
        {"12abc\r", U_START, 0},
        {"-1\r", U_START, 0},                      // must not wrap into 4294967295
        {"4294967296\r", U_START, 0},              // does not fit 32 bits
        {"99999999999999999999999\r", U_START, 0}, // cut to 19 digits: still too large
    };
    for (const UintCase& c : cases) {
        SCOPED_TRACE(c.keys);
        uint32_t field = U_START;
        // Starts non-zero so that a returned 0 is seen to come from the editor.
        uint32_t result = 1;
        answer(c.keys, [&] { result = edit_uint(&field, 0, 0); });
        EXPECT_EQ(field, c.stored);
        EXPECT_EQ(result, c.result);
    }
}

// 255 is the largest value accepted; 256 is refused and not wrapped to 0.
TEST_F(Editors, ByteRefusesWhatDoesNotFitAByte) {
    const UintCase cases[] = {
        {"255\r", 255, 255},  {"0\r", 0, 0},       {"256\r", U_START, 0},
        {"-1\r", U_START, 0}, {"x\r", U_START, 0}, {"\r", U_START, 0},
    };
    for (const UintCase& c : cases) {
        SCOPED_TRACE(c.keys);
        uint8_t field = U_START;
        uint8_t result = 1;
        answer(c.keys, [&] { result = edit_uc(&field, 0, 0); });
        EXPECT_EQ(field, c.stored);
        EXPECT_EQ(result, c.result);
    }
}

struct RealCase {
    const char* keys;
    double stored;
};

// The limit follows the field's type: 1e39 exceeds the float maximum of about 3.4e38, while a
// double takes 1e300 and refuses 1e309, beyond about 1.8e308. "nan" and "inf" parse as numbers in
// C but are refused here.
TEST_F(Editors, RealsStoreOnlyFiniteNumbersThatFit) {
    constexpr double START = 3.25;
    const RealCase float_cases[] = {
        {"-2.5\r", -2.5}, {"1e-3\r", 1e-3}, {"\r", START},     {"abc\r", START},
        {"nan\r", START}, {"inf\r", START}, {"1.5x\r", START}, {"1e39\r", START},
    };
    for (const RealCase& c : float_cases) {
        SCOPED_TRACE(c.keys);
        float field = float(START);
        answer(c.keys, [&] { edit_float(&field, 0, 0); });
        EXPECT_FLOAT_EQ(field, float(c.stored));
    }
    const RealCase double_cases[] = {
        {"340.9819863\r", 340.9819863},
        {"1e300\r", 1e300},
        {"1e309\r", START},
        {"--1\r", START},
    };
    for (const RealCase& c : double_cases) {
        SCOPED_TRACE(c.keys);
        double field = START;
        answer(c.keys, [&] { edit_double(&field, 0, 0); });
        EXPECT_DOUBLE_EQ(field, c.stored);
    }
}

// max_chars includes the terminator: with 5, "abcdefgh" is stored as "abcd" and the result is 4.
// An empty answer returns 0 and leaves "old" in place.
TEST_F(Editors, StringKeepsMaxCharsMinusOneAndEmptyKeeps) {
    struct Case {
        const char* keys;
        const char* stored;
        uint32_t result;
    } cases[] = {
        {"abc\r", "abc", 3},
        {"abcdefgh\r", "abcd", 4},
        {"\r", "old", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        char field[8] = "old";
        field[6] = 'Z'; // beyond max_chars: never touched
        uint32_t result = 99;
        answer(c.keys, [&] { result = edit_string(field, 5); });
        EXPECT_STREQ(field, c.stored);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(field[6], 'Z');
    }
}

} // namespace
} // namespace cfgtest
