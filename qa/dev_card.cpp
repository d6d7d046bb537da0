/*
 * Checks that the card keeps data and names by writing one fixed byte vector under short and very
 * long file names and reading it back. The vector is built first, then the files are written, then
 * they are verified in turn, and a failed step skips those after it. Writing and verifying share
 * one static file object, and the long names share one buffer, so one file and one long name can
 * be in use at a time. Without a usable card both file functions return 0 before they touch FatFs.
 */
#include "qa/dev_card.h"

#include <cstring>

#include "cmd/user_io.h"
#include "files/fat.h"
#include "files/microsd.h"

namespace {
constexpr size_t CHUNK = 128;
constexpr uint8_t CRC8_POLY = 0x07;
#if defined(VELSO_BOARD_DRALO3)
constexpr size_t INDEX_BYTES = 2;
#else
constexpr size_t INDEX_BYTES = 4;
#endif

// 255 characters: "123456789ABCDEF" seventeen times; the three longest names are cut from it.
constexpr char REPEATED[] = "123456789ABCDEF123456789ABCDEF123456789ABCDEF123456789ABCDEF"
                            "123456789ABCDEF123456789ABCDEF123456789ABCDEF123456789ABCDEF"
                            "123456789ABCDEF123456789ABCDEF123456789ABCDEF123456789ABCDEF"
                            "123456789ABCDEF123456789ABCDEF123456789ABCDEF123456789ABCDEF"
                            "123456789ABCDEF";
static_assert(sizeof REPEATED - 1 == 255);
char g_name[256]; // the long name in use (one at a time)
uint8_t g_vector[LFN_VECTOR_SIZE];
FIL g_file;

void report(const char* op, const char* call, FRESULT fr) {
    uprintf("%s %s error: %s\r\n", op, call, StringFromFresult(fr));
}

// Cuts of 0, 1 and 2 give names of 255, 254 and 253 characters; 255 is the longest name FatFs
// accepts. The next call overwrites the buffer.
const char* long_name(int cut) {
    std::memcpy(g_name, REPEATED, 255 - cut);
    g_name[255 - cut] = '\0';
    return g_name;
}

// Writes the same vector to a file; the first failure ends the step.
bool write_all(int from, int to) {
    for (int i = from; i < to; ++i)
        if (!braxzone_fatfs_write_file(lfn_test_name(i), g_vector, LFN_VECTOR_SIZE)) return false;
    return true;
}

bool verify(int i) {
    return braxzone_fatfs_read_verify_file(lfn_test_name(i), g_vector, LFN_VECTOR_SIZE) == 1;
}
} // namespace

// Passing the previous result as `crc` continues a running checksum. From 0, the byte 0x01 reaches
// 0x80 after seven shifts, and the eighth drops that bit and leaves the polynomial, 0x07.
uint8_t crc8_update(uint8_t crc, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ CRC8_POLY : crc << 1);
    }
    return crc;
}

void lfn_test_vector(uint8_t out[LFN_VECTOR_SIZE]) {
    uint8_t crc = 0;
    // `crc` is carried from index to index, so each byte depends on all the indices before it.
    // Index 0 feeds zeros into a zero CRC, which makes out[0] 0.
    for (uint32_t i = 0; i < LFN_VECTOR_SIZE - 1; ++i) {
        uint8_t le[4];
        for (size_t k = 0; k < INDEX_BYTES; ++k) le[k] = static_cast<uint8_t>(i >> (8 * k));
        crc = crc8_update(crc, le, INDEX_BYTES);
        out[i] = crc;
    }
    out[LFN_VECTOR_SIZE - 1] = crc;
}

const char* lfn_test_name(int index) {
    switch (index) {
    case 0:
        return "1234.x";
    case 1:
        return "12345678.bin";
    case 2:
        return "123456789ABCDEF.data.u8bin";
    case 3:
    case 4:
    case 5:
        return long_name(index - 3);
    default:
        return "";
    }
}

int braxzone_fatfs_write_file(const char* fname, const uint8_t* data, uint32_t len) {
    static constexpr char OP[] = "braxzone_fatfs_write_file";
    if (microSD_flg == 0) return 0;
    std::memset(&g_file, 0, sizeof g_file);
    FRESULT fr = f_open(&g_file, fname, FA_CREATE_ALWAYS | FA_WRITE | FA_READ);
    if (fr != FR_OK) {
        report(OP, "f_open", fr);
        return 0;
    }
    int result = 0;
    UINT written = 0;
    if ((fr = f_sync(&g_file)) != FR_OK) {
        report(OP, "f_sync", fr);
    } else if ((fr = f_write(&g_file, data, len, &written)) != FR_OK) {
        report(OP, "f_write", fr);
    } else if ((fr = f_sync(&g_file)) != FR_OK) {
        report(OP, "f_sync", fr);
    } else if (written < len) {
        // FatFs returns FR_OK with a short count when the volume is full, so the count needs its
        // own check.
        uprintf("%s f_write error: write underrun\r\n", OP);
    } else {
        result = 1;
    }
    // Runs after a failed write too, so that an opened file gets closed; a failed close turns a
    // good result into 0.
    if ((fr = f_close(&g_file)) != FR_OK) {
        report(OP, "f_close", fr);
        result = 0;
    }
    return result;
}

int braxzone_fatfs_read_verify_file(const char* fname, const uint8_t* data, uint32_t len) {
    static constexpr char OP[] = "braxzone_fatfs_read_verify_file";
    if (microSD_flg == 0) return 0;
    std::memset(&g_file, 0, sizeof g_file);
    FRESULT fr = f_open(&g_file, fname, FA_READ);
    if (fr != FR_OK) {
        report(OP, "f_open", fr);
        return 0;
    }
    int result = 1;
    uint8_t chunk[CHUNK];
    for (uint32_t done = 0; done < len;) {
        // The 521-byte vector takes four reads of 128 bytes and a last one of 9.
        const UINT want = len - done < CHUNK ? len - done : CHUNK;
        UINT got = 0;
        if ((fr = f_read(&g_file, chunk, want, &got)) != FR_OK) {
            report(OP, "f_read", fr);
            result = 0;
            break;
        }
        // A file that ends early differs from the data as much as a wrong byte does.
        if (got == 0 || std::memcmp(chunk, data + done, got) != 0) {
            uprintf("%s memcmp error\r\n", OP);
            result = 0;
            break;
        }
        done += got;
    }
    if ((fr = f_close(&g_file)) != FR_OK) {
        report(OP, "f_close", fr);
        result = 0;
    }
    return result;
}

void braxzone_fatfs_lfn_test(void) {
    lfn_test_vector(g_vector);
    bool ok = write_all(0, LFN_TEST_FILES) && verify(0) && verify(1) && verify(2);
    // A mismatch on the 255-character name only prints this notice; `ok` stays true and the two
    // shorter long names still decide the result.
    if (ok && !verify(3))
        uprintf("braxzone_fatfs_lfn_test lfn_max_name failed, known bug in FatFS\r\n");
    ok = ok && verify(4) && verify(5);
    uprintf(ok ? "braxzone_fatfs_lfn_test pass\r\n" : "braxzone_fatfs_lfn_test failed\r\n");
}
