/*
 * Drives a serial NAND flash: raw commands, page reads and writes with a small metadata record,
 * block erase, bad block scan and block locking. Each command is checked and packed into bytes,
 * then passes through spi_write_then_write or spi_write_then_read into frame, which holds chip
 * select low for one exchange on the SSI port. Page operations chain these commands: write enable,
 * load into the chip's cache, execute, then poll the status register until the chip is idle. On
 * the Dralo3 board spi_flash_open must succeed first, as g_open gates the bus; on other boards
 * frame refuses every command.
 */
#include "board/spi_flash.h"

#include <cstring>

#include "core/board_pins.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "platform/platform.h"

namespace {
// A linear address holds the byte column in its low 12 bits and the page number above them.
constexpr uint32_t COLUMN_MASK = 0xFFF;
// The number of pages on the chip, and so the first page number that is out of range.
constexpr uint32_t PAGE_ADDRESSES = MT29F_BLOCKS * MT29F_PAGES_PER_BLOCK;
// Entries in the SSI receive and transmit FIFOs; exchange never has more bytes than this under
// way.
constexpr uint32_t FIFO_DEPTH = 8;
// Program takes under 1 ms, erase under 10 ms, a page read under 0.2 ms: 50 ms is far past all.
// The status is read back to back (one read takes about 30 us at 1 Mbit/s).
constexpr uint32_t STATUS_LIMIT_MS = 50;
// Eight bytes take 64 us at 1 Mbit/s; a port still shifting after 5 ms never finishes.
constexpr uint32_t PORT_IDLE_LIMIT_US = 5000;

// Address 0x41010 is page 0x41 (65), column 0x010.
uint32_t page_of(uint32_t address) {
    return address >> 12;
}

#if defined(VELSO_BOARD_DRALO3)
constexpr uint32_t NAND_SSI = SSI2_BASE;
constexpr uint32_t BIT_RATE = 1000000;
constexpr uint32_t POWER_UP_MS = 4;
constexpr uint32_t SSI_FUNCS[] = {GPIO_PG7_SSI2CLK, GPIO_PG5_SSI2XDAT0, GPIO_PG4_SSI2XDAT1};
constexpr uint8_t SSI_PINS = PIN_NAND_SSI_CLK | PIN_NAND_SSI_TX | PIN_NAND_SSI_RX;

// True while the SSI port is powered and configured. frame checks it before it touches the port's
// registers, because access to an SSI module without its clock faults the processor.
bool g_open = false;

// The line is active low. GPIOPinWrite changes only the pins in the mask, so 0xFF simply means
// high for this one pin.
void chip_select(bool selected) {
    GPIOPinWrite(PIN_NAND_CS.port, PIN_NAND_CS.mask, selected ? 0 : 0xFF);
}

// Discards stale answers so that the next frame's first byte read belongs to its own first byte
// sent. The loop is limited to the FIFO depth and also stops at the first empty read.
void flush_rx() {
    uint32_t word;
    for (uint32_t i = 0; i < FIFO_DEPTH && SSIDataGetNonBlocking(NAND_SSI, &word); ++i) {
    }
}

Status wait_port_idle() {
    return wait_until([] { return !SSIBusy(NAND_SSI); }, Deadline::busy_us(PORT_IDLE_LIMIT_US, 4))
               ? Status::ok
               : Status::timeout;
}

// Up to a FIFO's worth of bytes out, the same number in (`in` may be nullptr). Once the port is
// idle every word sent has its answer in the receive FIFO, so the reads cannot wait.
Status exchange_chunk(const uint8_t* out, uint8_t* in, uint32_t n) {
    // `n` must not exceed FIFO_DEPTH and the transmit FIFO must be empty on entry, since a
    // non-blocking put into a full FIFO drops the byte. With no output data, 0xFF is sent just to
    // produce the clocks for reading.
    for (uint32_t i = 0; i < n; ++i) SSIDataPutNonBlocking(NAND_SSI, out ? out[i] : 0xFF);
    const Status s = wait_port_idle();
    if (!is_ok(s)) return s;
    for (uint32_t i = 0; i < n; ++i) {
        // Each answer is taken out even when `in` is null; otherwise it would be mistaken for data
        // of the next chunk.
        uint32_t word = 0;
        SSIDataGet(NAND_SSI, &word);
        if (in) in[i] = static_cast<uint8_t>(word);
    }
    return Status::ok;
}

// Splits a transfer into FIFO-sized steps: 20 bytes go as 8, 8 and 4. Chip select belongs to frame
// and stays low between the steps, so the chip sees one continuous transfer.
Status exchange(const uint8_t* out, uint8_t* in, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
        const uint32_t step = n - done < FIFO_DEPTH ? n - done : FIFO_DEPTH;
        const Status s = exchange_chunk(out ? out + done : nullptr, in ? in + done : nullptr, step);
        if (!is_ok(s)) return s;
        done += step;
    }
    return Status::ok;
}

