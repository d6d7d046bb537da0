/*
 * Moves the sys_data and sys_qa records between memory and EEPROM and checks what came back.
 * Storing and retrieving rest on one chunked writer and one chunked reader, which refuse a range
 * outside the device before touching it. Retrieval replaces the global record, then terminates its
 * text fields. The marker and version checks look at the memory copy, so they belong after a
 * retrieve. Writers that report a result return 0 for success, while readers and checks return 1.
 */
#include "state/eeprom_store.h"

#include "cmd/user_io.h"
#include "platform/platform.h"
#include "state/fram_store.h"
#include "state/version.h"

#include <cstddef>
#include <cstring>

namespace {
// Records move through a small word buffer, so the EEPROM driver only ever sees word arrays.
constexpr uint32_t CHUNK_BYTES = 64;

// Compares with the space left instead of adding, because addr + size can wrap: 0xFFFFFFF0 + 0x20
// is 0x10 in 32 bits and would pass.
bool fits(uint32_t addr, uint32_t size) {
    const uint32_t total = EEPROMSizeGet();
    return addr <= total && size <= total - addr;
}

// Stops at the first driver error and returns its code, leaving the chunks before it written. A
// 200-byte record goes as 64, 64, 64 and 8; a size divisible by 4 keeps the last piece in whole
// words.
uint32_t program_image(const void* record, uint32_t size, uint32_t addr) {
    if (!fits(addr, size)) return 1;
    const auto* bytes = static_cast<const uint8_t*>(record);
    uint32_t words[CHUNK_BYTES / 4];
    for (uint32_t off = 0; off < size; off += CHUNK_BYTES) {
        const uint32_t n = size - off < CHUNK_BYTES ? size - off : CHUNK_BYTES;
        memcpy(words, bytes + off, n);
        if (uint32_t r = EEPROMProgram(words, addr + off, n)) return r;
    }
    return 0;
}

// Returns 0 with the record untouched when the range does not fit. A 1 says that the bytes were
// copied, not that they form a valid record.
int read_image(void* record, uint32_t size, uint32_t addr) {
    if (!fits(addr, size)) return 0;
    auto* bytes = static_cast<uint8_t*>(record);
    uint32_t words[CHUNK_BYTES / 4];
    for (uint32_t off = 0; off < size; off += CHUNK_BYTES) {
        const uint32_t n = size - off < CHUNK_BYTES ? size - off : CHUNK_BYTES;
        EEPROMRead(words, addr + off, n);
        memcpy(bytes + off, words, n);
    }
    return 1;
}

struct TextField {
    size_t offset;
    size_t size;
};
#define TEXT_FIELD(type, f)                                                                        \
    TextField {                                                                                    \
        offsetof(type, f), sizeof(type::f)                                                         \
    }
// A new text field in systemData needs an entry here, or nothing ensures its terminator after a
// retrieve.
constexpr TextField SYS_DATA_TEXT[] = {
    TEXT_FIELD(systemData, service_date),
    TEXT_FIELD(systemData, PT_Cal_date),
    TEXT_FIELD(systemData, k0_Cal_date),
    TEXT_FIELD(systemData, cal_filename),
    TEXT_FIELD(systemData, firmware_version),
    TEXT_FIELD(systemData, fileName),
    TEXT_FIELD(systemData, user),
    TEXT_FIELD(systemData, board_SN),
    TEXT_FIELD(systemData, dari_SN),
    TEXT_FIELD(systemData, sensor_SN),
    TEXT_FIELD(systemData, isfet_SN),
    TEXT_FIELD(systemData, ise_SN),
    TEXT_FIELD(systemData, package_name),
    TEXT_FIELD(systemData, spec_SN),
    TEXT_FIELD(systemData, spec_digital_SN),
    TEXT_FIELD(systemData, spec_analog_SN),
    TEXT_FIELD(systemData, lamp_SN),
    TEXT_FIELD(systemData, probe_SN),
    TEXT_FIELD(systemData, optode_SN),
    TEXT_FIELD(systemData, ctd_SN),
    TEXT_FIELD(systemData, pump_SN),
    TEXT_FIELD(systemData, pump2_SN),
    TEXT_FIELD(systemData, tiva_SN),
    TEXT_FIELD(systemData, package_fab_note),
    TEXT_FIELD(systemData, deploy_note),
};
constexpr TextField SYS_QA_TEXT[] = {
    TEXT_FIELD(qaData, tester),
    TEXT_FIELD(qaData, firmware_version),
    TEXT_FIELD(qaData, board_fab_note),
    TEXT_FIELD(qaData, qa_note),
};
#undef TEXT_FIELD

// Overwrites the last byte whatever it held: offset 100 and size 16 clear byte 115, keeping up to
// 15 characters.
template <size_t N> void terminate(void* record, const TextField (&fields)[N]) {
    auto* bytes = static_cast<char*>(record);
    for (const auto& f : fields) bytes[f.offset + f.size - 1] = '\0';
}

constexpr const char* UPGRADE_TEXT[] = {
    "************* ERROR: EEPROM data check failed (firmware upgrade) ***********************",
    "*  EEPROM layout must match firmware, please run EEPROM copy / edit procedure  ",
    nullptr, // the version line
    "*  Run EEPROM data procedure:  ",
    "*     1-Config Menu -> Y -- Advanced -> E -- Edit/Copy EEPROM sys_data ",
    "*   or",
    "*     1-Config Menu -> Y -- Advanced -> D -- assign Defaults to sys_data and sys_samp ",
    "*   or",
    "*     6-Command Line:    h   >defaults",
};

void line_ends(int n) {
    for (int i = 0; i < n; ++i) prn_nl();
}
} // namespace

