// The developer menu on the Dralo3 board, entry by entry through the console: each runs and
// reports, the menu returns after it, and 9 or a key without an entry leaves. The long-file-name
// test's files are checked on the card with mtools, the store reset in the memory images.
#include <algorithm>
#include <cstring>
#include <vector>

#include "board/i2c_ds3231.h"
#include "dev_fixture.h"
#include "qa/dev_card.h"
#include "qa/dev_menu.h"
#include "sim/analog_front_end.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;

constexpr const char* PROMPT = "Enter Selection [9]: ";
constexpr const char* LEAVE = "\r\nPress enter to bring up main menu\r\n";

class DevMenu : public DevBoard {
protected:
    // Types a menu key; `stop` (when not empty) is typed `stop_after` later to end the entry.
    // Returns what the entry printed, up to the menu's next prompt; `took_` its virtual duration.
    std::string entry(const std::string& key, const std::string& stop = "", uint64_t stop_after = 0,
                      uint64_t timeout = 10 * S) {
        const uint64_t t0 = now();
        send(key + "\r");
        if (!stop.empty()) send_after(stop_after, stop);
        // The menu shows itself again when the entry is over (a sub-menu has a prompt of its own).
        std::string out = until("\r\nTest Menu:\r\n", timeout);
        took_ = now() - t0;
        return out + until(PROMPT, 1 * S);
    }
    uint64_t took_ = 0;
};

TEST_F(DevMenu, EveryEntryRunsAndReports) {
    start(brax_zone_menu);
    std::string out = until(PROMPT);
    EXPECT_NE(out.find("\r\n\r\nTest Menu:\r\n1 -- Nitrate sample, apf_take_sample_nitrate()\r\n"
                       "2 -- i2c0 probe\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("G -- Reset EEPROM and FRAM\r\n9 -- Exit to Main Menu\r\n\r\n"
                       "Enter Selection [9]: "),
              std::string::npos)
        << out;

    struct Row {
        const char* key;
        const char* stop;
        uint64_t stop_after;
        uint64_t timeout;
        std::vector<const char*> expect;
    };
    const Row rows[] = {
        {"1", "", 0, 2 * S, {"apf_take_sample_nitrate is not part of this firmware yet"}},
        {"2",
         "",
         0,
         2 * S,
         {"Address found:     0x20 -  32   (0x10)  PCAL6416 I/O expander on baseboard \r\n",
          "0x21 -  33   (0x10)  PCA6408A I/O expander on Tiva Module ",
          "0x40 -  64   (0x20)  INA260 on Tiva 1290 'Vanto' Module ",
          "0x4c -  76   (0x26)  INA260 on baseboard ", "0x4f -  79   (0x27)  INA260 on baseboard ",
          "0x50 -  80   (0x28)  FRAM on Tiva Module ",
          "0x68 - 104   (0x34)  DS3231 RTC on baseboard ",
          "0x76 - 118   (0x3b)  BME280 on baseboard ", "\r\nI2C0 Bus-Scan done...\r\n"}},
        {"3", "9\r", 100 * MS, 2 * S, {"PCAL6416 Menu:", "Press enter to bring up main menu"}},
        {"4", "", 0, 2 * S, {"apf_take_sample_pH is not part of this firmware yet"}},
        {"5", "", 0, 2 * S, {"mms_bake_handler is not part of this firmware yet"}},
        {"7",
         "k",
         2 * S,
         5 * S,
         {"fram soak test start, 10,000 times, any key to exit\r\n", "[0000010]",
          "Fram Soak Test terminated by key\r\n", " failed"}},
        {"8",
         "k",
         1 * S,
         5 * S,
         {"Imp Es Nada bme280_getValues() i2c_bme280, hangs on revA baseboard, hardware prob?\r\n",
          "0000000, H=40, T=  20.00, P= 1013."}},
        {"A",
         "",
         0,
         60 * S,
         {"ina260_soak_test probe ok\r\n",
          "[0000] dralo_sys_fVoltage: 14.00, dralo_sys_fCurrent 0.02, dralo_sys_fPower: 0.28\r\n",
          "[0099] dralo_sys_fVoltage: 14.00", "ina260_soak_test pass\r\n"}},
        {"b",
         "",
         0,
         5 * S,
         {"spi_flash_readId mfgId: 0x2C, chipId: 0x36\r\nspi_flash_probe ok\r\n",
          "spi_flash_getFeature BLOCK_LOCK: 0x7C\r\n", "spi_flash_getFeature CONFIG: 0x10\r\n",
          "spi_flash_getFeature STATUS: 0x00\r\n", "spi_flash_getFeature DIE_SEL: 0x00\r\n",
          "spi_flash_readBadBlockSet[00]: 0x00000000 OK\r\n",
          "spi_flash_readBadBlockSet[01]: 0x00000020 BAD\r\n", // block 37
          "spi_flash_readBadBlockSet[44]: 0x00000008 BAD\r\n", // block 1411
          "spi_flash_readBadBlockSet[63]: 0x00000000 OK\r\nFlash test done\r\n"}},
        {"c",
         "",
         0,
         2 * S,
         {"ds3231_init ok\r\n", "ds3231_init says osc_stopped\r\n",
          "ds3231_get_time ok\r\nTime: Sunday, 2000-01-01 00:00:", "Temp: 25.00\r\n"}},
        {"D", "", 0, 5 * S, {}},
        {"e", "", 0, 10 * S, {"braxzone_fatfs_lfn_test pass\r\n"}},
        {"F",
         "",
         0,
         2 * S,
         {"daylight: 0\r\ntimezone: 0\r\ntzname: UTC\r\ndstname: STD\r\n",
          "gmtime(0): 01/01/1900 06:00:00\r\nlocaltime(0): 01/01/1900 06:00:00\r\n",
          "gmtime(TI_CCS_UNIX_EPOCH_OFFSET): 01/01/1970 00:00:00\r\n",
          "gmtime of rollover: 02/07/2036 12:28:15\r\n",
          "gmtime of 0xFFFFFFFC: 02/07/2036 12:28:12\r\n",
          "gmtime of 0xFFFFFFFF: 02/07/2036 12:28:15\r\n",
          "TI_CCS_UNIX_EPOCH_OFFSET: 0x83AA2A20\r\n"}},
        {"6", "", 0, 2 * S, {}},
        {"G", "", 0, 10 * S, {}},
    };
    // The scenario's defaults: 20 degrees C, 40 %RH, 1013.25 hPa, a 14 V battery.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        out = entry(r.key, r.stop, r.stop_after, r.timeout);
        for (const char* e : r.expect)
            EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
        EXPECT_EQ(out.find("Err:"), std::string::npos) << out;
        EXPECT_EQ(out.find(LEAVE), std::string::npos) << "the menu stays";
        if (std::strcmp(r.key, "D") == 0) {
            // Ten blinks of 100 ms on and 100 ms off, nothing printed.
            EXPECT_GE(took_, 2000 * MS);
            EXPECT_LT(took_, 2100 * MS);
        }
        if (std::strcmp(r.key, "6") == 0) {
            EXPECT_TRUE(board().pin("nand_power")) << "the flash was opened";
        }
    }
    // After the reset of the stores every record reads erased.
    const auto& fram = board().fram().bytes();
    EXPECT_TRUE(std::all_of(fram.begin(), fram.end(), [](uint8_t b) { return b == 0xFF; }));
    const auto& eeprom = board().eeprom().bytes();
    EXPECT_TRUE(std::all_of(eeprom.begin(), eeprom.end(), [](uint8_t b) { return b == 0xFF; }));

    send("Z\r");
    out = finish(2 * S);
    EXPECT_NE(out.find(LEAVE), std::string::npos) << out;
}