// One chip-select frame: `n1` bytes out, then `n2` bytes out (`w2`) or in (`r2`).
Status frame(uint32_t chipNum, const uint8_t* w1, uint32_t n1, const uint8_t* w2, uint8_t* r2,
             uint32_t n2) {
    if (chipNum != 0) return Status::bad_argument;
    if (!g_open) return Status::not_ready;
    // Whatever an earlier frame left shifting finishes first, then its answers are dropped.
    Status s = wait_port_idle();
    if (!is_ok(s)) return s;
    flush_rx();
    chip_select(true);
    // The answers to the command bytes carry no data and are dropped.
    s = exchange(w1, nullptr, n1);
    if (is_ok(s) && n2 > 0) s = exchange(w2, r2, n2);
    // Chip select is released on failure too, so a broken exchange does not leave the chip
    // selected for the next frame.
    chip_select(false);
    return s;
}
#else
// No flash on this board.
Status frame(uint32_t chipNum, const uint8_t*, uint32_t, const uint8_t*, uint8_t*, uint32_t) {
    return chipNum != 0 ? Status::bad_argument : Status::not_ready;
}
#endif

Status cmd_only(uint32_t chipNum, uint8_t cmd) {
    return spi_write(chipNum, &cmd, 1);
}

// Command byte and a three-byte page address: bit 16, bits 15..8, bits 7..0.
Status cmd_page(uint32_t chipNum, uint8_t cmd, uint32_t pageAddress) {
    // Page 0x12345 is sent as 0x01, 0x23, 0x45. The range check keeps a too large number from
    // being cut down to some other, valid page.
    if (pageAddress >= PAGE_ADDRESSES) return Status::bad_argument;
    const uint8_t f[4] = {cmd, static_cast<uint8_t>((pageAddress >> 16) & 0x01),
                          static_cast<uint8_t>(pageAddress >> 8),
                          static_cast<uint8_t>(pageAddress)};
    return spi_write(chipNum, f, sizeof f);
}

// Command byte and a two-byte column: bits 12..8, bits 7..0.
Status cmd_column_load(uint32_t chipNum, uint8_t cmd, uint16_t column, const uint8_t* data,
                       uint32_t length) {
    // The column is tested first, so the subtraction cannot wrap; comparing column + length
    // instead could overflow for a huge length.
    if (column >= MT29F_PAGE_BYTES || length > MT29F_PAGE_BYTES - column)
        return Status::bad_argument;
    const uint8_t f[3] = {cmd, static_cast<uint8_t>((column >> 8) & 0x1F),
                          static_cast<uint8_t>(column)};
    return spi_write_then_write(chipNum, f, sizeof f, data, length);
}

// Polls the status register until `busy_bit` clears, a read fails or the time limit passes.
// `out_status` gets the last value held even when the result is an error, so callers look at its
// flags only after ok.
Status wait_status_clear(uint32_t chipNum, uint8_t busy_bit, uint8_t* out_status) {
    uint8_t status = 0;
    Status s = Status::ok;
    const bool done = wait_until(
        [&] {
            s = spi_flash_cmd_getFeature(chipNum, MT29F_FEATURE_ADDR_STATUS, &status);
            // A failed read also ends the wait. That is why `s` is tested before `done` below:
            // `done` alone does not prove that the bit cleared.
            return !is_ok(s) || (status & busy_bit) == 0;
        },
        Deadline::ms(STATUS_LIMIT_MS));
    if (out_status) *out_status = status;
    if (!is_ok(s)) return s;
    return done ? Status::ok : Status::timeout;
}

