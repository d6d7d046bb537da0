// CRC-32C (Castagnoli, reflected, initial value all ones, final complement): the check of the
// hibernation data words and of the spare copy of the sampling state in FRAM.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t crc32c(const void* data, size_t len);
