// The SPI NAND driver against the flash model: identification, program/read/erase round trips
// with the spare-area record, factory bad blocks found and skipped, locked blocks, argument
// checks that never touch the chip, and a chip that is absent, stuck busy or unreadable reported
// within the 50 ms bound.
#include <cstring>
#include <vector>

#include "board/spi_flash.h"
#include "dev_fixture.h"
#include "tests/common/status_print.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;

constexpr uint32_t CHIP = 0;

sim::SpiNandModel& nand() {
    return sim::current_board().devices->nand();
}
uint64_t now_ns() {
    return sim::current_board().kernel.now();
}

// Results the jobs leave for the tests.
struct Result {
    const char* what;
    Status status;
    uint64_t took_ns;
};
std::vector<Result> g_results;
template <typename F> Status timed(const char* what, F f) {
    const uint64_t t0 = now_ns();
    const Status s = f();
    g_results.push_back({what, s, now_ns() - t0});
    return s;
}
const Result* result(const char* what) {
    for (const Result& r : g_results)
        if (std::strcmp(r.what, what) == 0) return &r;
    return nullptr;
}

uint8_t g_mfg, g_dev;
Bad_Block_Set g_bad;
std::vector<uint8_t> g_written, g_read;
uint32_t g_read_len, g_tail_len;
uint8_t g_tail[16];
uint32_t g_programs_before_bad_args;
uint32_t g_programs_after_bad_args;
std::vector<uint32_t> g_used_blocks;

std::vector<uint8_t> pattern(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return v;
}

void round_trip_job() {
    g_results.clear();
    timed("open", [] { return spi_flash_open(CHIP); });
    timed("id", [] { return spi_flash_cmd_readId(CHIP, &g_mfg, &g_dev); });
    timed("probe", [] { return spi_flash_probe(CHIP); });
    // Locked at power-on: a program fails until the blocks are unlocked.
    g_written = pattern(4096, 1);
    timed("program locked",
          [] { return spi_flash_writePage(CHIP, mt29f_address(3, 0, 0), g_written.data(), 4096); });
    timed("unlock", [] { return spi_flash_setLockedBlocks(CHIP, MT29F_LOCKED_BLOCKS_ALL_UNLOCK); });
    timed("bad block set", [] { return spi_flash_readBadBlockSet(CHIP, &g_bad); });
    // Blocks 36 to 38 in turn, skipping the bad one: erase, program page 5, read it back.
    for (uint32_t b = 36; b <= 38; ++b) {
        const uint32_t addr = mt29f_address(b, 5, 0);
        if (isAddrInBadBlock(&g_bad, addr)) continue;
        g_used_blocks.push_back(b);
        timed("erase", [&] { return spi_flash_wait_blockErase(CHIP, b); });
        timed("erased page",
              [&] { return spi_flash_readPage(CHIP, addr, g_tail, sizeof g_tail, &g_tail_len); });
        g_written = pattern(3000, static_cast<uint8_t>(b));
        timed("program", [&] { return spi_flash_writePage(CHIP, addr, g_written.data(), 3000); });
        g_read.assign(4096, 0);
        timed("read",
              [&] { return spi_flash_readPage(CHIP, addr, g_read.data(), 4096, &g_read_len); });
    }
    // Reading from a column returns the rest of what was stored.
    timed("read tail", [] {
        return spi_flash_readPage(CHIP, mt29f_address(38, 5, 2990), g_tail, sizeof g_tail,
                                  &g_tail_len);
    });
    timed("program bad block",
          [] { return spi_flash_writePage(CHIP, mt29f_address(37, 0, 0), g_written.data(), 16); });
    timed("erase bad block", [] { return spi_flash_wait_blockErase(CHIP, 37); });
    g_programs_before_bad_args = nand().programs();
    timed("unaligned", [] { return spi_flash_writePage(CHIP, 0x1001, g_written.data(), 16); });
    timed("too long", [] { return spi_flash_writePage(CHIP, 0, g_written.data(), 4097); });
    timed("erase 2048", [] { return spi_flash_wait_blockErase(CHIP, 2048); });
    timed("chip 1", [] { return spi_flash_open(1); });
    g_programs_after_bad_args = nand().programs();
    nand().set_uncorrectable(mt29f_address(38, 5, 0) >> 12, true);
    timed("uncorrectable", [] {
        return spi_flash_readPage(CHIP, mt29f_address(38, 5, 0), g_tail, sizeof g_tail,
                                  &g_tail_len);
    });
}

using NandBoard = DevBoard;

