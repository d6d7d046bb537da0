/*
 * Erases the board's nonvolatile memories, reports how much room the FRAM map gives its records,
 * and soak-tests the FRAM. Each soak round stores the RAM record, clears it, retrieves it and
 * compares it with a copy kept aside. The test works on the live `sampl`, so it saves that record
 * first and puts it back in RAM and FRAM at the end. The reset leaves the records in RAM alone.
 */
#include "qa/dev_fram.h"

#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "platform/platform.h"
#include "state/fram_store.h"
#include "state/i2c_fram.h"
#include "state/records.h"

namespace {
constexpr uint32_t RESET_BLOCK = 128;
constexpr uint32_t RESET_BLOCKS = 1024;
constexpr uint32_t FRAM_ADDRESS_SPACE = 65536;
constexpr uint32_t SOAK_ROUNDS = 10000;
// Not zero, so the test record differs from a cleared one even in round 0, where `sampNum` is 0.
constexpr float SOAK_MARK = 7.777777f;

// One record the FRAM keeps: its store and retrieve operations and its RAM copy.
struct FramRecord {
    // `store` and `retrieve` return 1 on success and must work on the RAM copy at `data`, since
    // the round clears and compares that memory.
    const char* name;
    int (*store)(void);
    int (*retrieve)(void);
    const char* store_failed;
    const char* retrieve_failed;
    void* data;
    uint32_t size;
};
const FramRecord SOAK_RECORDS[] = {
    {"sampl", fram_last_samp_store, fram_last_samp_retrieve, "Err: fram_last_samp_store failed",
     "Err: fram_last_samp_retrieve failed", &sampl, sizeof sampl},
};
constexpr size_t SOAK_RECORD_COUNT = sizeof SOAK_RECORDS / sizeof SOAK_RECORDS[0];

// The record as it was before the test, and the copy each round stores (as large as the largest
// record of the table).
sampData g_saved_sampl;
// A larger record added to the table needs a larger buffer here; until then its rounds fail at the
// size check.
uint8_t g_expected[sizeof(sampData)];

// The sum wraps at 256 and serves only the error message. Bytes 01 02 and 02 01 both give 03, so
// the verdict comes from the byte-by-byte comparison.
uint8_t byte_sum(const void* data, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

void line(const char* text) {
    uprintf("%s", text);
    prn_nl();
}

// One round for one record: true when the record came back as it was stored.
bool soak_round(const FramRecord& r, uint32_t n) {
    if (r.size > sizeof g_expected) return false;
    std::memcpy(g_expected, r.data, r.size);
    const uint8_t stored_sum = byte_sum(g_expected, r.size);
    bool ok = true;
    if (r.store() != 1) {
        line(r.store_failed);
        ok = false;
    }
    // Without this, a retrieve that reports success but delivers nothing would leave the old bytes
    // in place and pass.
    std::memset(r.data, 0, r.size);
    if (r.retrieve() != 1) {
        line(r.retrieve_failed);
        ok = false;
    }
    const uint8_t read_sum = byte_sum(r.data, r.size);
    if (std::memcmp(r.data, g_expected, r.size) != 0) {
        uprintf("Err: [%u] %u %02x %02x checksum does not match, %s read modify write "
                "fram_soak_test",
                unsigned(n), unsigned(r.size), stored_sum, read_sum, r.name);
        prn_nl();
        ok = false;
    }
    std::memcpy(r.data, g_expected, r.size); // the next round starts from the stored copy
    return ok;
}

#if defined(VELSO_BOARD_DRALO3)
// The Dralo3 FRAM map.
constexpr uint32_t FRAM_PROBESIG_BLKSIZE = 16;
// Each block size is the distance to the next address in the map, so moving an address changes the
// size and trips the assertion below.
constexpr uint32_t FRAM_SYSSAMP_BLKSIZE = FRAM_ADDR_LAST_SAMP - FRAM_ADDR_SYS_SAMP;
constexpr uint32_t FRAM_LASTSAMP_BLKSIZE = FRAM_ADDR_APF_VARS - FRAM_ADDR_LAST_SAMP;
constexpr uint32_t FRAM_APFVAR_BLKSIZE = FRAM_ADDR_APF_ARRAY - FRAM_ADDR_APF_VARS;
constexpr uint32_t FRAM_APFARRAY_BLKSIZE = FRAM_ADDR_APF_DBUF - FRAM_ADDR_APF_ARRAY;
constexpr uint32_t FRAM_APFDBUF_BLKSIZE = 2048;
static_assert(FRAM_SYSSAMP_BLKSIZE == 128 && FRAM_LASTSAMP_BLKSIZE == 128 &&
              FRAM_APFVAR_BLKSIZE == 1024 && FRAM_APFARRAY_BLKSIZE == 24576);
// A record that outgrows its block would run into the next one; this stops the build instead.
static_assert(sizeof(systemSamplingData) <= FRAM_SYSSAMP_BLKSIZE &&
              sizeof(sampData) <= FRAM_LASTSAMP_BLKSIZE);
#endif
} // namespace

void braxzone_reset_fram_eeprom(void) {
    if (EEPROMMassErase() != 0) uprintf("MAP_EEPROMMassErase failed\r\n");
    uint8_t ones[RESET_BLOCK];
    std::memset(ones, 0xFF, sizeof ones);
    for (uint32_t k = 0; k < RESET_BLOCKS; ++k) {
        // 1024 blocks of 128 bytes make 131072 bytes, twice the 16-bit address space: block 512
        // (65536) wraps to address 0, so the memory is written more than once.
        const uint32_t addr = (k * RESET_BLOCK) % FRAM_ADDRESS_SPACE % FRAM_SIZE;
        if (!is_ok(i2c0_fram_write(FRAM_I2C_ADDR, ones, RESET_BLOCK, addr))) {
            // Prints the offset before wrapping: block 513 shows as 0x00010080, although 65664
            // wraps to 128. The first failed write ends the reset.
            uprintf("i2c0_fram_write failed at address: 0x%08X\r\n", unsigned(k * RESET_BLOCK));
            return;
        }
    }
}

void fram_size_check(void) {
#if defined(VELSO_BOARD_DRALO3)
    uprintf("FRAM_PROBESIG_BLKSIZE = %5u", unsigned(FRAM_PROBESIG_BLKSIZE));
    prn_nl();
    uprintf("FRAM_SYSSAMP_BLKSIZE  = %5u, sys_samp size = %u", unsigned(FRAM_SYSSAMP_BLKSIZE),
            unsigned(sizeof sys_samp));
    prn_nl();
    uprintf("FRAM_LASTSAMP_BLKSIZE = %5u, sampl size    = %u", unsigned(FRAM_LASTSAMP_BLKSIZE),
            unsigned(sizeof sampl));
    prn_nl();
    uprintf("FRAM_APFVAR_BLKSIZE   = %5u", unsigned(FRAM_APFVAR_BLKSIZE));
    prn_nl();
    uprintf("FRAM_APFARRAY_BLKSIZE = %5u", unsigned(FRAM_APFARRAY_BLKSIZE));
    prn_nl();
    uprintf("FRAM_APFDBUF_BLKSIZE  = %5u", unsigned(FRAM_APFDBUF_BLKSIZE));
    prn_nl();
#else
    // Here the last-sample block runs to the end of the FRAM. The sizes are only printed, and the
    // reader compares them.
    uprintf("FRAM_SYSSAMP_BLKSIZE  = %5u, sys_samp size = %u",
            unsigned(FRAM_ADDR_LAST_SAMP - FRAM_ADDR_SYS_SAMP), unsigned(sizeof sys_samp));
    prn_nl();
    uprintf("FRAM_LASTSAMP_BLKSIZE = %5u, sampl size    = %u",
            unsigned(FRAM_SIZE - FRAM_ADDR_LAST_SAMP), unsigned(sizeof sampl));
    prn_nl();
#endif
}

uint32_t fram_soak_test(void) {
    line("fram soak test start, 10,000 times, any key to exit");
    g_saved_sampl = sampl;
    sampl.spare1 = SOAK_MARK;
    uint32_t failed = 0, n = 0;
    for (; n < SOAK_ROUNDS; ++n) {
        sampl.sampNum = n; // every round stores a record the FRAM did not hold before
        bool ok = true;
        // `soak_round` stands left of `&&`, so it runs for each record even after another has
        // failed.
        for (size_t i = 0; i < SOAK_RECORD_COUNT; ++i) ok = soak_round(SOAK_RECORDS[i], n) && ok;
        wait_consoleTx();
        // A good round shows its number every tenth time; the backspaces return the cursor so that
        // the next number overwrites it. Failed rounds leave their error lines instead.
        if (!ok)
            ++failed;
        else if (n % 10 == 0)
            uprintf("[%07u]\b\b\b\b\b\b\b\b\b", unsigned(n));
        if (UARTRxBytesAvail() > 0) {
            line("Fram Soak Test terminated by key");
            UARTFlushRx();
            // `break` skips the loop's own increment, so the finished round is counted here; a key
            // during the first round reports 1 round.
            ++n;
            break;
        }
    }
    // RAM must be restored before the store, which then replaces the last test record in the FRAM.
    sampl = g_saved_sampl;
    fram_last_samp_store();
    uprintf("fram soak test end: %u rounds, %u failed", unsigned(n), unsigned(failed));
    prn_nl();
    return failed;
}
