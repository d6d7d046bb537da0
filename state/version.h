// The firmware's version string: written into the records by the defaults and compared with the
// stored copy to detect a record written by a firmware with another layout.
#pragma once

#include <cstddef>

#if defined(VELSO_BOARD_DRALO3)
inline constexpr char FIRMWARE_VERSION[] = "Velso v5.1.10 Dralo3 1290 revB";
#else
inline constexpr char FIRMWARE_VERSION[] = "v5.2 Fenwo revA/B - table version";
#endif

// A version field holds at most size - 1 characters and a NUL; the Fenwo string is one character
// longer than its 32-byte field allows, so the stored form is its first 31 characters.
void version_to_field(char* field, size_t size);

// 1 when the field holds the stored form of FIRMWARE_VERSION. Reads nothing beyond `size` bytes.
int version_field_matches(const char* field, size_t size);
