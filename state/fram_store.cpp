/*
 * Moves the sampling state and the last sample between their global RAM records and fixed FRAM
 * addresses, reducing driver statuses to 1 or 0. Retrieval does not judge what it loads, so the
 * marker check, which looks at the RAM copy, has to follow it.
 */
#include "state/fram_store.h"

#include "cmd/user_io.h"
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
    return result(i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&sys_samp),
                                  sizeof sys_samp, FRAM_ADDR_SYS_SAMP));
}

int fram_sys_samp_retrieve(void) {
    wdog_pet();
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