TEST_F(NandBoard, RoundTripsSkipTheFactoryBadBlock) {
    start(round_trip_job);
    finish(20 * S);
    EXPECT_EQ(g_mfg, 0x2C);
    EXPECT_EQ(g_dev, sim::SpiNandModel::DEVICE_ID);
    struct Expect {
        const char* what;
        Status status;
    };
    const Expect expect[] = {
        {"open", Status::ok},
        {"probe", Status::ok},
        {"program locked", Status::bus_error},
        {"unlock", Status::ok},
        {"bad block set", Status::ok},
        {"read tail", Status::ok},
        {"program bad block", Status::bus_error},
        {"erase bad block", Status::bus_error},
        {"unaligned", Status::bad_argument},
        {"too long", Status::bad_argument},
        {"erase 2048", Status::bad_argument},
        {"chip 1", Status::bad_argument},
        {"uncorrectable", Status::bus_error},
    };
    for (const Expect& e : expect) {
        const Result* r = result(e.what);
        ASSERT_NE(r, nullptr) << e.what;
        EXPECT_EQ(r->status, e.status) << e.what;
    }
    // The factory bad blocks, and only they, are in the set.
    for (uint32_t b = 0; b < MT29F_BLOCKS; ++b)
        EXPECT_EQ(isAddrInBadBlock(&g_bad, mt29f_address(b, 0, 0)) == 1,
                  dev().nand().factory_bad().count(b) == 1)
            << "block " << b;
    EXPECT_EQ(g_used_blocks, (std::vector<uint32_t>{36, 38}));
    for (const Result& r : g_results) {
        if (std::strcmp(r.what, "erased page") == 0) {
            EXPECT_EQ(r.status, Status::not_ready);
        } else if (std::strcmp(r.what, "erase") == 0 || std::strcmp(r.what, "program") == 0 ||
                   std::strcmp(r.what, "read") == 0) {
            EXPECT_EQ(r.status, Status::ok) << r.what;
        }
    }
    // The last block's page read back as written, limited to the stored length.
    EXPECT_EQ(g_read_len, 3000u);
    EXPECT_TRUE(std::equal(g_written.begin(), g_written.end(), g_read.begin()));
    EXPECT_EQ(g_tail_len, 10u);
    EXPECT_TRUE(std::equal(g_tail, g_tail + 10, g_written.begin() + 2990));
    // The spare-area record {program_flag 0, length, crc 0} and the untouched bad-block mark.
    const std::vector<uint8_t> page = dev().nand().page(mt29f_address(38, 5, 0) >> 12);
    const uint8_t meta[12] = {0, 0, 0, 0, 0xB8, 0x0B, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(page.data() + MT29F_META1, meta, 12), 0);
    EXPECT_EQ(page[MT29F_META2], 0xFF);
    EXPECT_EQ(dev().nand().page(mt29f_address(37, 0, 0) >> 12)[MT29F_META2], 0x00)
        << "a bad block keeps its mark";
    EXPECT_EQ(g_programs_after_bad_args, g_programs_before_bad_args);
}

// The flash's waits driven into their time-outs (as the board's time-out table does for the
// devices every board has): each row switches on the fault that keeps its wait from ending, runs
// the operation, and checks its result, its virtual time against the wait's limit and bound, and
// that the operation works again once the fault is gone.
struct FlashWait {
    const char* id;
    void (*fault)(bool on);
    Status (*call)();
    Status expected;
    uint64_t limit_ns, max_ns;
};
const FlashWait FLASH_WAITS[] = {
    {"status_oip_erase", [](bool on) { nand().set_stuck_busy(on); },
     [] { return spi_flash_wait_blockErase(CHIP, 5); }, Status::timeout, 50 * MS, 52 * MS},
    {"status_oip_reset", [](bool on) { nand().set_stuck_busy(on); },
     [] { return spi_flash_wait_reset(CHIP); }, Status::timeout, 50 * MS, 52 * MS},
    // An absent chip leaves the data line high: the status reads busy in every bit.
    {"absent_bad_block_map", [](bool on) { nand().set_absent(on); },
     [] { return spi_flash_readBadBlockSet(CHIP, &g_bad); }, Status::timeout, 50 * MS, 52 * MS},
    {"absent_cache_busy", [](bool on) { nand().set_absent(on); },
     [] { return spi_flash_wait_crbsy_clear(CHIP, nullptr); }, Status::timeout, 50 * MS, 52 * MS},
    {"absent_probe", [](bool on) { nand().set_absent(on); }, [] { return spi_flash_probe(CHIP); },
     Status::not_ready, 0, 1 * MS},
    {"port_stalled", [](bool on) { sim::current_board().ssi[2]->set_stalled(on); },
     [] { return spi_flash_probe(CHIP); }, Status::timeout, 5 * MS, 7 * MS},
};
struct FlashWaitResult {
    Status got, again;
    uint64_t took_ns;
};
FlashWaitResult g_waits[std::size(FLASH_WAITS)];
Status g_not_open, g_close;

void faults_job() {
    g_not_open = spi_flash_probe(CHIP);
    spi_flash_open(CHIP);
    spi_flash_setLockedBlocks(CHIP, MT29F_LOCKED_BLOCKS_ALL_UNLOCK);
    for (size_t i = 0; i < std::size(FLASH_WAITS); ++i) {
        const FlashWait& w = FLASH_WAITS[i];
        w.fault(true);
        const uint64_t t0 = now_ns();
        g_waits[i].got = w.call();
        g_waits[i].took_ns = now_ns() - t0;
        w.fault(false);
        g_waits[i].again = w.call();
    }
    g_close = spi_flash_close(CHIP);
}

TEST_F(NandBoard, EveryWaitEndsWithinItsBoundAndTheChipWorksAgain) {
    start(faults_job);
    finish(5 * S);
    EXPECT_EQ(g_not_open, Status::not_ready) << "a flash that was not opened is not touched";
    for (size_t i = 0; i < std::size(FLASH_WAITS); ++i) {
        const FlashWait& w = FLASH_WAITS[i];
        SCOPED_TRACE(w.id);
        EXPECT_EQ(g_waits[i].got, w.expected);
        EXPECT_GE(g_waits[i].took_ns, w.limit_ns);
        EXPECT_LT(g_waits[i].took_ns, w.max_ns);
        EXPECT_EQ(g_waits[i].again, Status::ok);
    }
    EXPECT_EQ(g_close, Status::ok);
    EXPECT_FALSE(board().pin("nand_power")) << "closed: the flash is switched off";
}

} // namespace
