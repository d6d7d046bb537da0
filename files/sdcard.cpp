// microSD card in SPI mode: start-up, command frames, data blocks and the block device of diskio.h.
// Every wait ends through a count-down stepped by disk_timerproc (10 ms), and, should the tick
// stop, through a bound on the bytes exchanged.
#include "files/sdcard.h"

#include <atomic>
#include <cstddef>

#include "core/board_util.h"
#include "core/board_pins.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t SD_SSI = SSI0_BASE;
constexpr uint32_t SD_PORT = PIN_SD_PORT;
constexpr uint32_t INIT_BIT_RATE = 400000;
constexpr uint32_t MAX_BIT_RATE = 12500000;
constexpr UINT SECTOR = 512;

constexpr uint8_t TIMER1_STEPS = 100; // 1 s: start-up, data token
constexpr uint8_t TIMER2_STEPS = 50;  // 500 ms: card ready
// Backstop should the count-downs stop: 1 s of bytes at the highest bit rate.
constexpr uint32_t MAX_POLL_BYTES = MAX_BIT_RATE / 8;
// Start-up polls: each takes at least 16 bytes at 400 kHz (320 us), so this is over 1 s.
constexpr uint32_t MAX_INIT_POLLS = 4000;

// Command indexes; ACMDs carry bit 7 and are sent after CMD55.
constexpr uint8_t CMD0 = 0, CMD1 = 1, CMD8 = 8, CMD9 = 9, CMD12 = 12, CMD16 = 16, CMD17 = 17,
                  CMD18 = 18, CMD23 = 23, CMD24 = 24, CMD25 = 25, CMD55 = 55, CMD58 = 58;
constexpr uint8_t ACMD = 0x80;
constexpr uint8_t ACMD23 = ACMD | 23, ACMD41 = ACMD | 41;

constexpr uint8_t TOKEN_START = 0xFE, TOKEN_MULTI = 0xFC, TOKEN_STOP = 0xFD;

volatile DSTATUS Stat = STA_NOINIT;
BYTE CardType;
BYTE PowerFlag;
std::atomic<uint8_t> Timer1{0};
std::atomic<uint8_t> Timer2{0};

// CRC-16/XMODEM (polynomial 0x1021) of a data block, as the card appends it.
constexpr uint16_t crc16_step(uint16_t crc, uint8_t byte) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int i = 0; i < 8; ++i)
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}
struct Crc16Table {
    uint16_t v[256];
};
constexpr Crc16Table make_crc16_table() {
    Crc16Table t{};
    for (int i = 0; i < 256; ++i) t.v[i] = crc16_step(0, static_cast<uint8_t>(i));
    return t;
}
constexpr Crc16Table CRC16 = make_crc16_table();

inline uint16_t crc16_add(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ CRC16.v[((crc >> 8) ^ byte) & 0xFF]);
}

uint8_t xchg_spi(uint8_t out) {
    uint32_t in = 0;
    SSIDataPut(SD_SSI, out);
    SSIDataGet(SD_SSI, &in);
    return static_cast<uint8_t>(in);
}

void set_bit_rate(uint32_t rate) {
    SSIDisable(SD_SSI);
    SSIConfigSetExpClk(SD_SSI, g_ui32SysClock, SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, rate, 8);
    SSIEnable(SD_SSI);
}

uint32_t fast_bit_rate() {
    const uint32_t half = g_ui32SysClock / 2;
    return half < MAX_BIT_RATE ? half : MAX_BIT_RATE;
}

void select_card() {
    GPIOPinWrite(SD_PORT, PIN_SD_CS, 0);
}

// Deselect, then one more byte so that the card lets go of its output line.
void deselect_card() {
    GPIOPinWrite(SD_PORT, PIN_SD_CS, 0xFF);
    xchg_spi(0xFF);
}

// Counts a count-down step down; the tick interrupt and the driver never step on each other.
void count_down(std::atomic<uint8_t>& timer) {
    uint8_t v = timer.load();
    while (v != 0 && !timer.compare_exchange_weak(v, static_cast<uint8_t>(v - 1))) {
    }
}

uint8_t wait_ready() {
    Timer2 = TIMER2_STEPS;
    uint8_t d = xchg_spi(0xFF);
    for (uint32_t n = 0; d != 0xFF && Timer2 != 0 && n < MAX_POLL_BYTES; ++n) d = xchg_spi(0xFF);
    return d;
}

// 80 clocks with the data line high and the card deselected: wakes a card into its native mode.
void clock_train() {
    GPIOPinWrite(SD_PORT, PIN_SD_CS, 0xFF);
    GPIOPinTypeGPIOOutput(SD_PORT, PIN_SD_TX);
    GPIOPinWrite(SD_PORT, PIN_SD_TX, 0xFF);
    for (int i = 0; i < 10; ++i) xchg_spi(0xFF);
    GPIOPinTypeSSI(SD_PORT, PIN_SD_TX);
}

