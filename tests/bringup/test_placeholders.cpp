// Fenwo has no nitrate instrument, no NAND flash and no power monitors: their operations answer
// without touching a bus. The developer menu's long-file-name test writes its files with the
// vector of this board (four bytes per index).
#include "board/i2c0.h"
#include "board/i2c_pcal64xx.h"
#include "board/spi_flash.h"
#include "card_fixture.h"
#include "cmd/user_io.h"
#include "qa/dev_card.h"
#include "qa/dev_nand.h"
#include "tests/common/status_print.h"

namespace {

class FenwoBoard : public ::testing::Test {
protected:
    FenwoBoard() : card_(cardtest::make_new_card("fenwo.img", 64)), board_(card_) {}
    std::string card_;
    cardtest::CardBoard board_;
};

TEST_F(FenwoBoard, NitrateSwitchesAndTheFlashAnswerNotFittedWithoutTouchingABus) {
    i2c0_init(1);
    const uint32_t transfers = board_.board().i2c().transfers();
    for (Status (*fn)(int) :
         {pcal6416_spec_pwr, pcal6416_lamp_pwr, pcal6416_tungsten, pcal6416_deuterium}) {
        EXPECT_EQ(fn(1), Status::not_ready);
        EXPECT_EQ(fn(0), Status::not_ready);
    }
    EXPECT_EQ(board_.board().i2c().transfers(), transfers);
    uint8_t mfg = 0, dev = 0;
    EXPECT_EQ(spi_flash_open(0), Status::not_ready);
    EXPECT_EQ(spi_flash_test(0), Status::not_ready);
    EXPECT_EQ(spi_flash_cmd_readId(0, &mfg, &dev), Status::not_ready);
    EXPECT_EQ(spi_flash_open(1), Status::bad_argument);
    // The report says what it found, and SSI2 (not clocked on this board) was never touched.
    braxzone_nand_test();
    const std::string out = board_.output();
    EXPECT_NE(out.find("spi_flash_readId failed\r\nspi_flash_probe failed\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("spi_flash_readBadBlockSet failed\r\nFlash test done\r\n"),
              std::string::npos);
}

TEST_F(FenwoBoard, LongFileNameTestWritesTheFourByteIndexVector) {
    ASSERT_TRUE(board_.mount());
    braxzone_fatfs_lfn_test();
    EXPECT_NE(board_.output().find("braxzone_fatfs_lfn_test pass\r\n"), std::string::npos);
    // The running CRC-8 over the four little-endian bytes of each index.
    std::string vector(521, '\0');
    uint8_t crc = 0;
    for (uint32_t i = 0; i < 520; ++i) {
        for (int k = 0; k < 4; ++k) {
            crc ^= uint8_t(i >> (8 * k));
            for (int b = 0; b < 8; ++b) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        vector[i] = char(crc);
    }
    vector[520] = char(crc);
    uint8_t mine[LFN_VECTOR_SIZE];
    lfn_test_vector(mine);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mine), sizeof mine), vector);

    const std::string vol = cardtest::bare_volume(card_);
    std::string listing;
    cardtest::run("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + vol + "' ::/", &listing);
    for (int i = 0; i < LFN_TEST_FILES; ++i) {
        const std::string name = lfn_test_name(i);
        EXPECT_NE(listing.find("::/" + name + "\n"), std::string::npos) << name << "\n" << listing;
        std::string data;
        ASSERT_TRUE(cardtest::mcopy_out(vol, "/" + name, &data)) << name;
        EXPECT_EQ(data, vector) << name;
    }
}

TEST_F(FenwoBoard, FileTestsDoNothingWithoutACard) {
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(braxzone_fatfs_write_file("x.bin", data, 4), 0);
    EXPECT_EQ(braxzone_fatfs_read_verify_file("x.bin", data, 4), 0);
    braxzone_fatfs_lfn_test();
    EXPECT_EQ(board_.output(), "braxzone_fatfs_lfn_test failed\r\n");
}

} // namespace
