// EEPROM and FRAM transfers of the float records.
#include "float/apf_store.h"

#include "core/watchdog.h"
#include "float/apf_spectrum.h"
#include "records/output.h"
#include "state/fram_store.h"

static_assert(PRNBUF_SIZE <= FRAM_APF_KOLT_LAST_OFFSET, "a bench line would reach the pH reply");

namespace {
// Moves the float records between RAM and their EEPROM and FRAM places. The variables and the
// coefficient arrays each have a flag holding the result of their last transfer, in either
// direction. A refresh skips the read while its flag is 1, so it does not notice FRAM changed by
// other means. The flags start at 0, which makes the first refresh read.
int g_vars_retrieved;
int g_array_retrieved;

int ok(Status s) {
    return is_ok(s) ? 1 : 0;
}

int store_block(const void* data, uint32_t size, uint32_t addr) {
    wdog_pet();
    return ok(i2c0_fram_write(FRAM_I2C_ADDR, static_cast<const uint8_t*>(data), size, addr));
}

int read_block(void* data, uint32_t size, uint32_t addr) {
    wdog_pet();
    return ok(i2c0_fram_read(FRAM_I2C_ADDR, static_cast<uint8_t*>(data), size, addr));
}
} // namespace

uint32_t eeprom_apf_cfg_store(void) {
    return eeprom_image_program(&apf_eeprom, sizeof apf_eeprom, EEPROM_ADDR_APF_CFG);
}

int eeprom_apf_cfg_retrieve(void) {
    if (!eeprom_image_read(&apf_eeprom, sizeof apf_eeprom, EEPROM_ADDR_APF_CFG)) return 0;
    apf_cfg_terminate_text(&apf_eeprom);
    return 1;
}

int fram_apf_vars_store(void) {
    // A successful store leaves RAM and FRAM equal, so it counts as retrieved. A failed one clears
    // the flag, and the next refresh then reads FRAM over the RAM values.
    g_vars_retrieved = store_block(&apf_fram, sizeof apf_fram, FRAM_ADDR_APF_VARS);
    return g_vars_retrieved;
}

int fram_apf_vars_retrieve(void) {
    g_vars_retrieved = read_block(&apf_fram, sizeof apf_fram, FRAM_ADDR_APF_VARS);
    return g_vars_retrieved;
}

int fram_apf_vars_refresh(void) {
    if (g_vars_retrieved != 1) fram_apf_vars_retrieve();
    return g_vars_retrieved;
}

int fram_apfArray_store(void) {
    g_array_retrieved = store_block(&apfArray, sizeof apfArray, FRAM_ADDR_APF_ARRAY);
    return g_array_retrieved;
}

int fram_apfArray_retrieve(void) {
    g_array_retrieved = read_block(&apfArray, sizeof apfArray, FRAM_ADDR_APF_ARRAY);
    // This overwrites the working table, including a temperature-compensated seawater column, so
    // compensation has to be applied after the read. A refresh that skips the read leaves the
    // working table alone.
    if (g_array_retrieved == 1) apf_copyEcoefsFileToData();
    return g_array_retrieved;
}

int fram_apfArray_refresh(void) {
    if (g_array_retrieved != 1) fram_apfArray_retrieve();
    return g_array_retrieved;
}

int fram_apf_dbuf_store(const void* data, uint32_t length) {
    if (length > FRAM_APF_KOLT_LAST_OFFSET) return 0;
    if (length == 0) return 1;
    return store_block(data, length, FRAM_ADDR_APF_DBUF);
}

int fram_apf_dbuf_retrieve(void* data, uint32_t length) {
    if (length > FRAM_APF_KOLT_LAST_OFFSET) return 0;
    if (length == 0) return 1;
    return read_block(data, length, FRAM_ADDR_APF_DBUF);
}

int fram_apf_kolt_last_store(const void* data, uint32_t length) {
    if (length > FRAM_APF_KOLT_LAST_SIZE) return 0;
    if (length == 0) return 1;
    return store_block(data, length, FRAM_ADDR_APF_DBUF + FRAM_APF_KOLT_LAST_OFFSET);
}

int fram_apf_kolt_last_retrieve(void* data, uint32_t length) {
    if (length > FRAM_APF_KOLT_LAST_SIZE) return 0;
    if (length == 0) return 1;
    return read_block(data, length, FRAM_ADDR_APF_DBUF + FRAM_APF_KOLT_LAST_OFFSET);
}

int fram_apf_store_all(void) {
    // Both stores run before either result is tested, so a failure of the first does not keep the
    // second from being tried.
    const int vars = fram_apf_vars_store();
    const int last = fram_last_samp_store();
    return vars == 1 && last == 1 ? 1 : 0;
}
