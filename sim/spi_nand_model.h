// A Micron MT29F-series SPI NAND flash (4 Gbit: 2048 blocks x 64 pages x 4352 bytes) on SSI2 with
// its chip select and supply pins, as its data sheet describes it:
// - READ ID (9Fh, one dummy byte) answers 2Ch and the device byte;
// - GET/SET FEATURE (0Fh/1Fh): block lock A0h (power-on: every block locked, 7Ch), configuration
//   B0h (ECC on, 10h), status C0h (OIP, WEL, E_FAIL, P_FAIL, ECC status, CRBSY), die select D0h;
// - PAGE READ (13h) copies a page into the cache (busy 50 us), READ FROM CACHE (03h: column, one
//   dummy byte) streams it; PROGRAM LOAD (02h) fills the cache with 0xFF and loads bytes at a
//   column, PROGRAM LOAD RANDOM (84h) loads without clearing, PROGRAM EXECUTE (10h) writes the
//   cache into a page (busy 300 us), BLOCK ERASE (D8h) erases 64 pages (busy 3 ms); program and
//   erase need WRITE ENABLE (06h) first, clear it, and fail (P_FAIL/E_FAIL) on a locked or
//   factory-bad block; RESET (FFh) is busy 1 ms; program and erase commands are ignored while
//   busy;
// - factory bad blocks carry 00h in the first spare byte (4096) of their first page;
// - the chip answers only while its supply is on; without it (or absent) the data line floats
//   high and reads FFh.
// Pages are kept sparse: an erased page is not stored. Faults: absent, stuck busy, a page that
// reads back uncorrectable.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "sim/kernel.h"
#include "sim/ssi_model.h"

namespace sim {

class GpioModel;

class SpiNandModel : public SpiDevice {
public:
    static constexpr uint32_t BLOCKS = 2048, PAGES_PER_BLOCK = 64, PAGE_BYTES = 4352,
                              DATA_BYTES = 4096;
    static constexpr uint8_t MFG_ID = 0x2C, DEVICE_ID = 0x36;
    static constexpr uint64_t READ_NS = 50 * NS_PER_US, PROGRAM_NS = 300 * NS_PER_US,
                              ERASE_NS = 3 * NS_PER_MS, RESET_NS = 1 * NS_PER_MS;

    // The supply is PG3 (the select line is the port's attachment, PG6 on the board).
    SpiNandModel(Kernel& kernel, GpioModel& gpio, std::set<uint32_t> factory_bad = {37, 1411});

    void select() override;
    void deselect() override;
    uint8_t exchange(uint8_t mosi) override;

    // Test side.
    void set_absent(bool absent) { absent_ = absent; }
    void set_stuck_busy(bool stuck) { stuck_ = stuck; }
    void set_uncorrectable(uint32_t page, bool bad);
    bool powered() const;
    // A page as the array holds it (erased: all 0xFF).
    std::vector<uint8_t> page(uint32_t page_address) const;
    const std::set<uint32_t>& factory_bad() const { return factory_bad_; }
    uint32_t programs() const { return programs_; }
    uint32_t erases() const { return erases_; }

private:
    static void on_power(void* self, bool level);
    static void on_ready(void*) {} // the end of a busy period is an event a waiting poll reaches
    void busy_for(uint64_t ns);
    void power_up();
    void execute();
    bool busy() const;
    uint8_t status();
    uint32_t row() const;
    uint16_t column() const;
    bool writable_block(uint32_t block) const;

    Kernel& kernel_;
    GpioModel& gpio_;
    std::set<uint32_t> factory_bad_;
    std::set<uint32_t> uncorrectable_;
    std::unordered_map<uint32_t, std::vector<uint8_t>> pages_;
    std::vector<uint8_t> cache_;
    bool absent_ = false, stuck_ = false, selected_ = false;
    uint8_t lock_ = 0x7C, config_ = 0x10, die_ = 0;
    bool wel_ = false, e_fail_ = false, p_fail_ = false;
    uint8_t ecc_ = 0;
    uint64_t busy_until_ = 0;
    Timer ready_timer_;
    std::vector<uint8_t> frame_; // bytes received in this selection
    uint32_t programs_ = 0, erases_ = 0;
};

} // namespace sim
