// The battery-backed hibernation data words and their CRC-32C check value.
#include <gtest/gtest.h>

#include <cstring>

#include "core/hib.h"
#include "platform/platform.h"
#include "sim/harness.h"

namespace {
class HibData : public ::testing::Test {
protected:
    sim::SimBoard board{sim::SimOptions().without_firmware()};
    void SetUp() override {
        uint8_t por = 0;
        ASSERT_EQ(init_hib_module(&por), Status::ok);
        EXPECT_EQ(por, 1); // a new board: the module was not running
    }
};

// Bitwise CRC-32C (Castagnoli, reflected, initial all ones, final complement).
uint32_t crc32c(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

TEST_F(HibData, CheckValueIsTheCastagnoliCrcOfWordsZeroToFourteenLittleEndian) {
    ASSERT_EQ(crc32c(reinterpret_cast<const uint8_t*>("123456789"), 9),
              0xE3069283u); // the standard check
    uint32_t words[HIB_DATA_WORDS];
    uint8_t bytes[4 * HIB_DATA_WORDS];
    for (uint32_t i = 0; i < HIB_DATA_WORDS; ++i) {
        words[i] = 0x9E3779B9u * (i + 1);
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    EXPECT_EQ(hib_data_crc32c(words), crc32c(bytes, sizeof bytes));
}

TEST_F(HibData, WordsSurviveAReadBackAndAFlippedBitClearsThemAtTheNextStart) {
    uint32_t words[HIB_DATA_WORDS];
    for (uint32_t i = 0; i < HIB_DATA_WORDS; ++i) words[i] = 0x01010101u * (i + 1);
    set_hib_data(words);
    uint32_t back[HIB_DATA_WORDS] = {};
    EXPECT_EQ(get_hib_data(back), 1);
    EXPECT_EQ(0, memcmp(words, back, sizeof words));

    // One bit of word 7 flips while the board sleeps.
    HibernateRegWrite(HIB_DATA + 7 * 4, words[7] ^ 0x00000100u);
    wait_for_hib_ready();
    EXPECT_EQ(is_hib_data_valid(), 0);

    uint8_t por = 1;
    ASSERT_EQ(init_hib_module(&por), Status::ok);
    EXPECT_EQ(por, 0); // the module kept running
    EXPECT_EQ(get_hib_data(back), 1);
    for (uint32_t w : back) EXPECT_EQ(w, 0u);
}
} // namespace
