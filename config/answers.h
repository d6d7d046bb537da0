// Numbers typed as answers to the configuration dialogues: one console line, converted with
// bounded conversions (never used as a format). Letters, a sign where none belongs, trailing text
// and numbers that do not fit are told apart from a valid number, so no dialogue ever stores them.
#pragma once
#include <cstdint>

// Line buffer of a numeric answer: up to 19 characters and the terminator (longer lines are cut
// by the line reader).
inline constexpr int NUMBER_LINE_SIZE = 20;

enum class Answer : uint8_t {
    Empty,      // nothing but blanks: keep the value
    NotNumber,  // letters, trailing text, a sign where none belongs
    OutOfRange, // a number too large for its type
    Number,
};

// The whole text (blanks around it allowed) as one decimal integer. A signed number beyond the
// range of long gives Number with the saturated value, so range checks refuse it.
Answer parse_long(const char* text, long* value);
// An unsigned decimal without '-' that fits 32 bits.
Answer parse_u32(const char* text, uint32_t* value);
// A finite decimal real.
Answer parse_real(const char* text, double* value);

// Reads one answer line and converts it as parse_long.
Answer read_long(long* value);

// An integer question: prints "<prompt> [<current>]<suffix>" (after a line end when `new_line`);
// a number outside [lo, hi] prints a line end and `range_msg` and asks again on a new line.
struct IntQuestion {
    bool new_line;
    const char* prompt;
    const char* suffix;
    long lo, hi;
    const char* range_msg;
};
// Asks until the answer is empty, not a number, or a number in range. True (and `*value` set) for
// a number in range; false keeps the value.
bool ask_long(const IntQuestion& q, long current, long* value);