// Pages whose bit errors the chip has corrected count as good. Uncorrectable and any unlisted
// codes fall into the default and are treated as bad.
bool ecc_good(uint8_t status) {
    switch ((status & MT29F_STATUS_ECC_MASK) >> MT29F_STATUS_ECC_SHIFT) {
    case MT29F_ECC_STATUS_NO_ERROR:
    case MT29F_ECC_STATUS_CORRECTED_1_3:
    case MT29F_ECC_STATUS_CORRECTED_4_6:
    case MT29F_ECC_STATUS_CORRECTED_7_8:
        return true;
    default:
        return false;
    }
}

// Page read into the chip's cache and its wait; bus_error for an uncorrectable page.
Status load_page(uint32_t chipNum, uint32_t pageAddress) {
    Status s = spi_flash_cmd_readPageToCache(chipNum, pageAddress);
    uint8_t status = 0;
    // The status value that ends the wait also carries the error correction result of this page
    // read, so no second status read is needed.
    if (is_ok(s)) s = spi_flash_wait_oip_clear(chipNum, &status);
    if (!is_ok(s)) return s;
    return ecc_good(status) ? Status::ok : Status::bus_error;
}

Status read_meta1(uint32_t chipNum, MT29F_Page_Meta1* meta) {
    // Read into a byte buffer first, so `meta` stays unchanged when the transfer fails.
    uint8_t raw[sizeof(MT29F_Page_Meta1)];
    const Status s = spi_flash_cmd_readFromCache(chipNum, MT29F_META1, raw, sizeof raw);
    if (is_ok(s)) std::memcpy(meta, raw, sizeof raw); // stored little-endian, as the chip's words
    return s;
}
} // namespace

Status spi_write_then_write(uint32_t chipNum, const uint8_t* w1, uint32_t n1, const uint8_t* w2,
                            uint32_t n2) {
    // A frame needs at least one command byte; the second part may be empty, and then its pointer
    // may be null.
    if (w1 == nullptr || n1 == 0 || (n2 > 0 && w2 == nullptr)) return Status::bad_argument;
    return frame(chipNum, w1, n1, w2, nullptr, n2);
}

Status spi_write_then_read(uint32_t chipNum, const uint8_t* w, uint32_t n, uint8_t* r,
                           uint32_t read_length) {
    if (w == nullptr || n == 0 || (read_length > 0 && r == nullptr)) return Status::bad_argument;
    return frame(chipNum, w, n, nullptr, r, read_length);
}

Status spi_write(uint32_t chipNum, const uint8_t* w, uint32_t n) {
    return spi_write_then_write(chipNum, w, n, nullptr, 0);
}

#if defined(VELSO_BOARD_DRALO3)
// Brings the flash up in order: chip select high, supply on, a pause for the chip to start, then
// the SSI port. Frames are accepted only once g_open is set at the end. It sends no command to the
// chip, so success says nothing about whether a flash answers; spi_flash_probe does that.
Status spi_flash_open(uint32_t chipNum) {
    if (chipNum != 0) return Status::bad_argument;
    periph_enable_wait(SYSCTL_PERIPH_GPIOG);
    GPIOPinWrite(PIN_NAND_CS.port, PIN_NAND_CS.mask, 0xFF);
    GPIOPinTypeGPIOOutput(PIN_NAND_CS.port, PIN_NAND_CS.mask);
    // Chip select is high before the supply comes on, so the chip is not selected while it powers
    // up.
    GPIOPinWrite(PIN_NAND_CS.port, PIN_NAND_CS.mask, 0xFF);
    GPIOPinTypeGPIOOutput(PIN_NAND_PWR.port, PIN_NAND_PWR.mask);
    GPIOPinWrite(PIN_NAND_PWR.port, PIN_NAND_PWR.mask, 0xFF);
    delay_msec(POWER_UP_MS);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI2);
    // The reset puts the port's registers back to their defaults, so a repeated open starts from a
    // known state.
    SysCtlPeripheralReset(SYSCTL_PERIPH_SSI2);
    if (!periph_enable_wait(SYSCTL_PERIPH_SSI2)) return Status::not_ready;
    for (uint32_t f : SSI_FUNCS) GPIOPinConfigure(f);
    GPIOPinTypeSSI(PIN_NAND_SSI_PORT, SSI_PINS);
    // 8-bit frames in SPI mode 0. The divider is computed from g_ui32SysClock, which must already
    // hold the real system clock rate.
    SSIConfigSetExpClk(NAND_SSI, g_ui32SysClock, SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, BIT_RATE, 8);
    SSIEnable(NAND_SSI);
    flush_rx();
    g_open = true;
    return Status::ok;
}

