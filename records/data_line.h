// The record line and its column header: one table of columns builds both, so that the header
// describes the line field for field.
#pragma once
#include <cstddef>
#include <cstdint>

// Values of the line that are not kept in `sampl`.
struct SampleExtras {
    const char* time_text; // date and time or epoch milliseconds, "" when none
    float vrsi_b, vrsi_b_std, vrse_b, vrse_b_std;
    bool diag;           // append the elapsed time
    uint32_t elapsed_ms; // of the sample
};

// Builds the column header into `buf` (CR LF ended); returns its length.
size_t build_column_header(char* buf, size_t size);
// Builds the record line of `sampl` into `buf` (CR LF ended); returns its length. With no column
// enabled the line is the line end alone.
size_t build_sample_line(char* buf, size_t size, const SampleExtras& extras);
