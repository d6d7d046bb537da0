// Reading the arguments of a float command: comma-separated values after the keyword, numbers
// checked strictly (the whole text a number, finite, in range).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int APF_ARGS_MAX = 6;
inline constexpr size_t APF_ARG_SIZE = 40;

struct ApfArgs {
    int count = 0;
    char v[APF_ARGS_MAX][APF_ARG_SIZE] = {};
};

// Splits `text` at commas (and '=' before the first value) into at most APF_ARGS_MAX values, each
// cut to APF_ARG_SIZE - 1 characters; surrounding spaces dropped. A null or empty text gives none.
ApfArgs apf_split_args(const char* text);
// Splits `line` in place at every comma into `fields` (at most `max`); the number of fields, or
// max + 1 when there are more.
int apf_split_line(char* line, const char** fields, int max);
// The text after the first ',' or '=' of `line` at or after position `from`, or nullptr.
const char* apf_after_delimiter(const char* line, size_t from);

bool apf_parse_u32(const char* s, uint32_t lo, uint32_t hi, uint32_t* out);
bool apf_parse_i32(const char* s, int32_t lo, int32_t hi, int32_t* out);
bool apf_parse_float(const char* s, double lo, double hi, double* out);
// True when every character is printable (space to '~'); an empty text is not.
bool apf_printable(const char* s);
