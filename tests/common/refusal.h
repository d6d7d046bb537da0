// What a refusal looks like on the console: the lines with which the board says it did not take a
// line or its value (the receiver's "NAK", a handler's "NAK,<tag>,<reason>", the variable table's
// and the baud command's texts). A failed operation that answers NAK after it recorded its failure
// (a float sample's "NAK,NO3,..." or "NAK,PH,...", the calibration loader's outcome) is no refusal: it did its
// work.
#pragma once
#include <string>
#include <string_view>

namespace refusal {

inline bool begins(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// `line` without its line end, and without human mode's prompt before it.
inline bool refuses(std::string_view line) {
    while (!line.empty() && (line.front() == '>' || line.front() == '<')) line.remove_prefix(1);
    constexpr std::string_view OPERATION_FAILURES[] = {
        "NAK,NO3,",       // a nitrate sample that failed: logged, counted and kept for "sl"
        "NAK,PH,",        // a pH sample likewise
        "NAK,READZCOEF,", // the loader stores the counts it found (0 without a file)
        "NAK,READECOEF,",
    };
    for (std::string_view f : OPERATION_FAILURES)
        if (begins(line, f)) return false;
    constexpr std::string_view REFUSALS[] = {
        "NAK",
        "Command not found?",
        "Error: Baud value out of range",
        "Error: No conversion possible",
        "Var ",
        "Index ",
        "Array index out of bounds",
        "VerifyFn failed!",
        "Please follow",
    };
    for (std::string_view r : REFUSALS)
        if (begins(line, r)) return true;
    return false;
}

} // namespace refusal