uint32_t eeprom_image_program(const void* record, uint32_t size, uint32_t addr) {
    return program_image(record, size, addr);
}

int eeprom_image_read(void* record, uint32_t size, uint32_t addr) {
    return read_image(record, size, addr);
}

void sys_data_terminate_text(systemData* d) {
    terminate(d, SYS_DATA_TEXT);
}

void sys_qa_terminate_text(qaData* q) {
    terminate(q, SYS_QA_TEXT);
}

void eeprom_sys_data_store(void) {
    // Saving sys_data saves sys_samp as well, and first.
    fram_sys_samp_store();
    program_image(&sys_data, sizeof sys_data, EEPROM_ADDR_SYS_DATA);
}

int eeprom_sys_data_retrieve(void) {
    if (!read_image(&sys_data, sizeof sys_data, EEPROM_ADDR_SYS_DATA)) return 0;
    sys_data_terminate_text(&sys_data);
    return 1;
}

int eeprom_sys_data_verify(void) {
    // A record stored under another layout is unlikely to have the marker at both offsets.
    return sys_data.initNumBeg == RECORD_MARKER && sys_data.initNumEnd == RECORD_MARKER;
}

uint32_t eeprom_sys_qa_store(void) {
    return program_image(&sys_qa, sizeof sys_qa, EEPROM_ADDR_SYS_QA);
}

int eeprom_sys_qa_matches(void) {
    if (!fits(EEPROM_ADDR_SYS_QA, sizeof sys_qa)) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sys_qa);
    uint32_t words[CHUNK_BYTES / 4];
    for (uint32_t off = 0; off < sizeof sys_qa; off += CHUNK_BYTES) {
        const uint32_t n = sizeof sys_qa - off < CHUNK_BYTES ? sizeof sys_qa - off : CHUNK_BYTES;
        EEPROMRead(words, EEPROM_ADDR_SYS_QA + off, n);
        // Compares raw bytes, including those after a text terminator. Since a retrieve rewrites
        // the last byte of text fields, a record stored unterminated there differs from its own
        // retrieved copy.
        if (memcmp(words, bytes + off, n) != 0) return 0;
    }
    return 1;
}

int eeprom_sys_qa_retrieve(void) {
    if (!read_image(&sys_qa, sizeof sys_qa, EEPROM_ADDR_SYS_QA)) return 0;
    sys_qa_terminate_text(&sys_qa);
    return 1;
}

int eeprom_firmware_qa_check(void) {
    const char* stored = sys_data.firmware_version;
    // Leaves out the field's last byte, so the print below stays inside the field even without a
    // terminator.
    const int bound = static_cast<int>(sizeof sys_data.firmware_version) - 1;
    // A match returns without output. A mismatch prints the notice and changes nothing, so the
    // notice returns at the next check until the version in sys_data agrees.
    if (version_field_matches(stored, sizeof sys_data.firmware_version)) return 1;
    line_ends(5);
    for (const char* text : UPGRADE_TEXT) {
        if (text) {
            uprintf("%s", text);
        } else {
            uprintf("*  Version: %.*s, does not match firmware: %s", bound, stored,
                    FIRMWARE_VERSION);
        }
        line_ends(2);
    }
    uprintf(
        "%s",
        "****************************************************************************************");
    prn_nl();
    return 0;
}