void power_on() {
    pwr_uSD_on();
    ticks_set_10ms_hook(disk_timerproc);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinTypeSSI(SD_PORT, PIN_SD_CLK | PIN_SD_RX | PIN_SD_TX);
    GPIOPinTypeGPIOOutput(SD_PORT, PIN_SD_CS);
    GPIOPadConfigSet(SD_PORT, PIN_SD_CLK | PIN_SD_TX | PIN_SD_CS, GPIO_STRENGTH_4MA,
                     GPIO_PIN_TYPE_STD);
    GPIOPadConfigSet(SD_PORT, PIN_SD_RX, GPIO_STRENGTH_4MA, GPIO_PIN_TYPE_STD_WPU);
    set_bit_rate(INIT_BIT_RATE);
    clock_train();
    PowerFlag = 1;
}

// Sends a command frame and returns its R1 response (bit 7 set: no answer).
uint8_t send_cmd(uint8_t cmd, uint32_t arg) {
    if (cmd & ACMD) {
        const uint8_t r = send_cmd(CMD55, 0);
        if (r > 1) return r;
        cmd &= static_cast<uint8_t>(~ACMD);
    }
    if (wait_ready() != 0xFF) return 0xFF;
    xchg_spi(static_cast<uint8_t>(0x40 | cmd));
    for (int shift = 24; shift >= 0; shift -= 8) xchg_spi(static_cast<uint8_t>(arg >> shift));
    const uint8_t crc = cmd == CMD0 ? 0x95 : cmd == CMD8 ? 0x87 : 0xFF;
    xchg_spi(crc);
    if (cmd == CMD12) xchg_spi(0xFF);
    uint8_t r = 0xFF;
    for (int n = 0; n < 10; ++n) {
        r = xchg_spi(0xFF);
        if (!(r & 0x80)) break;
    }
    return r;
}

// Receives a data block of n bytes and checks its CRC-16 (a corrupted block is refused).
bool rcvr_datablock(BYTE* buff, UINT n) {
    Timer1 = TIMER1_STEPS;
    uint8_t token = xchg_spi(0xFF);
    for (uint32_t k = 0; token == 0xFF && Timer1 != 0 && k < MAX_POLL_BYTES; ++k)
        token = xchg_spi(0xFF);
    if (token != TOKEN_START) return false;
    uint16_t crc = 0;
    for (UINT i = 0; i < n; i += 2) {
        buff[i] = xchg_spi(0xFF);
        buff[i + 1] = xchg_spi(0xFF);
        crc = crc16_add(crc16_add(crc, buff[i]), buff[i + 1]);
    }
    const uint16_t hi = xchg_spi(0xFF);
    const uint16_t lo = xchg_spi(0xFF);
    return static_cast<uint16_t>(hi << 8 | lo) == crc;
}

bool xmit_datablock(const BYTE* buff, uint8_t token) {
    if (wait_ready() != 0xFF) return false;
    xchg_spi(token);
    if (token == TOKEN_STOP) return true;
    for (UINT i = 0; i < SECTOR; i += 2) {
        xchg_spi(buff[i]);
        xchg_spi(buff[i + 1]);
    }
    xchg_spi(0xFF);
    xchg_spi(0xFF);
    return (xchg_spi(0xFF) & 0x1F) == 0x05;
}

void stop_multi_read() {
    static constexpr uint8_t frame[] = {0x40 | CMD12, 0, 0, 0, 0, 0};
    for (uint8_t b : frame) xchg_spi(b);
    for (int i = 0; i < 10; ++i) xchg_spi(0xFF);
}

// Repeats a start-up command until the card leaves its idle state, within Timer1.
bool poll_until_ready(uint8_t cmd, uint32_t arg) {
    for (uint32_t n = 0; Timer1 != 0 && n < MAX_INIT_POLLS; ++n)
        if (send_cmd(cmd, arg) == 0) return true;
    return false;
}

// Version 2 card: R7 echo, ACMD41 with the high-capacity bit, then the OCR's capacity status.
BYTE init_v2() {
    uint8_t r7[4];
    for (uint8_t& b : r7) b = xchg_spi(0xFF);
    if (r7[2] != 0x01 || r7[3] != 0xAA) return CT_NONE;
    if (!poll_until_ready(ACMD41, 1UL << 30) || send_cmd(CMD58, 0) != 0) return CT_NONE;
    uint8_t ocr[4];
    for (uint8_t& b : ocr) b = xchg_spi(0xFF);
    return (ocr[0] & 0x40) ? CT_SD_BLOCK : CT_SD_BYTE;
}

