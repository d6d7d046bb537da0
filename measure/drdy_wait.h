// Bounded wait for a converter's data-ready line (active low).
#pragma once
#include <cstdint>

// 1 when the pin reads low within `limit_ms`, 0 after that. The pin is read back to back between
// the tick checks, so the wait costs nothing when data comes early.
int drdy_wait_low(uint32_t port, uint8_t pin, uint32_t limit_ms);