Status spi_flash_close(uint32_t chipNum) {
    if (chipNum != 0) return Status::bad_argument;
    // The SSI registers are touched only if the port was opened. The pin settings below are
    // applied either way, so closing twice is allowed.
    if (g_open) {
        SSIDisable(NAND_SSI);
        SysCtlPeripheralDisable(SYSCTL_PERIPH_SSI2);
        g_open = false;
    }
    // Supply, clock and data pins are written together through one port base, so this requires
    // PIN_NAND_PWR and PIN_NAND_CS to lie on PIN_NAND_SSI_PORT.
    constexpr uint8_t LOW_PINS = PIN_NAND_PWR.mask | SSI_PINS;
    GPIOPinTypeGPIOOutput(PIN_NAND_SSI_PORT, LOW_PINS | PIN_NAND_CS.mask);
    // Supply off, and the former SSI lines held low so that they do not feed the unpowered chip.
    GPIOPinWrite(PIN_NAND_SSI_PORT, LOW_PINS, 0);
    GPIOPinWrite(PIN_NAND_CS.port, PIN_NAND_CS.mask, 0xFF);
    return Status::ok;
}
#else
Status spi_flash_open(uint32_t chipNum) {
    return chipNum != 0 ? Status::bad_argument : Status::not_ready;
}
Status spi_flash_close(uint32_t chipNum) {
    return chipNum != 0 ? Status::bad_argument : Status::not_ready;
}
#endif

// The port stays open when the probe fails; closing it is up to the caller.
Status spi_flash_test(uint32_t chipNum) {
    const Status s = spi_flash_open(chipNum);
    return is_ok(s) ? spi_flash_probe(chipNum) : s;
}

Status spi_flash_cmd_reset(uint32_t chipNum) {
    return cmd_only(chipNum, MT29F_CMD_RESET);
}
Status spi_flash_cmd_writeEnable(uint32_t chipNum) {
    return cmd_only(chipNum, MT29F_CMD_WRITE_ENABLE);
}
Status spi_flash_cmd_writeDisable(uint32_t chipNum) {
    return cmd_only(chipNum, MT29F_CMD_WRITE_DISABLE);
}

// Fills only the chip's cache. Nothing reaches the memory array until spi_flash_cmd_programExec
// names a page.
Status spi_flash_cmd_programLoad(uint32_t chipNum, uint16_t column, const uint8_t* data,
                                 uint32_t length) {
    return cmd_column_load(chipNum, MT29F_CMD_PROGRAM_LOAD1, column, data, length);
}

Status spi_flash_cmd_programLoadRandom(uint32_t chipNum, uint16_t column, const uint8_t* data,
                                       uint32_t length) {
    return cmd_column_load(chipNum, MT29F_CMD_PROGRAM_LOAD_RANDOM1, column, data, length);
}

Status spi_flash_cmd_programExec(uint32_t chipNum, uint32_t pageAddress) {
    return cmd_page(chipNum, MT29F_CMD_PROGRAM_EXEC, pageAddress);
}

// Only starts the transfer from the array to the cache. The caller must wait for the busy bit to
// clear before it reads the cache, as load_page does.
Status spi_flash_cmd_readPageToCache(uint32_t chipNum, uint32_t pageAddress) {
    return cmd_page(chipNum, MT29F_CMD_PAGE_READ, pageAddress);
}