// Version 1 SD card or MMC.
BYTE init_v1() {
    BYTE type = CT_MMC;
    if (send_cmd(ACMD41, 0) < 2) type = CT_SD_BYTE;
    const uint8_t cmd = type == CT_SD_BYTE ? ACMD41 : CMD1;
    if (!poll_until_ready(cmd, 0) || send_cmd(CMD16, SECTOR) != 0) return CT_NONE;
    return type;
}

BYTE init_card() {
    if (send_cmd(CMD0, 0) != 1) return CT_NONE;
    Timer1 = TIMER1_STEPS;
    return send_cmd(CMD8, 0x1AA) == 1 ? init_v2() : init_v1();
}

uint32_t card_address(LBA_t sector) {
    return (CardType & CT_BLOCK) ? sector : sector * SECTOR;
}

DRESULT check_transfer(BYTE pdrv, UINT count) {
    if (pdrv != 0 || count == 0) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    return RES_OK;
}

DRESULT sector_count(LBA_t* out) {
    BYTE csd[16];
    DRESULT res = RES_ERROR;
    select_card();
    if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(csd, 16)) {
        if ((csd[0] >> 6) == 1) {
            const uint32_t c_size = (csd[9] + (static_cast<uint32_t>(csd[8]) << 8) + 1) & 0xFFFF;
            *out = c_size << 10;
        } else {
            const unsigned n = (csd[5] & 15) + (csd[10] >> 7) + ((csd[9] & 3) << 1) + 2;
            const uint32_t size = (csd[8] >> 6) + (static_cast<uint32_t>(csd[7]) << 2) +
                                  (static_cast<uint32_t>(csd[6] & 3) << 10) + 1;
            *out = size << (n - 9);
        }
        res = RES_OK;
    }
    deselect_card();
    return res;
}
} // namespace

void disk_timerproc(void) {
    count_down(Timer1);
    count_down(Timer2);
}

BYTE sd_card_type(void) {
    return CardType;
}

DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv != 0) return STA_NOINIT;
    if (Stat & STA_NODISK) return Stat;
    power_on();
    clock_train();
    select_card();
    const BYTE type = init_card();
    CardType = type;
    deselect_card();
    if (type == CT_NONE) {
        PowerFlag = 0;
    } else {
        Stat = Stat & static_cast<DSTATUS>(~STA_NOINIT);
        set_bit_rate(fast_bit_rate());
    }
    return Stat;
}

DSTATUS disk_status(BYTE pdrv) {
    return pdrv != 0 ? STA_NOINIT : Stat;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    const DRESULT bad = check_transfer(pdrv, count);
    if (bad != RES_OK) return bad;
    const uint32_t addr = card_address(sector);
    select_card();
    if (count == 1) {
        if (send_cmd(CMD17, addr) == 0 && rcvr_datablock(buff, SECTOR)) count = 0;
    } else if (send_cmd(CMD18, addr) == 0) {
        while (count != 0 && rcvr_datablock(buff, SECTOR)) {
            buff += SECTOR;
            --count;
        }
        stop_multi_read();
    }
    deselect_card();
    return count == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    const DRESULT bad = check_transfer(pdrv, count);
    if (bad != RES_OK) return bad;
    if (Stat & STA_PROTECT) return RES_WRPRT;
    const uint32_t addr = card_address(sector);
    select_card();
    if (count == 1) {
        if (send_cmd(CMD24, addr) == 0 && xmit_datablock(buff, TOKEN_START)) count = 0;
    } else {
        if (CardType & CT_SD) send_cmd(ACMD23, count);
        if (send_cmd(CMD25, addr) == 0) {
            while (count != 0 && xmit_datablock(buff, TOKEN_MULTI)) {
                buff += SECTOR;
                --count;
            }
            if (!xmit_datablock(nullptr, TOKEN_STOP)) count = 1;
        }
    }
    deselect_card();
    return count == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0) return RES_PARERR;
    if (Stat & STA_NOINIT) return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC: {
        select_card();
        const bool ready = wait_ready() == 0xFF;
        deselect_card();
        return ready ? RES_OK : RES_ERROR;
    }
    case GET_SECTOR_COUNT:
        return sector_count(static_cast<LBA_t*>(buff));
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = SECTOR;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

DWORD fattime_pack(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<DWORD>(year - 1980) << 25 | static_cast<DWORD>(month) << 21 |
           static_cast<DWORD>(day) << 16 | static_cast<DWORD>(hour) << 11 |
           static_cast<DWORD>(minute) << 5 | static_cast<DWORD>(second / 2);
}

DWORD get_fattime(void) {
    struct tm t {};
    systime_to_tm(read_hib_rtcc(), &t);
    if (t.tm_year < 80) return fattime_pack(1980, 1, 1, 0, 0, 0); // FAT dates start in 1980
    return fattime_pack(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}
