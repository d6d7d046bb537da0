/*
 * Prints a report on one flash chip: its ID, a probe, a set of feature registers and the bad-block
 * map. The chip is opened first, and each step then prints its own result or failure. A failed
 * step does not stop the later ones, so the report shows as much as the chip will answer.
 */
#include "qa/dev_nand.h"

#include "board/spi_flash.h"
#include "cmd/user_io.h"

namespace {
constexpr uint32_t CHIP = 0;

struct Feature {
    uint8_t addr;
    const char* name;
};
constexpr Feature FEATURES[] = {
    {MT29F_FEATURE_ADDR_BLOCK_LOCK, "BLOCK_LOCK"},
    {MT29F_FEATURE_ADDR_CONFIG, "CONFIG"},
    {MT29F_FEATURE_ADDR_STATUS, "STATUS"},
    {MT29F_FEATURE_ADDR_DIE_SEL, "DIE_SEL"},
};

void line(const char* text) {
    uprintf("%s", text);
    prn_nl();
}
} // namespace

void braxzone_nand_test(void) {
    spi_flash_open(CHIP);
    uint8_t mfg = 0, dev = 0;
    if (is_ok(spi_flash_cmd_readId(CHIP, &mfg, &dev))) {
        uprintf("spi_flash_readId mfgId: 0x%02X, chipId: 0x%02X", mfg, dev);
        prn_nl();
    } else {
        line("spi_flash_readId failed");
    }
    line(is_ok(spi_flash_probe(CHIP)) ? "spi_flash_probe ok" : "spi_flash_probe failed");
    for (const Feature& f : FEATURES) {
        uint8_t value = 0;
        if (is_ok(spi_flash_cmd_getFeature(CHIP, f.addr, &value))) {
            uprintf("spi_flash_getFeature %s: 0x%02X", f.name, value);
            prn_nl();
        } else {
            line("spi_flash_getFeature failed");
        }
    }
    Bad_Block_Set bad;
    if (is_ok(spi_flash_readBadBlockSet(CHIP, &bad))) {
        // One word covers 32 blocks, so BAD means that at least one of those 32 is marked; the hex
        // value shows which bits are set.
        for (uint32_t i = 0; i < MT29F_BLOCKS / 32; ++i) {
            const uint32_t w = bad.bad_blocks[i];
            uprintf("spi_flash_readBadBlockSet[%02u]: 0x%08X %s", unsigned(i), unsigned(w),
                    w == 0 ? "OK" : "BAD");
            prn_nl();
            // Lets the console drain after each line, so a long map does not outrun the
            // transmitter.
            wait_consoleTx();
        }
    } else {
        line("spi_flash_readBadBlockSet failed");
    }
    line("Flash test done");
}