// Any page number within a block selects that block. A write enable must come directly before, as
// in spi_flash_wait_blockErase.
Status spi_flash_cmd_blockErase(uint32_t chipNum, uint32_t pageAddress) {
    return cmd_page(chipNum, MT29F_CMD_BLOCK_ERASE, pageAddress);
}

// Command, two column bytes and one dummy byte, then the data.
Status spi_flash_cmd_readFromCache(uint32_t chipNum, uint16_t column, uint8_t* out,
                                   uint32_t length) {
    // Same wrap-free bounds test as in cmd_column_load. The data comes from the page last loaded
    // into the cache.
    if (column >= MT29F_PAGE_BYTES || length > MT29F_PAGE_BYTES - column)
        return Status::bad_argument;
    const uint8_t f[4] = {MT29F_CMD_READ_CACHE1, static_cast<uint8_t>((column >> 8) & 0x1F),
                          static_cast<uint8_t>(column), 0};
    return spi_write_then_read(chipNum, f, sizeof f, out, length);
}

Status spi_flash_cmd_setFeature(uint32_t chipNum, uint8_t featureAddr, uint8_t value) {
    const uint8_t f[3] = {MT29F_CMD_SET_FEATURE, featureAddr, value};
    return spi_write(chipNum, f, sizeof f);
}

Status spi_flash_cmd_getFeature(uint32_t chipNum, uint8_t featureAddr, uint8_t* out_value) {
    const uint8_t f[2] = {MT29F_CMD_GET_FEATURE, featureAddr};
    return spi_write_then_read(chipNum, f, sizeof f, out_value, 1);
}

// Command and one dummy byte, then the manufacturer and device bytes.
Status spi_flash_cmd_readId(uint32_t chipNum, uint8_t* out_mfg_id, uint8_t* out_dev_id) {
    const uint8_t f[2] = {MT29F_CMD_READ_ID, 0};
    // A local buffer keeps both outputs unchanged when the transfer fails.
    uint8_t id[2] = {};
    const Status s = spi_write_then_read(chipNum, f, sizeof f, id, sizeof id);
    if (is_ok(s)) {
        *out_mfg_id = id[0];
        *out_dev_id = id[1];
    }
    return s;
}

Status spi_flash_probe(uint32_t chipNum) {
    uint8_t mfg = 0, dev = 0;
    const Status s = spi_flash_cmd_readId(chipNum, &mfg, &dev);
    if (!is_ok(s)) return s;
    // Only the manufacturer byte decides; the device byte is read but not compared. A bus that
    // floats or a different chip gives not_ready.
    return mfg == MT29F_MFG_ID ? Status::ok : Status::not_ready;
}

Status spi_flash_wait_oip_clear(uint32_t chipNum, uint8_t* out_status_reg) {
    return wait_status_clear(chipNum, MT29F_STATUS_OIP, out_status_reg);
}

Status spi_flash_wait_crbsy_clear(uint32_t chipNum, uint8_t* out_status_reg) {
    return wait_status_clear(chipNum, MT29F_STATUS_CRBSY, out_status_reg);
}

// The chip stays busy for a while after a reset, so the wait has to finish before the next
// command.
Status spi_flash_wait_reset(uint32_t chipNum) {
    const Status s = spi_flash_cmd_reset(chipNum);
    return is_ok(s) ? spi_flash_wait_oip_clear(chipNum, nullptr) : s;
}

