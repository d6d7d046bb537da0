/*
 * Simulates a serial flash chip on a byte-wise bus, with its array, page cache, registers and busy
 * time. While selected, exchange() collects incoming bytes in frame_ and computes read answers on
 * the fly; deselect() then hands the whole frame to execute(), which changes the state. Array and
 * cache change at once, and only the busy deadline spreads an operation over simulated time. A
 * program therefore takes separate selections: write enable, load, execute, then status polls
 * until the busy bit drops.
 */
#include "sim/spi_nand_model.h"

#include <algorithm>

#include "platform/memmap.h"
#include "sim/gpio_model.h"

namespace sim {
namespace {
enum : uint8_t {
    RESET = 0xFF,
    GET_FEATURE = 0x0F,
    SET_FEATURE = 0x1F,
    READ_ID = 0x9F,
    PAGE_READ = 0x13,
    READ_CACHE = 0x03,
    WRITE_ENABLE = 0x06,
    WRITE_DISABLE = 0x04,
    PROGRAM_LOAD = 0x02,
    PROGRAM_LOAD_RANDOM = 0x84,
    PROGRAM_EXECUTE = 0x10,
    BLOCK_ERASE = 0xD8,
};
enum : uint8_t {
    FEATURE_LOCK = 0xA0,
    FEATURE_CONFIG = 0xB0,
    FEATURE_STATUS = 0xC0,
    FEATURE_DIE = 0xD0
};
constexpr uint8_t OIP = 0x01, WEL = 0x02, E_FAIL = 0x04, P_FAIL = 0x08;
constexpr uint8_t LOCK_POWER_ON = 0x7C, CONFIG_POWER_ON = 0x10;
constexpr uint8_t BLOCK_PROTECT_BITS = 0x78; // any of them set: the model locks every block
constexpr uint8_t ECC_UNCORRECTABLE = 2;
constexpr uint32_t BAD_MARK = 4096;
constexpr uint32_t POWER_PORT = GPIO_PORTG_BASE;
constexpr uint8_t POWER_PIN = GPIO_PIN_3;
} // namespace

SpiNandModel::SpiNandModel(Kernel& kernel, GpioModel& gpio, std::set<uint32_t> factory_bad)
    : kernel_(kernel), gpio_(gpio), factory_bad_(std::move(factory_bad)), cache_(PAGE_BYTES, 0xFF),
      ready_timer_(kernel, &SpiNandModel::on_ready, this) {
    for (uint32_t b : factory_bad_) {
        std::vector<uint8_t> first(PAGE_BYTES, 0xFF);
        first[BAD_MARK] = 0x00;
        // Block 37 gets its mark at page 37 * 64 = 2368. execute() refuses to program or erase
        // such a block, so the mark outlasts every command.
        pages_[b * PAGES_PER_BLOCK] = std::move(first);
    }
    gpio_.observe(POWER_PORT, POWER_PIN, &SpiNandModel::on_power, this);
}

bool SpiNandModel::powered() const {
    return gpio_.level(POWER_PORT, POWER_PIN);
}

void SpiNandModel::on_power(void* self, bool level) {
    if (level) static_cast<SpiNandModel*>(self)->power_up();
}

// Power-on: every block locked, ECC on, the first page loaded into the cache.
void SpiNandModel::power_up() {
    lock_ = LOCK_POWER_ON;
    config_ = CONFIG_POWER_ON;
    die_ = 0;
    wel_ = e_fail_ = p_fail_ = false;
    ecc_ = 0;
    cache_ = page(0);
    busy_for(RESET_NS);
}

void SpiNandModel::set_uncorrectable(uint32_t page_address, bool bad) {
    if (bad)
        uncorrectable_.insert(page_address);
    else
        uncorrectable_.erase(page_address);
}

std::vector<uint8_t> SpiNandModel::page(uint32_t page_address) const {
    auto it = pages_.find(page_address);
    return it != pages_.end() ? it->second : std::vector<uint8_t>(PAGE_BYTES, 0xFF);
}

void SpiNandModel::busy_for(uint64_t ns) {
    // Replaces any earlier deadline: a RESET 0.5 ms into a 3 ms erase makes the chip ready at 1.5
    // ms.
    busy_until_ = kernel_.now() + ns;
    ready_timer_.at(busy_until_);
}

bool SpiNandModel::busy() const {
    return stuck_ || kernel_.now() < busy_until_;
}

uint8_t SpiNandModel::status() {
    // ecc_ starts at bit 4, so the value 2 shows as 0x20, or as 0x21 while the page read is still
    // busy.
    return static_cast<uint8_t>((busy() ? OIP : 0) | (wel_ ? WEL : 0) | (e_fail_ ? E_FAIL : 0) |
                                (p_fail_ ? P_FAIL : 0) | (ecc_ << 4));
}

// Page address of a 3-byte address frame: bit 16, bits 15..8, bits 7..0.
uint32_t SpiNandModel::row() const {
    // The 17 bits cover 2048 * 64 pages: bytes 00 09 41 give page 2369, which is block 37, page 1.
    return ((frame_[1] & 0x01u) << 16) | (uint32_t(frame_[2]) << 8) | frame_[3];
}

uint16_t SpiNandModel::column() const {
    return static_cast<uint16_t>(((frame_[1] & 0x1F) << 8) | frame_[2]);
}

bool SpiNandModel::writable_block(uint32_t block) const {
    return (lock_ & BLOCK_PROTECT_BITS) == 0 && factory_bad_.count(block) == 0;
}

void SpiNandModel::select() {
    selected_ = true;
    frame_.clear();
}

uint8_t SpiNandModel::exchange(uint8_t mosi) {
    if (absent_ || !powered() || !selected_) return 0xFF;
    const size_t pos = frame_.size();
    frame_.push_back(mosi);
    if (pos == 0) return 0xFF;
    switch (frame_[0]) {
    case READ_ID:
        return pos == 2 ? MFG_ID : pos == 3 ? DEVICE_ID : 0x00;
    case GET_FEATURE:
        if (pos < 2) return 0xFF;
        switch (frame_[1]) {
        case FEATURE_LOCK:
            return lock_;
        case FEATURE_CONFIG:
            return config_;
        case FEATURE_STATUS:
            // Evaluated anew for each byte, so a master can hold the chip selected and poll until
            // the busy bit clears.
            return status();
        case FEATURE_DIE:
            return die_;
        default:
            return 0x00;
        }
    case READ_CACHE: {
        if (pos < 4 || busy()) return 0xFF;
        // Positions 0 to 3 are the command, two column bytes and the dummy byte, so data begins at
        // 4. Reading past the page end gives 0xFF and does not wrap.
        const size_t at = column() + (pos - 4);
        return at < PAGE_BYTES ? cache_[at] : 0xFF;
    }
    default:
        return 0xFF;
    }
}

void SpiNandModel::deselect() {
    if (selected_ && !absent_ && powered() && !frame_.empty()) execute();
    selected_ = false;
    frame_.clear();
}

// A command takes effect when the chip select rises.
void SpiNandModel::execute() {
    const uint8_t cmd = frame_[0];
    // Handled ahead of the busy check so that it can cut a busy period short. Lock, configuration
    // and cache stay as they were.
    if (cmd == RESET) {
        wel_ = e_fail_ = p_fail_ = false;
        busy_for(RESET_NS);
        return;
    }
    if (busy()) return; // only status reads and a reset are taken while busy
    switch (cmd) {
    case WRITE_ENABLE:
        wel_ = true;
        break;
    case WRITE_DISABLE:
        wel_ = false;
        break;
    case SET_FEATURE:
        if (frame_.size() < 3) break;
        if (frame_[1] == FEATURE_LOCK) lock_ = frame_[2] & 0xFE;
        if (frame_[1] == FEATURE_CONFIG) config_ = frame_[2];
        if (frame_[1] == FEATURE_DIE) die_ = frame_[2] & 0x40;
        break;
    case PAGE_READ:
        if (frame_.size() < 4) break;
        cache_ = page(row());
        ecc_ = uncorrectable_.count(row()) ? ECC_UNCORRECTABLE : 0;
        busy_for(READ_NS);
        break;
    case PROGRAM_LOAD:
    case PROGRAM_LOAD_RANDOM:
        if (frame_.size() < 3) break;
        // The random variant keeps the cache, so a page can be read, patched at a column and
        // programmed elsewhere.
        if (cmd == PROGRAM_LOAD) std::fill(cache_.begin(), cache_.end(), 0xFF);
        for (size_t i = 3, at = column(); i < frame_.size() && at < PAGE_BYTES; ++i, ++at)
            cache_[at] = frame_[i];
        break;
    case PROGRAM_EXECUTE: {
        // Without write enable the command is dropped silently: no busy period, and p_fail_ keeps
        // its last result.
        if (frame_.size() < 4 || !wel_) break;
        const uint32_t r = row();
        p_fail_ = !writable_block(r / PAGES_PER_BLOCK);
        if (!p_fail_) {
            std::vector<uint8_t> cells = page(r);
            for (size_t i = 0; i < PAGE_BYTES; ++i) cells[i] &= cache_[i]; // bits only clear
            pages_[r] = std::move(cells);
            ++programs_;
        }
        // Write enable is spent and the chip goes busy even when the program was refused, so a
        // driver polls the same way in both cases and then reads P_FAIL.
        wel_ = false;
        busy_for(PROGRAM_NS);
        break;
    }
    case BLOCK_ERASE: {
        if (frame_.size() < 4 || !wel_) break;
        const uint32_t block = row() / PAGES_PER_BLOCK;
        e_fail_ = !writable_block(block);
        if (!e_fail_) {
            // Dropping the entries is enough, as page() returns 0xFF for a missing one. Row 130
            // gives block 2, pages 128 to 191.
            for (uint32_t p = 0; p < PAGES_PER_BLOCK; ++p)
                pages_.erase(block * PAGES_PER_BLOCK + p);
            ++erases_;
        }
        wel_ = false;
        busy_for(ERASE_NS);
        break;
    }
    default:
        break;
    }
}

} // namespace sim
