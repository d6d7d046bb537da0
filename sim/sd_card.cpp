#include "sim/sd_card.h"

#include "platform/memmap.h"
#include "sim/gpio_model.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; posix_spawnp below passes it on to the
// formatter.
extern char** environ;

namespace sim {
namespace {
constexpr uint32_t SECTOR = 512;
constexpr uint8_t R1_IDLE = 0x01, R1_ILLEGAL = 0x04, R1_CRC = 0x08, R1_ADDRESS = 0x20,
                  R1_PARAMETER = 0x40;
constexpr uint8_t TOKEN_START = 0xFE, TOKEN_MULTI = 0xFC, TOKEN_STOP = 0xFD;
// The status sits in bits 1 to 3 between a 0 and a closing 1: 0x05 carries 010 for accepted, 0x0D
// carries 110 for a write error.
constexpr uint8_t DATA_ACCEPTED = 0x05, DATA_WRITE_ERROR = 0x0D;
constexpr uint8_t ERROR_TOKEN_ECC = 0x04, ERROR_TOKEN_RANGE = 0x08;
constexpr uint32_t OCR_VOLTAGES = 0x00FF8000, OCR_READY = 0x80000000, OCR_CCS = 0x40000000;
constexpr uint32_t ACCESS_BYTES = 2;       // 0xFF bytes before a read block's start token
constexpr uint32_t PARTITION_START = 8192; // 4 MiB, the erase-block alignment cards ship with
} // namespace

SdCard::~SdCard() {
    close();
}

// The new descriptor stays local until the size check has passed, so a failure leaves the card
// closed, with any earlier image already released. A trailing part of a sector is ignored: an
// image of 1300 bytes gives 2 sectors.
bool SdCard::open(const std::string& path, Capacity capacity) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(SECTOR)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    capacity_ = capacity;
    sectors_ = static_cast<uint32_t>(st.st_size / SECTOR);
    cut_ = false;
    reset_card();
    return true;
}

void SdCard::close() {
    if (fd_ >= 0) {
        // Blocks held back in memory must reach the image while fd_ is still valid, hence before
        // the descriptor is closed and the cache dropped.
        take_deferred([this](uint32_t sector, const uint8_t* data) {
            (void)!pwrite(fd_, data, SECTOR, static_cast<off_t>(sector) * SECTOR);
        });
        ::close(fd_);
    }
    fd_ = -1;
    cache_.clear();
    deferred_count_ = 0;
}

void SdCard::reset_card() {
    state_ = State::idle_mode;
    bus_ = Bus::command;
    app_cmd_ = false;
    acmd41_polls_ = 0;
    frame_len_ = 0;
    out_.clear();
    out_pos_ = 0;
    busy_ = 0;
    wneed_ = 0;
    wrote_ = false;
}

// Bitwise CRC-7 with polynomial x^7 + x^3 + 1, highest bit first. The result is the bare 7 bits;
// callers shift it left and add the end bit. For CMD0 with argument 0 it gives 0x4A, which travels
// as 0x95.
uint8_t SdCard::crc7(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((data[i] >> bit) & 1) ^ ((crc >> 6) & 1);
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (in) crc ^= 0x09;
        }
    }
    return crc;
}

namespace {
// CRC-16/XMODEM a byte at a time (every data block the card sends or takes is checked).
struct Crc16Table {
    uint16_t v[256];
    // Each entry is the remainder after shifting one byte through eight steps. For b = 1 the value
    // reaches 0x8000 after seven shifts, and the eighth carries out and leaves 0x1021.
    constexpr Crc16Table() : v{} {
        for (int b = 0; b < 256; ++b) {
            auto crc = static_cast<uint16_t>(b << 8);
            for (int k = 0; k < 8; ++k)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            v[b] = crc;
        }
    }
};
constexpr Crc16Table CRC16{};
} // namespace

