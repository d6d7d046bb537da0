/*
 * Both functions cut the version string at size - 1 characters by the same rule, so a non-empty
 * field filled by one matches in the other.
 */
#include "state/version.h"

#include <cstring>

void version_to_field(char* field, size_t size) {
    if (size == 0) return;
    size_t n = sizeof(FIRMWARE_VERSION) - 1;
    if (n > size - 1) n = size - 1;
    memcpy(field, FIRMWARE_VERSION, n);
    // The zero fill supplies the terminator that the match looks for and clears what the field
    // held before.
    memset(field + n, 0, size - n);
}

int version_field_matches(const char* field, size_t size) {
    if (size == 0) return 0;
    size_t n = sizeof(FIRMWARE_VERSION) - 1;
    if (n > size - 1) n = size - 1;
    return memcmp(field, FIRMWARE_VERSION, n) == 0 && field[n] == '\0';
}
