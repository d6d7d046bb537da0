// Test block device: drive 0 over an image file on the host, with block counters, a power cut
// after a given number of written blocks, and switchable faults.
#pragma once

#include "files/diskio.h"

#include <cstdint>
#include <string>

namespace imgdisk {

struct Stats {
    uint64_t blocks_read;
    uint64_t blocks_written; // counted whether or not the power was still on
    uint64_t write_calls;
};

bool open(const std::string& path); // sector count = file size / 512
void close();
void reset_faults(); // power on, present, writable, no cut, counters zero
Stats stats();
void reset_stats();

// Power cut: blocks after the first `n` written since the last reset are dropped (-1: never).
void set_cut_after(int64_t n);
bool power_was_cut();

void set_present(bool present);
void set_protect(bool protect);
void set_read_error_at(int64_t sector);  // -1 off
void set_write_error_at(int64_t sector); // -1 off
void set_block_size(DWORD sectors);      // GET_BLOCK_SIZE answer, 0 = not supported
void set_time(DWORD fattime);

} // namespace imgdisk
