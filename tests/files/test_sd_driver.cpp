// The SD block driver against the card model: start-up of each card kind, addressing, single and
// multi-block transfers, every fault ending in a clean, bounded error, and the time stamp.
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "files/diskio.h"
#include "files/sdcard.h"

using cardtest::CardBoard;
using sim::SdCard;

namespace {

// The seed fixes the data: std::mt19937 yields the same sequence everywhere, so a failing transfer
// can be repeated byte for byte. The cast keeps the low 8 bits of each number.
std::vector<BYTE> random_blocks(UINT count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<BYTE> v(count * 512);
    for (BYTE& b : v) b = static_cast<BYTE>(rng());
    return v;
}

// Reads the image file directly instead of through the driver, so an address error that cancels
// out between disk_write and disk_read still shows. The helper returns a value, which rules out
// ASSERT_EQ here; after a short read the test goes on with zeros in the unread part.
std::vector<BYTE> image_sectors(const std::string& image, uint32_t sector, UINT count) {
    std::vector<BYTE> v(count * 512);
    const int fd = open(image.c_str(), O_RDONLY);
    // The cast comes before the multiplication, so the byte offset is worked out in off_t: sector
    // 8388608 times 512 is 2^32 and would wrap to 0 in 32 bits.
    EXPECT_EQ(pread(fd, v.data(), v.size(), static_cast<off_t>(sector) * 512),
              static_cast<ssize_t>(v.size()));
    close(fd);
    return v;
}

struct CardKind {
    const char* name;
    SdCard::Capacity capacity;
    // What sd_card_type() must report after start-up. Both standard-capacity rows expect
    // CT_SD_BYTE, so this value does not tell version 1 from version 2.
    BYTE type;
};
constexpr CardKind KINDS[] = {
    {"sdhc", SdCard::Capacity::high, CT_SD_BLOCK},
    {"sdsc_v2", SdCard::Capacity::standard, CT_SD_BYTE},
    {"sdsc_v1", SdCard::Capacity::standard_v1, CT_SD_BYTE},
};

class CardKinds : public ::testing::TestWithParam<CardKind> {};

// Each kind starts, reports its size and stores blocks where the image has them (sector addressing
// for high capacity, byte addressing for standard capacity both land on sector * 512).
TEST_P(CardKinds, StartsAndMovesBlocksToTheirPlaceOnTheCard) {
    const CardKind& kind = GetParam();
    // The last argument is the image size in MiB: 32 gives 32 * 2048 = 65536 sectors of 512 bytes,
    // the count expected below.
    const std::string image =
        cardtest::make_fat_image(std::string("kind_") + kind.name + ".img", 16, 32);
    CardBoard cb(image, kind.capacity);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    ASSERT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(sd_card_type(), kind.type);

    LBA_t sectors = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(sectors, 32u * 2048);
    WORD size = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);

    // Different seeds give the two transfers different contents, so blocks stored at the wrong one
    // of the two places fail the comparison.
    const auto one = random_blocks(1, 1);
    const auto four = random_blocks(4, 2);
    ASSERT_EQ(disk_write(0, one.data(), 1000, 1), RES_OK);
    ASSERT_EQ(disk_write(0, four.data(), 2000, 4), RES_OK);
    // The sync comes before the image file is read from outside the driver, so the comparison does
    // not rely on writes still in progress.
    ASSERT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(image_sectors(image, 1000, 1), one);
    EXPECT_EQ(image_sectors(image, 2000, 4), four);