// Writes one page from column 0 together with its metadata. `address` must point to the start of a
// page, so 0x41000 is accepted and 0x41010 refused. Programming can only turn 1 bits into 0, so
// the page has to be erased beforehand; this is not checked here.
Status spi_flash_writePage(uint32_t chipNum, uint32_t address, const uint8_t* data,
                           uint32_t length) {
    if ((address & COLUMN_MASK) != 0 || page_of(address) >= PAGE_ADDRESSES ||
        length > MT29F_PAGE_DATA_BYTES || (length > 0 && data == nullptr))
        return Status::bad_argument;
    // The program flag 0 marks the page as written, because an erased page reads 0xFFFFFFFF there.
    // The length lets spi_flash_readPage stop at the end of the real data.
    const MT29F_Page_Meta1 meta{0, length, 0};
    uint8_t raw[sizeof meta];
    std::memcpy(raw, &meta, sizeof raw);
    // A program load fills the rest of the chip's cache with 0xFF; the random load keeps it.
    Status s = spi_flash_cmd_writeEnable(chipNum);
    // The data goes first with the load that resets the cache, then the metadata with the one that
    // keeps it. In the opposite order the data load would wipe out the metadata.
    if (is_ok(s) && length > 0) {
        s = spi_flash_cmd_programLoad(chipNum, MT29F_MAIN0, data, length);
        if (is_ok(s)) s = spi_flash_cmd_programLoadRandom(chipNum, MT29F_META1, raw, sizeof raw);
    } else if (is_ok(s)) {
        // An empty page still gets its metadata, so it counts as used with length 0. This load
        // comes first and therefore has to reset the cache itself.
        s = spi_flash_cmd_programLoad(chipNum, MT29F_META1, raw, sizeof raw);
    }
    if (is_ok(s)) s = spi_flash_cmd_programExec(chipNum, page_of(address));
    uint8_t status = 0;
    if (is_ok(s)) s = spi_flash_wait_oip_clear(chipNum, &status);
    if (!is_ok(s)) return s;
    // Going idle only means that the operation ended; the fail flag in the same status byte tells
    // whether the page was really programmed.
    return (status & MT29F_STATUS_P_FAIL) ? Status::bus_error : Status::ok;
}

// Reads from any column of a page up to the end of its stored data, never on into the next page.
// With 1000 bytes stored, a request for 200 at column 900 returns 100, and one at column 1000 or
// beyond returns ok with length 0. `out_length` is set only on success.
Status spi_flash_readPage(uint32_t chipNum, uint32_t address, uint8_t* out_data, uint32_t length,
                          uint32_t* out_length) {
    const uint32_t column = address & COLUMN_MASK;
    if (page_of(address) >= PAGE_ADDRESSES || (length > 0 && out_data == nullptr))
        return Status::bad_argument;
    Status s = load_page(chipNum, page_of(address));
    MT29F_Page_Meta1 meta{};
    if (is_ok(s)) s = read_meta1(chipNum, &meta);
    if (!is_ok(s)) return s;
    if (meta.program_flag == 0xFFFFFFFF) return Status::not_ready; // erased
    // The stored length comes from the flash, so it is capped to the data area before it is used
    // as a bound.
    const uint32_t stored =
        meta.main_length < MT29F_PAGE_DATA_BYTES ? meta.main_length : MT29F_PAGE_DATA_BYTES;
    uint32_t n = column < stored ? stored - column : 0;
    if (n > length) n = length;
    if (n > 0) s = spi_flash_cmd_readFromCache(chipNum, static_cast<uint16_t>(column), out_data, n);
    if (is_ok(s) && out_length) *out_length = n;
    return s;
}

// Leaves the page in the chip's cache, so its data could be read next without loading it again.
Status spi_flash_wait_readMeta1(uint32_t chipNum, uint32_t address, MT29F_Page_Meta1* out_meta) {
    if (page_of(address) >= PAGE_ADDRESSES) return Status::bad_argument;
    const Status s = load_page(chipNum, page_of(address));
    return is_ok(s) ? read_meta1(chipNum, out_meta) : s;
}

Status spi_flash_wait_isPageFree(uint32_t chipNum, uint32_t address, bool* out_page_is_free) {
    MT29F_Page_Meta1 meta{};
    const Status s = spi_flash_wait_readMeta1(chipNum, address, &meta);
    // Free means that the program flag was never written; the data bytes themselves are not
    // examined.
    if (is_ok(s)) *out_page_is_free = meta.program_flag == 0xFFFFFFFF;
    return s;
}

