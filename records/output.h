// The buffers of the sample line and the pump text, and sending the line on the console.
#pragma once
#include "core/text.h" // text_len
#include <cstddef>
#include <cstdint>

inline constexpr size_t PRNBUF_SIZE = 1540;
inline constexpr size_t PUMPBUF_SIZE = 36;

// The last sample line (also scratch of the header writers, the logger and the QA procedure).
extern char prnBuf[PRNBUF_SIZE];
// The pump sequencer's text for the two-pump column; it ends in its own tab.
extern char pumpBuf[PUMPBUF_SIZE];

// Sends `prnBuf` as it is in one raw write ("sl"); returns the bytes queued.
int print_sampBuf(void);
// Queues `len` bytes on the console, waiting for room in the ring when it is full.
int console_write_all(const char* text, size_t len);