uint16_t SdCard::crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ CRC16.v[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

void SdCard::attach(SsiModel& ssi0, GpioModel& gpio) {
    gpio_ = &gpio;
    ssi0.attach(this, GPIO_PORTA_BASE, GPIO_PIN_3);
    update_card_detect();
}

void SdCard::set_absent(bool absent) {
    absent_ = absent;
    if (absent) reset_card(); // a card put back starts from power-up
    update_card_detect();
}

void SdCard::update_card_detect() {
    // The detect pin follows absent_, so it is high with no card and low with one. gpio_ is null
    // until attach, which is why attach calls this again.
    if (gpio_) gpio_->drive(GPIO_PORTL_BASE, GPIO_PIN_5, absent_);
}

void SdCard::set_selected(bool selected) {
    selected_ = selected;
    // Deselecting drops a half-received command, so the next selection starts on a frame boundary.
    // Queued output, the busy count and an open transfer survive.
    if (!selected) frame_len_ = 0;
}

uint8_t SdCard::exchange(uint8_t mosi) {
    if (fd_ < 0 || absent_ || cut_) return 0xFF;
    // Programming goes on with the clock whether or not the card is selected.
    if (!selected_) {
        // Queued reply bytes stay put while deselected; the busy count runs only once they have
        // all been sent.
        if (out_pos_ >= out_.size() && busy_ > 0) --busy_;
        return 0xFF;
    }
    if (faults.never_ready) return 0x00;

    // The outgoing byte is settled before the incoming one is handled, as both cross the wire at
    // the same time. A reply to this byte can therefore start no earlier than the next exchange.
    uint8_t miso = 0xFF;
    if (out_pos_ < out_.size()) {
        miso = out_[out_pos_++];
        if (out_pos_ == out_.size()) {
            out_.clear();
            out_pos_ = 0;
        }
    } else if (busy_ > 0) {
        --busy_;
        miso = 0x00;
    }

    if (bus_ == Bus::write_single || bus_ == Bus::write_multi) {
        handle_write_byte(mosi);
    } else if (frame_len_ == 0) {
        // A command starts with the bits 01, so CMD17 arrives as 0x51. Filler bytes of 0xFF fail
        // the test and are skipped between frames.
        if ((mosi & 0xC0) == 0x40) frame_[frame_len_++] = mosi;
    } else {
        frame_[frame_len_++] = mosi;
        if (frame_len_ == sizeof frame_) {
            frame_len_ = 0;
            on_command();
        }
    }
    // A multi-block read streams the next block as soon as the previous one has gone out.
    if (bus_ == Bus::read_multi && out_.empty()) {
        for (uint32_t i = 0; i < ACCESS_BYTES; ++i) queue(0xFF);
        // CMD18 only queues its R1, so the first block is produced here once that has drained.
        // Commands are still parsed while streaming, which lets CMD12 stop it.
        queue_read_block(next_read_++);
    }
    return miso;
}

void SdCard::respond(std::initializer_list<uint8_t> bytes) {
    queue(0xFF); // one byte of command response time
    for (uint8_t b : bytes) queue(b);
}

void SdCard::queue_block(const uint8_t* data, size_t n) {
    queue(TOKEN_START);
    for (size_t i = 0; i < n; ++i) queue(data[i]);
    uint16_t crc = crc16(data, n);
    // The data stays intact and only the checksum is spoiled, so a host notices this fault only by
    // checking the CRC.
    if (faults.read_bad_crc) crc ^= 0x5A5A;
    queue(static_cast<uint8_t>(crc >> 8));
    queue(static_cast<uint8_t>(crc));
}

// On failure a single error token takes the place of the start token, and no data or CRC follows.
// The R1 has already reported success by then.
void SdCard::queue_read_block(uint32_t sector) {
    uint8_t buf[SECTOR];
    if (faults.read_no_token) return; // the data line stays high
    if (faults.read_bad_token) {
        queue(ERROR_TOKEN_ECC);
        return;
    }
    if (sector >= sectors_ || !read_sector(sector, buf)) {
        queue(ERROR_TOKEN_RANGE);
        return;
    }
    queue_block(buf, SECTOR);
    ++stats_.blocks_read;
}

// High-capacity cards are addressed in sectors, the others in bytes. On a standard card argument
// 1024 means sector 2, while 1000 is an address error. r1_error is written only on failure and
// sector only on success.
bool SdCard::address_to_sector(uint32_t arg, uint32_t* sector, uint8_t* r1_error) const {
    uint32_t s = arg;
    if (capacity_ != Capacity::high) {
        if (arg % SECTOR != 0) {
            *r1_error = R1_ADDRESS;
            return false;
        }
        s = arg / SECTOR;
    }
    if (s >= sectors_) {
        *r1_error = R1_PARAMETER;
        return false;
    }
    *sector = s;
    return true;
}

void SdCard::build_csd(uint8_t csd[16]) const {
    std::memset(csd, 0, 16);
    csd[1] = 0x0E; // TAAC 1 ms
    csd[3] = 0x32; // 25 MHz
    csd[4] = 0x5B; // command classes
    csd[10] = 0x7F;
    csd[11] = 0x80;
    csd[12] = 0x0A;
    csd[13] = 0x40;
    if (capacity_ == Capacity::high) {
        // The size is counted in units of 512 KiB, or 1024 sectors, minus one. A 4 GiB image has
        // 8388608 sectors and gives 8191; a remainder below one unit is not reported.
        const uint32_t c_size = sectors_ / 1024 - 1;
        csd[0] = 0x40;
        csd[5] = 0x59; // READ_BL_LEN 9
        csd[7] = static_cast<uint8_t>((c_size >> 16) & 0x3F);
        csd[8] = static_cast<uint8_t>(c_size >> 8);
        csd[9] = static_cast<uint8_t>(c_size);
    } else {
        // Capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN with C_SIZE_MULT 7.
        const uint32_t bl_len = sectors_ / 512 > 4096 ? 10 : 9;
        const uint32_t c_size = (sectors_ >> bl_len) - 1;
        const uint32_t mult = 7;
        csd[0] = 0x00;
        csd[5] = static_cast<uint8_t>(0x50 | bl_len);
        // The 12 bits of C_SIZE are spread over three bytes: the top two here, the middle eight in
        // the next, the low two at the top of csd[8].
        csd[6] = static_cast<uint8_t>((c_size >> 10) & 3);
        csd[7] = static_cast<uint8_t>(c_size >> 2);
        csd[8] = static_cast<uint8_t>(((c_size & 3) << 6) | 0x2D);
        csd[9] = static_cast<uint8_t>(0xB4 | (mult >> 1));
        csd[10] = static_cast<uint8_t>(((mult & 1) << 7) | 0x7F);
    }
    csd[15] = static_cast<uint8_t>(crc7(csd, 15) << 1 | 1);
}

void SdCard::on_command() {
    ++stats_.commands;
    const uint8_t index = frame_[0] & 0x3F;
    const uint32_t arg =
        static_cast<uint32_t>(frame_[1]) << 24 | frame_[2] << 16 | frame_[3] << 8 | frame_[4];
    const bool app = app_cmd_;
    app_cmd_ = false;
    const bool v2 = capacity_ != Capacity::standard_v1;

    // CMD12 ends a multi-block read wherever the stream stands.
    if (index == 12) {
        out_.clear();
        out_pos_ = 0;
        bus_ = Bus::command;
        respond({r1()});
        busy_ = 4;
        wrote_ = false;
        return;
    }
    // CMD0 and CMD8 are checked for their CRC in every mode.
    if ((index == 0 || index == 8) && crc7(frame_, 5) != (frame_[5] >> 1)) {
        ++stats_.crc_errors;
        respond({static_cast<uint8_t>(r1() | R1_CRC)});
        return;
    }
    if (index == 0) {
        reset_card();
        respond({R1_IDLE});
        return;
    }
    const bool idle_ok =
        index == 8 || index == 55 || index == 58 || index == 59 || (app && index == 41);
    if (state_ == State::idle_mode && !idle_ok) {
        respond({R1_IDLE | R1_ILLEGAL});
        return;
    }
    uint8_t err = 0;
    uint32_t sector = 0;
    switch (app ? index | 0x80 : index) {
    case 8: {
        if (!v2) {
            respond({static_cast<uint8_t>(r1() | R1_ILLEGAL)});
            return;
        }
        const uint8_t echo = faults.bad_r7_echo ? static_cast<uint8_t>(~arg) : arg & 0xFF;
        respond({r1(), 0x00, 0x00, static_cast<uint8_t>((arg >> 8) & 0x0F), echo});
        return;
    }
    case 55:
        app_cmd_ = true;
        respond({r1()});
        return;
    case 0x80 | 41: {
        // A high-capacity card stays idle for a host that does not announce high capacity.
        const bool hcs_ok = capacity_ != Capacity::high || (arg & 0x40000000);
        if (state_ == State::idle_mode && hcs_ok && !faults.stuck_idle &&
            ++acmd41_polls_ >= init_polls)
            state_ = State::ready;
        respond({r1()});
        return;
    }
    case 58: {
        uint32_t ocr = OCR_VOLTAGES;
        if (state_ == State::ready) ocr |= OCR_READY | (capacity_ == Capacity::high ? OCR_CCS : 0);
        respond({r1(), static_cast<uint8_t>(ocr >> 24), static_cast<uint8_t>(ocr >> 16),
                 static_cast<uint8_t>(ocr >> 8), static_cast<uint8_t>(ocr)});
        return;
    }
    case 59:
    case 0x80 | 23:
        respond({r1()});
        return;
    case 9: {
        uint8_t csd[16];
        build_csd(csd);
        respond({0x00, 0xFF});
        queue_block(csd, sizeof csd);
        return;
    }
    case 10: {
        uint8_t cid[16] = {0x03, 'S',  'D',  'V',  'E',  'L',  'S', 'O',
                           0x10, 0x12, 0x34, 0x56, 0x78, 0x01, 0x8A};
        cid[15] = static_cast<uint8_t>(crc7(cid, 15) << 1 | 1);
        respond({0x00, 0xFF});
        queue_block(cid, sizeof cid);
        return;
    }
    case 13:
        respond({0x00, 0x00});
        return;
    case 16:
        respond({static_cast<uint8_t>(arg == SECTOR ? 0x00 : R1_PARAMETER)});
        return;
    case 17:
        if (!address_to_sector(arg, &sector, &err)) {
            respond({err});
            return;
        }
        respond({0x00});
        for (uint32_t i = 0; i < ACCESS_BYTES; ++i) queue(0xFF);
        queue_read_block(sector);
        return;
    case 18:
        if (!address_to_sector(arg, &sector, &err)) {
            respond({err});
            return;
        }
        respond({0x00});
        bus_ = Bus::read_multi;
        next_read_ = sector;
        return;
    case 24:
    case 25:
        if (!address_to_sector(arg, &sector, &err)) {
            respond({err});
            return;
        }
        respond({0x00});
        bus_ = index == 24 ? Bus::write_single : Bus::write_multi;
        write_sector_ = sector;
        wneed_ = 0;
        wrote_ = true;
        write_begin_();
        return;
    default:
        respond({static_cast<uint8_t>(r1() | R1_ILLEGAL)});
        return;
    }
}

// wneed_ is zero while waiting for a token and otherwise counts the bytes still to come. Tokens
// differ by mode, 0xFE for a single block and 0xFC for each block of a multi-block write; other
// bytes are ignored.
void SdCard::handle_write_byte(uint8_t b) {
    if (wneed_ == 0) {
        if (out_pos_ < out_.size() || busy_ > 0) return; // still answering or programming
        const uint8_t start = bus_ == Bus::write_single ? TOKEN_START : TOKEN_MULTI;
        if (b == start) {
            wbuf_.clear();
            // Counts the 512 data bytes and the two CRC bytes behind them.
            wneed_ = SECTOR + 2;
        } else if (bus_ == Bus::write_multi && b == TOKEN_STOP) {
            bus_ = Bus::command;
            queue(0xFF);
            busy_ = busy_bytes_after_write;
        }
        return;
    }
    wbuf_.push_back(b);
    if (--wneed_ == 0) finish_write_block();
}

void SdCard::finish_write_block() {
    const bool single = bus_ == Bus::write_single;
    // With the limit at 3, three blocks are programmed and the fourth trips the cut. No data
    // response is queued, and exchange returns 0xFF until the image is opened again.
    if (faults.cut_after_writes >= 0 &&
        stats_.blocks_written >= static_cast<uint64_t>(faults.cut_after_writes)) {
        cut_ = true; // power gone before this block was programmed
        return;
    }
    if (faults.reject_writes || write_sector_ >= sectors_ ||
        !write_sector(write_sector_, wbuf_.data())) {
        ++stats_.writes_rejected;
        // A multi-block write stays open after a rejection and write_sector_ does not advance, so
        // the host still has to send the stop token.
        queue(DATA_WRITE_ERROR);
        if (single) bus_ = Bus::command;
        return;
    }
    ++stats_.blocks_written;
    // The journal lists blocks in the order they were accepted, with the CRC bytes left off, in
    // deferred mode as well.
    if (record_)
        journal_.emplace_back(write_sector_,
                              std::vector<uint8_t>(wbuf_.begin(), wbuf_.begin() + SECTOR));
    queue(DATA_ACCEPTED);
    busy_ = busy_bytes_after_write;
    ++write_sector_;
    if (single) bus_ = Bus::command;
}

void SdCard::set_deferred(bool on) {
    deferred_ = on;
    if (!on) {
        take_deferred([this](uint32_t sector, const uint8_t* data) {
            (void)!pwrite(fd_, data, SECTOR, static_cast<off_t>(sector) * SECTOR);
        });
        // Direct writes bypass the cache, so entries kept here would return old contents if
        // deferred mode were switched on again.
        cache_.clear();
    }
}

bool SdCard::read_sector(uint32_t sector, uint8_t* buf) {
    if (deferred_) {
        auto it = cache_.find(sector);
        if (it != cache_.end()) {
            std::memcpy(buf, it->second.data, SECTOR);
            return true;
        }
    }
    const off_t pos = static_cast<off_t>(sector) * SECTOR;
    if (pread(fd_, buf, SECTOR, pos) != static_cast<ssize_t>(SECTOR)) return false;
    if (deferred_) {
        constexpr size_t KEPT_BLOCKS = 4096; // blocks read are kept up to 2 MiB
        // Only clean blocks may go, because a dirty one holds the sole copy of its data. The cache
        // can thus outgrow the limit when many writes are pending.
        if (cache_.size() >= KEPT_BLOCKS)
            std::erase_if(cache_, [](const auto& e) { return !e.second.dirty; });
        Block& b = cache_[sector];
        std::memcpy(b.data, buf, SECTOR);
        b.dirty = false;
    }
    return true;
}

bool SdCard::write_sector(uint32_t sector, const uint8_t* buf) {
    if (deferred_) {
        Block& b = cache_[sector];
        std::memcpy(b.data, buf, SECTOR);
        // Counts blocks, not writes: writing sector 100 twice in a row raises it once.
        if (!b.dirty) ++deferred_count_;
        b.dirty = true;
        return true;
    }
    const off_t pos = static_cast<off_t>(sector) * SECTOR;
    return pwrite(fd_, buf, SECTOR, pos) == static_cast<ssize_t>(SECTOR);
}

// Creates or overwrites an image with one FAT partition and formats it by running mkfs.fat. The
// size must exceed 12288 sectors, or 6 MiB. For 64 MiB there are 131072 sectors, leaving a
// partition of 122880, formatted as FAT16.
bool SdCard::create_new_card(const std::string& path, uint64_t bytes) {
    const uint64_t total = bytes / SECTOR;
    if (total <= PARTITION_START + 4096) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(total * SECTOR)) == 0;
    const uint32_t part = static_cast<uint32_t>(total - PARTITION_START);
    const bool fat32 = part >= 2 * 1024 * 1024; // 1 GiB and more
    uint8_t mbr[SECTOR] = {};
    uint8_t* pte = mbr + 446;
    pte[1] = 0xFE; // CHS fields unused: LBA partition
    pte[2] = 0xFF;
    pte[3] = 0xFF;
    // Partition types for FAT32 and FAT16 with LBA addressing; they must agree with the -F
    // argument given to the formatter.
    pte[4] = fat32 ? 0x0C : 0x0E;
    pte[5] = 0xFE;
    pte[6] = 0xFF;
    pte[7] = 0xFF;
    for (int i = 0; i < 4; ++i) {
        // Start and length are stored lowest byte first, so 8192 becomes 00 20 00 00.
        pte[8 + i] = static_cast<uint8_t>(PARTITION_START >> (8 * i));
        pte[12 + i] = static_cast<uint8_t>(part >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ok = ok && pwrite(fd, mbr, SECTOR, 0) == static_cast<ssize_t>(SECTOR);
    ::close(fd);
    if (!ok) return false;

    const std::string offset = "--offset=" + std::to_string(PARTITION_START);
    const std::string hidden = std::to_string(PARTITION_START);
    // The formatter takes the size in 1 KiB blocks, two sectors each, whereas the offset and
    // hidden count are in sectors.
    const std::string kib = std::to_string(part / 2);
    const char* argv[] = {"mkfs.fat",     "-F", fat32 ? "32" : "16", "-h",         hidden.c_str(),
                          offset.c_str(), "-n", "NO NAME",           path.c_str(), kib.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Minus one does not read as a normal exit, so the function returns false if no tool could be
    // started.
    int status = -1;
    // mkfs.fat lives in /sbin, which is not always on a user's PATH.
    static const char* const tools[] = {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat", "mkfs.fat"};
    for (const char* tool : tools) {
        if (posix_spawnp(&pid, tool, &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
            if (waitpid(pid, &status, 0) != pid) status = -1;
            // The other paths are tried only when a start fails; a formatter that ran and reported
            // an error is not run again.
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace sim