Status spi_flash_wait_blockErase(uint32_t chipNum, uint32_t block_id) {
    if (block_id >= MT29F_BLOCKS) return Status::bad_argument;
    Status s = spi_flash_cmd_writeEnable(chipNum);
    // The erase command takes a page address, so the block number is turned into that of its first
    // page.
    if (is_ok(s)) s = spi_flash_cmd_blockErase(chipNum, block_id * MT29F_PAGES_PER_BLOCK);
    uint8_t status = 0;
    if (is_ok(s)) s = spi_flash_wait_oip_clear(chipNum, &status);
    if (!is_ok(s)) return s;
    return (status & MT29F_STATUS_E_FAIL) ? Status::bus_error : Status::ok;
}

Status spi_flash_readBadBlockInfo(uint32_t chipNum, uint32_t block_id, bool* out_is_bad_block) {
    if (block_id >= MT29F_BLOCKS) return Status::bad_argument;
    Status s = load_page(chipNum, block_id * MT29F_PAGES_PER_BLOCK);
    uint8_t mark = 0;
    // A block counts as bad when the first byte at MT29F_META2 in its first page is anything but
    // 0xFF.
    if (is_ok(s)) s = spi_flash_cmd_readFromCache(chipNum, MT29F_META2, &mark, 1);
    if (is_ok(s)) *out_is_bad_block = mark != 0xFF;
    return s;
}

// Builds one bit per block: block 37 is bit 5 of word 1. The set is cleared first and the scan
// stops at the first error, so after a failure the blocks not reached still read as good and the
// set must not be used.
Status spi_flash_readBadBlockSet(uint32_t chipNum, Bad_Block_Set* out_bad_blocks) {
    std::memset(out_bad_blocks, 0, sizeof *out_bad_blocks);
    for (uint32_t b = 0; b < MT29F_BLOCKS; ++b) {
        bool bad = false;
        const Status s = spi_flash_readBadBlockInfo(chipNum, b, &bad);
        if (!is_ok(s)) return s;
        if (bad) out_bad_blocks->bad_blocks[b / 32] |= 1u << (b % 32);
    }
    return Status::ok;
}

Status spi_flash_bulkErase(uint32_t chipNum) {
    Bad_Block_Set bad;
    // The scan of the whole chip comes before the first erase, since erasing a block would also
    // remove its bad block mark. A failed scan erases nothing, and a failed erase stops the loop
    // with the later blocks untouched.
    Status s = spi_flash_readBadBlockSet(chipNum, &bad);
    for (uint32_t b = 0; is_ok(s) && b < MT29F_BLOCKS; ++b) {
        if (!isAddrInBadBlock(&bad, mt29f_address(b, 0, 0)))
            s = spi_flash_wait_blockErase(chipNum, b);
    }
    return s;
}

Status spi_flash_setLockedBlocks(uint32_t chipNum, uint8_t lockedBlocks) {
    constexpr uint8_t LOCK_BITS = MT29F_LOCKED_BLOCKS_ALL_LOCK;
    uint8_t feature = 0;
    Status s = spi_flash_cmd_getFeature(chipNum, MT29F_FEATURE_ADDR_BLOCK_LOCK, &feature);
    if (!is_ok(s)) return s;
    // Only the lock bits are taken from `lockedBlocks`; the register's other bits keep the values
    // just read.
    const uint8_t wanted =
        static_cast<uint8_t>((feature & ~LOCK_BITS) | (lockedBlocks & LOCK_BITS));
    s = spi_flash_cmd_setFeature(chipNum, MT29F_FEATURE_ADDR_BLOCK_LOCK, wanted);
    // Read back because the set command returns no result of its own; a value that did not take
    // effect is reported as bus_error.
    if (is_ok(s)) s = spi_flash_cmd_getFeature(chipNum, MT29F_FEATURE_ADDR_BLOCK_LOCK, &feature);
    if (!is_ok(s)) return s;
    return feature == wanted ? Status::ok : Status::bus_error;
}

// The low 18 bits cover the column (12) and the page within the block (6), so address 0x41010 is
// in block 1. The remainder keeps the index inside the set: an address past the end of the chip
// wraps round to a lower block. Returns 1 for a bad block, else 0.
int isAddrInBadBlock(const Bad_Block_Set* block_info, uint32_t linUserAddress) {
    const uint32_t block = (linUserAddress >> 18) % MT29F_BLOCKS;
    return (block_info->bad_blocks[block / 32] >> (block % 32)) & 1u;
}