TEST_F(DevMenu, NineLeavesAndTheLongNameFilesAreOnTheCardWithTheirVector) {
    start(brax_zone_menu);
    until(PROMPT);
    entry("E");
    send("9\r");
    EXPECT_NE(finish(2 * S).find(LEAVE), std::string::npos);

    // The 521-byte vector: the running CRC-8 (polynomial 7) over the two little-endian bytes of
    // each index (Dralo3), computed here bit by bit.
    std::string vector(521, '\0');
    uint8_t crc = 0;
    for (uint32_t i = 0; i < 520; ++i) {
        for (uint8_t byte : {uint8_t(i), uint8_t(i >> 8)}) {
            crc ^= byte;
            for (int b = 0; b < 8; ++b) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        vector[i] = char(crc);
    }
    vector[520] = char(crc);
    EXPECT_EQ(uint8_t(vector[0]), 0x00); // index 0: two zero bytes
    EXPECT_EQ(uint8_t(vector[1]), 0x15); // then 0x01 0x00: CRC-8 of 01 is 07, of 07 00 is 15

    const std::string listing = mdir("-b", "/");
    const std::string repeated = [] {
        std::string s;
        for (int i = 0; i < 17; ++i) s += "123456789ABCDEF";
        return s;
    }();
    const std::string names[] = {"1234.x",
                                 "12345678.bin",
                                 "123456789ABCDEF.data.u8bin",
                                 repeated.substr(0, 255),
                                 repeated.substr(0, 254),
                                 repeated.substr(0, 253)};
    for (const std::string& n : names) {
        SCOPED_TRACE(n.size());
        EXPECT_NE(listing.find("::/" + n + "\n"), std::string::npos) << listing;
        std::string data;
        ASSERT_TRUE(card_file("/" + n, &data));
        EXPECT_EQ(data, vector);
    }
}

} // namespace