    std::vector<BYTE> back(4 * 512);
    ASSERT_EQ(disk_read(0, back.data(), 1000, 1), RES_OK);
    // The single-block read fills just the first 512 bytes of back, so the comparison stops at the
    // end of one.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), back.begin()));
    ASSERT_EQ(disk_read(0, back.data(), 2000, 4), RES_OK);
    EXPECT_EQ(back, four);
    // The last sector of the card, and one past it.
    ASSERT_EQ(disk_read(0, back.data(), sectors - 1, 1), RES_OK);
    // With 65536 sectors the last valid number is 65535. A start past the end is reported as
    // RES_ERROR, not as the RES_PARERR used for a zero count or a wrong drive.
    EXPECT_EQ(disk_read(0, back.data(), sectors, 1), RES_ERROR);
    // 1 + 4 blocks from the two writes; the reads, including the refused one, must not add to the
    // count.
    EXPECT_EQ(cb.card().stats().blocks_written, 5u);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardKinds, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

// The order matters: the first three calls have valid parameters and fail just because drive 0 has
// not been started. After disk_initialize(0) the same calls with a zero count or with drive 1 must
// give RES_PARERR instead.
TEST(SdDriver, RefusesBadParametersAndAnUninitialisedDrive) {
    CardBoard cb(cardtest::make_fat_image("params.img", 16, 16));
    BYTE buf[512];
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_write(0, buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);
    EXPECT_EQ(disk_initialize(1), STA_NOINIT);
    EXPECT_EQ(disk_status(1), STA_NOINIT);
    ASSERT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(disk_read(0, buf, 0, 0), RES_PARERR);
    EXPECT_EQ(disk_write(0, buf, 0, 0), RES_PARERR);
    EXPECT_EQ(disk_read(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_write(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_ioctl(1, CTRL_SYNC, nullptr), RES_PARERR);
    DWORD block = 0;
    // The driver offers no erase block size, so this request is answered like the unknown code 99.
    EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &block), RES_PARERR);
    EXPECT_EQ(disk_ioctl(0, 99, &block), RES_PARERR);
}

// Each fault switched on mid-session gives an error within a bounded (virtual) time, leaves the
// card image as it was, and the card works again once the fault is gone.
struct TransferFault {
    const char* name;
    // A pointer to member lets one test body switch whichever flag the row names.
    bool SdCard::Faults::*flag;
    // The two booleans choose the expected result per direction. A direction that is not broken
    // must keep returning RES_OK while the fault is on.
    bool breaks_reads;
    bool breaks_writes;
};
constexpr TransferFault FAULTS[] = {
    {"write_rejected", &SdCard::Faults::reject_writes, false, true},
    {"read_error_token", &SdCard::Faults::read_bad_token, true, false},
    {"read_bad_crc", &SdCard::Faults::read_bad_crc, true, false},
    {"never_ready", &SdCard::Faults::never_ready, true, true},
};

class TransferFaults : public ::testing::TestWithParam<TransferFault> {};

TEST_P(TransferFaults, FailCleanlyAndRecover) {
    const TransferFault& f = GetParam();
    const std::string image =
        cardtest::make_fat_image(std::string("fault_") + f.name + ".img", 16, 16);
    CardBoard cb(image);
    ASSERT_EQ(disk_initialize(0), 0);
    const auto data = random_blocks(3, 7);
    // Taken from the image before the fault is set, as the reference for what a failed write must
    // leave behind.
    const auto before = image_sectors(image, 500, 3);
    std::vector<BYTE> back(3 * 512);

    // The dot binds tighter than .*, so this reads as (cb.card().faults).*(f.flag).
    cb.card().faults.*f.flag = true;
    const uint64_t t0 = cb.board().now_ns();
    // One block and three blocks are both tried, in both directions, because a fault has to be
    // handled in the single-block and the multi-block transfer alike.
    EXPECT_EQ(disk_write(0, data.data(), 500, 1), f.breaks_writes ? RES_ERROR : RES_OK);
    EXPECT_EQ(disk_write(0, data.data(), 500, 3), f.breaks_writes ? RES_ERROR : RES_OK);
    EXPECT_EQ(disk_read(0, back.data(), 500, 1), f.breaks_reads ? RES_ERROR : RES_OK);
    EXPECT_EQ(disk_read(0, back.data(), 500, 3), f.breaks_reads ? RES_ERROR : RES_OK);
    // Each wait ends within its count-down: at most a few seconds for the four calls.
    EXPECT_LT(cb.board().now_ns() - t0, 5 * sim::NS_PER_S);
    // Under a read fault the writes succeed and change the image, so the comparison with the old
    // contents holds for write faults alone.
    if (f.breaks_writes) {
        EXPECT_EQ(image_sectors(image, 500, 3), before);
    }

    // There is no new disk_initialize here: the drive has to stay usable through the fault and
    // accept the next transfer as it is.
    cb.card().faults.*f.flag = false;
    ASSERT_EQ(disk_write(0, data.data(), 500, 3), RES_OK);
    ASSERT_EQ(disk_read(0, back.data(), 500, 3), RES_OK);
    EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(Faults, TransferFaults, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// Start-up failures leave the drive uninitialised and unusable, within about a second.
struct StartFault {
    const char* name;
    // A function instead of a member pointer, since removing the card is a method call and not a
    // flag. The lambdas capture nothing, so they convert to this plain pointer and the table can
    // be constexpr.
    void (*apply)(SdCard&);
};
constexpr StartFault START_FAULTS[] = {
    {"no_card", [](SdCard& c) { c.set_absent(true); }},
    {"never_leaves_idle", [](SdCard& c) { c.faults.stuck_idle = true; }},
    {"never_ready", [](SdCard& c) { c.faults.never_ready = true; }},
    {"wrong_r7_echo", [](SdCard& c) { c.faults.bad_r7_echo = true; }},
};

class StartFaults : public ::testing::TestWithParam<StartFault> {};

TEST_P(StartFaults, LeaveTheDriveUninitialised) {
    CardBoard cb(
        cardtest::make_fat_image(std::string("start_") + GetParam().name + ".img", 16, 16));
    // Applied after the board is built and before disk_initialize, so the fault is met during
    // start-up itself.
    GetParam().apply(cb.card());
    const uint64_t t0 = cb.board().now_ns();
    // Masked, so other status bits may be set beside STA_NOINIT without failing the test.
    EXPECT_EQ(disk_initialize(0) & STA_NOINIT, STA_NOINIT);
    EXPECT_LT(cb.board().now_ns() - t0, 3 * sim::NS_PER_S);
    EXPECT_EQ(sd_card_type(), CT_NONE);
    BYTE buf[512];
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_NOTRDY);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartFaults, ::testing::ValuesIn(START_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The sector count follows as (C_SIZE + 1) * 1024: (15159 + 1) * 1024 = 15523840.
TEST(SdDriver, ReadsTheSizeOfAnEightGigabyteCardFromItsCsd) {
    // 15,523,840 sectors: C_SIZE 15159 in bytes 8 and 9 of a version 2 CSD (sparse image).
    const std::string image = cardtest::scratch_dir() + "/eight_gb.img";
    // Just the file's length matters here, so it holds no file system. The ULL factor keeps the
    // product, 7948206080 bytes, from wrapping in 32 bits.
    cardtest::run("truncate -s " + std::to_string(15523840ULL * 512) + " '" + image + "'");
    CardBoard cb(image);
    ASSERT_EQ(disk_initialize(0), 0);
    LBA_t sectors = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(sectors, 15523840u);
    cardtest::run("rm -f '" + image + "'");
}

TEST(SdDriver, SpeedsUpOnlyAfterStartUp) {
    CardBoard cb(cardtest::make_fat_image("speed.img", 16, 16));
    ASSERT_EQ(disk_initialize(0), 0);
    // 50 MHz system clock: half of it, capped at 12.5 MHz.
    EXPECT_LE(cb.board().ssi(0).bit_rate(), 12500000u);
    // The lower bound is what proves the speed-up; a clock left at a slow start-up rate would
    // satisfy the upper bound as well.
    EXPECT_GE(cb.board().ssi(0).bit_rate(), 12000000u);
}

// The shifts show the layout: year minus 1980 from bit 25, month from 21, day from 16, hour from
// 11, minute from 5, and seconds halved in the low five bits. So 2024 gives 44, 30 s gives 15, and
// 59 s gives 29 with the odd second dropped.
TEST(FatTime, PacksTheCalendarFields) {
    struct Case {
        int y, mo, d, h, mi, s;
        DWORD expect;
    };
    // The second and third rows are the ends of the range: 1980 packs as year 0, and 2107 as 127,
    // the largest value seven bits hold.
    const Case cases[] = {
        {2024, 6, 15, 13, 45, 30,
         (44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u},
        {1980, 1, 1, 0, 0, 0, (1u << 21) | (1u << 16)},
        {2107, 12, 31, 23, 59, 59,
         (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fattime_pack(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expect) << c.y << "-" << c.mo;
}

TEST(FatTime, ComesFromTheRealTimeClock) {
    CardBoard cb(cardtest::make_fat_image("time.img", 16, 16));
    // 2024-06-15 13:45:30 UTC as system time (Unix time + 2208967200).
    cb.set_rtc(static_cast<uint32_t>(1718459130LL + 2208967200LL));
    const DWORD t = get_fattime();
    EXPECT_EQ(t >> 25, 44u);
    EXPECT_EQ((t >> 21) & 15, 6u);
    EXPECT_EQ((t >> 16) & 31, 15u);
    EXPECT_EQ((t >> 11) & 31, 13u);
    EXPECT_EQ((t >> 5) & 63, 45u);
    EXPECT_EQ(t & 31, 15u);
}

} // namespace
