#include "state/i2c_fram.h"

#include "board/i2c0.h"

namespace {
#if defined(VELSO_BOARD_DRALO3)
// Two address bytes, high first; the whole part is one device address.
constexpr uint32_t CHUNK = FRAM_SIZE;
int addr_bytes(uint8_t dev, uint32_t addr, uint8_t* out, uint8_t* dev_out) {
    out[0] = static_cast<uint8_t>(addr >> 8);
    out[1] = static_cast<uint8_t>(addr);
    *dev_out = dev;
    return 2;
}
#else
// Bit 8 of the memory address selects the device address 0x50 or 0x51, so a transfer never crosses
// a 256-byte half: it is split there.
constexpr uint32_t CHUNK = 256;
int addr_bytes(uint8_t dev, uint32_t addr, uint8_t* out, uint8_t* dev_out) {
    out[0] = static_cast<uint8_t>(addr);
    *dev_out = static_cast<uint8_t>((dev & ~1u) | ((addr >> 8) & 1u));
    return 1;
}
#endif

bool in_range(uint32_t count, uint32_t addr) {
    return count > 0 && addr < FRAM_SIZE && count <= FRAM_SIZE - addr;
}

// Splits [addr, addr + count) at CHUNK boundaries and runs one transfer per piece.
template <typename Fn> Status for_each_piece(uint32_t count, uint32_t addr, Fn transfer) {
    if (!in_range(count, addr)) return Status::bad_argument;
    uint32_t done = 0;
    while (done < count) {
        uint32_t at = addr + done;
        uint32_t n = CHUNK - at % CHUNK;
        if (n > count - done) n = count - done;
        const Status s = transfer(at, done, n);
        if (!is_ok(s)) return s;
        done += n;
    }
    return Status::ok;
}

} // namespace

Status i2c0_fram_write(uint8_t uiSlave_addr, const uint8_t* ucData, uint32_t uiCount,
                       uint32_t ucStart_addr) {
    return for_each_piece(uiCount, ucStart_addr, [&](uint32_t at, uint32_t off, uint32_t n) {
        uint8_t hdr[2];
        uint8_t dev = 0;
        int hn = addr_bytes(uiSlave_addr, at, hdr, &dev);
        return i2c0_write_then_write(dev, hdr, hn, ucData + off, static_cast<int>(n));
    });
}

Status i2c0_fram_read(uint8_t uiSlave_addr, uint8_t* ucRec_Data, uint32_t uiCount,
                      uint32_t ucStart_addr) {
    return for_each_piece(uiCount, ucStart_addr, [&](uint32_t at, uint32_t off, uint32_t n) {
        uint8_t hdr[2];
        uint8_t dev = 0;
        int hn = addr_bytes(uiSlave_addr, at, hdr, &dev);
        return i2c0_write_then_read(dev, hdr, hn, ucRec_Data + off, static_cast<int>(n));
    });
}

Status fram_probe(uint32_t* out_id) {
    const uint8_t pattern[4] = {0x55, 0xAA, 0x55, 0xAA};
    uint8_t back[4] = {0, 0, 0, 0};
    const Status wrote = i2c0_fram_write(FRAM_I2C_ADDR, pattern, 4, FRAM_ADDR_PROBE);
    const Status read = i2c0_fram_read(FRAM_I2C_ADDR, back, 4, FRAM_ADDR_PROBE);
    uint32_t id = static_cast<uint32_t>(back[0]) | static_cast<uint32_t>(back[1]) << 8 |
                  static_cast<uint32_t>(back[2]) << 16 | static_cast<uint32_t>(back[3]) << 24;
    if (out_id) *out_id = id;
    if (!is_ok(wrote)) return wrote;
    if (!is_ok(read)) return read;
    return id == 0xAA55AA55u ? Status::ok : Status::not_ready; // answers, but does not keep data
}
