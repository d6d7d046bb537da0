#include "state/fram_store.h"

#include <cstddef>
#include <cstring>

#include "cmd/user_io.h"
#include "core/crc32c.h"
#include "core/watchdog.h"
#include "state/i2c_fram.h"
#include "state/records.h"

namespace {
// One erased marker is enough for -1: 0x55AA55AA with 0xFFFFFFFF gives -1, with 0 it gives 0.
int marker_state(uint32_t beg, uint32_t end) {
    if (beg == RECORD_MARKER && end == RECORD_MARKER) return 1;
    if (beg == RECORD_ERASED || end == RECORD_ERASED) return -1;
    return 0;
}

int result(Status s) {
    return is_ok(s) ? 1 : 0;
}

// A store of `sys_samp` is three writes, and a cut may stop any of them: the spare copy (the
// image and its CRC-32C), the record in its place, then one byte that spoils the spare copy's
// check (nothing pending). A cut in the first write leaves the record as it was; a cut in the
// second leaves a spare copy that checks, which the next retrieve puts in place. So the record
// read back is always one that was stored whole, never a mix of two.
struct SpareCopy {
    systemSamplingData image;
    uint32_t crc;
};
static_assert(sizeof(SpareCopy) == sizeof(systemSamplingData) + 4, "no padding in the copy");
static_assert(FRAM_ADDR_SYS_SAMP_SPARE + sizeof(SpareCopy) <= FRAM_SIZE, "the copy fits");
constexpr uint32_t SPARE_CRC_ADDR = FRAM_ADDR_SYS_SAMP_SPARE + offsetof(SpareCopy, crc);

Status write_in_place_and_settle(const SpareCopy& copy) {
    Status s = i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&copy.image),
                               sizeof copy.image, FRAM_ADDR_SYS_SAMP);
    if (!is_ok(s)) return s;
    const auto spoiled = static_cast<uint8_t>(~(copy.crc & 0xFF));
    return i2c0_fram_write(FRAM_I2C_ADDR, &spoiled, 1, SPARE_CRC_ADDR);
}
} // namespace

int fram_init(void) {
    if (is_ok(fram_probe(nullptr))) return 1;
    uprintf("\r\nERROR: FRAM fails probe, do not deploy until resolved\r\n");
    return 0;
}

int fram_getDeviceID(void) {
    return 0;
}

int fram_sys_samp_store(void) {
    wdog_pet();
    SpareCopy copy;
    std::memcpy(&copy.image, &sys_samp, sizeof copy.image);
    copy.crc = crc32c(&copy.image, sizeof copy.image);
    const Status s = i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&copy),
                                     sizeof copy, FRAM_ADDR_SYS_SAMP_SPARE);
    if (!is_ok(s)) return 0;
    return result(write_in_place_and_settle(copy));
}

int fram_sys_samp_retrieve(void) {
    wdog_pet();
    // A store that a cut stopped after its spare copy: that copy is the record, put in place.
    SpareCopy copy;
    if (is_ok(i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(&copy), sizeof copy,
                             FRAM_ADDR_SYS_SAMP_SPARE)) &&
        copy.crc == crc32c(&copy.image, sizeof copy.image)) {
        std::memcpy(&sys_samp, &copy.image, sizeof sys_samp);
        write_in_place_and_settle(copy);
        return 1;
    }
    return result(i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(&sys_samp),
                                 sizeof sys_samp, FRAM_ADDR_SYS_SAMP));
}

int fram_sys_samp_verify(void) {
    return marker_state(sys_samp.initNumBeg, sys_samp.initNumEnd);
}

int fram_last_samp_store(void) {
    wdog_pet();
    return result(i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&sampl),
                                  sizeof sampl, FRAM_ADDR_LAST_SAMP));
}

// A 512-byte part takes these 112 bytes as 64 and 48, so a failed second transfer can leave
// `sampl` partly replaced.
int fram_last_samp_retrieve(void) {
    wdog_pet();
    return result(i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(&sampl), sizeof sampl,
                                 FRAM_ADDR_LAST_SAMP));
}
