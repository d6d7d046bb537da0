// YMODEM over the console UART: "ys" sends a file from the card, "yr" receives one file or a batch
// into the current directory, and the calibration import receives one cal file into memory.
//
// Standard YMODEM on the wire (CRC-16, 128- and 1024-byte blocks, a header block with the name,
// size, modification time and mode, end of batch as an empty header), so any terminal program's
// sender or receiver is the peer (lrzsz "sb", "sb -k", "rb"; minicom; Tera Term). While the
// protocol runs the console carries protocol bytes only: every message is printed before the
// first or after the last protocol byte. A transfer either completes or is cancelled with two CAN
// bytes and says why; a cancelled receive leaves no partial file and keeps an existing file of the
// same name as it was.
#pragma once
#include <cstdint>

// Longest file name a received header may carry.
inline constexpr uint32_t YMODEM_NAME_MAX = 64;
// Largest file the receiver takes (bytes).
inline constexpr uint32_t YMODEM_SIZE_MAX = 1024000000;
// Largest calibration file the calibration import takes (bytes).
inline constexpr uint32_t YMODEM_CAL_SIZE_MAX = 500;

// "ys <file>": sends the file named by argv[1]. 0 when the receiver took it, -1 otherwise (also
// when the name is missing, without any output).
int ymodem_send(int argc, char* argv[]);
// "yr": receives one file or a batch into the current directory. Always 0 (the outcome is
// printed).
int ymodem_receive(int argc, char* argv[]);

// The calibration mode of the receiver: takes exactly one file whose name ends in ".cal" (any case)
// and whose size is at most YMODEM_CAL_SIZE_MAX, into `text` (`capacity` bytes, at least
// YMODEM_CAL_SIZE_MAX + 1; NUL-terminated) and its name into `name` (`name_size` bytes). Nothing
// goes to the card. True when the file arrived whole and the batch ended; otherwise the reason has
// been printed.
bool ymodem_receive_cal(char* text, uint32_t capacity, uint32_t* length, char* name,
                        uint32_t name_size);

// CRC-16/XMODEM (polynomial 0x1021, initial value 0) of `count` bytes.
uint16_t crc16(const uint8_t* buffer, uint32_t count);
