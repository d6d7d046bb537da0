// An instrument's text becomes exactly the columns its header label names: fields trimmed, a
// missing or empty one "NaN", extra ones joined into the last column, an error text in the first
// column, and nothing that would break the record line.
#include <cstring>

#include <gtest/gtest.h>

#include "instruments/uart_port.h"
#include "records/data_line.h"
#include "sim/harness.h"
#include "state/records.h"

namespace {

struct ShapeCase {
    const char* text; // the OCR-504's text (five columns)
    const char* line; // the record line with only that instrument on
};

const ShapeCase CASES[] = {
    {"SATFI42247\t0.1297\t0.0154\t-0.0071\t0.0060",
     "SATFI42247\t0.1297\t0.0154\t-0.0071\t0.0060\r\n"},
    {"\t SATFI42247 \t0.1\t\t0.3\t", "SATFI42247\t0.1\tNaN\t0.3\tNaN\r\n"},
    {"SATFI42247\t1\t2\t3\t4\t5\t6", "SATFI42247\t1\t2\t3\t4 5 6\r\n"},
    {"OCR did not finish transmit data",
     "OCR did not finish transmit data\tNaN\tNaN\tNaN\tNaN\r\n"},
    {"", "NaN\tNaN\tNaN\tNaN\tNaN\r\n"},
    {"a\r\nb\x01\tc", "a  b\tc\tNaN\tNaN\tNaN\r\n"},
};

TEST(InstrumentColumns, TextBecomesTheLabelsColumns) {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    sim::Kernel::restore_firmware_image();
    memset(sys_data.data_cfg, 0, sizeof sys_data.data_cfg);
    sys_data.data_cfg[CFG_UART3_INST] = 2; // OCR-504
    sys_data.data_cfg[CFG_UART4_INST] = 5;
    char header[256];
    build_column_header(header, sizeof header);
    ASSERT_STREQ(header, "OCR_PN  \tChan_1 \tChan_2 \tChan_3 \tChan_4 \r\n");
    for (const ShapeCase& c : CASES) {
        SCOPED_TRACE(c.text);
        strncpy(uart3_prn_buf, c.text, UART_PRN_BUF_SIZE - 1);
        char line[512];
        const SampleExtras x{"", 0, 0, 0, 0, false, 0};
        build_sample_line(line, sizeof line, x);
        EXPECT_STREQ(line, c.line);
    }
}

} // namespace
