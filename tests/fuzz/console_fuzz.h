// The console fuzz target: one input is what a host sends on the console of a board started from
// the configured state (tests/common/fresh_board.h).
//
// The first byte chooses how it is sent:
//   bits 0-1  the console mode: 0 and 3 machine mode (Fenwo and Lumbo "h" then "m2m"; Dralo3
//             starts in it), 1 human mode ("h"), 2 as the board starts (Fenwo: its line time-out
//             still 0)
//   bit 2     all at once (the receive ring may overflow) instead of a piece at a time, each
//             sent when the board rests after the previous one
// The rest is the console bytes. A piece is what the command receiver takes as one line when it
// waits between lines (a line from a start letter to its CR or LF, a line begun by 0xAA up to the
// byte that ends it, a lone byte it refuses, or every byte alone while its line time-out is 0);
// elsewhere (a menu, a dialogue) a piece ends at a line end.
//
// Findings:
//   - a sanitizer report (the process stops there);
//   - the board halts (a fatal path or a processor fault);
//   - the board does not come to rest (idle at its console, or asleep) within ten minutes of
//     virtual time after a line, with keys offered every half minute to stop whatever runs until
//     a key;
//   - a piece the board refused (tests/common/refusal.h: "NAK", "Command not found?" ...) changed
//   what the
//     board keeps (EEPROM, FRAM, hibernation data words, the RTC: tests/common/stored_images.h),
//     checked when it was sent and answered at the command loop, with no background sampling or
//     deployment running that stores on its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace consolefuzz {

// What the input found, "" when nothing. Any number of runs per process.
std::string run_input(const uint8_t* data, size_t size);

// True when `reply` (the board's output after `sent` was sent, echo and prompts included) holds a
// refusal (tests/common/refusal.h).
bool refused(const std::string& reply, const std::string& sent);

// Called with each finding by LLVMFuzzerTestOneInput: by default prints it and aborts (a crash for
// libFuzzer, which keeps the input); the replay test records it instead.
extern void (*on_finding)(const std::string& finding);

} // namespace consolefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
