// Bad input and damaged volumes: clear result codes, no crash, and nothing written.
#include "tests/fat/fat_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace fattest;

namespace {

// Each test starts from a fresh 4 MiB volume with a directory, a file inside it and a file in the
// root. FM_SFD leaves out the partition table, so the boot sector is at offset 0 and boot sector
// offsets are also image offsets.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The fault switches are globals, so one left on by an earlier test would otherwise reach
        // this format.
        imgdisk::reset_faults();
        image_ = scratch("bad.img");
        ASSERT_EQ(format(image_, 4ull << 20, FM_ANY | FM_SFD), FR_OK);
        ASSERT_EQ(f_mkdir("dir"), FR_OK);
        ASSERT_EQ(put("dir/file.txt", pattern(3000, 1)), FR_OK);
        ASSERT_EQ(put("top.txt", pattern(10, 2)), FR_OK);
    }
    // Runs op and checks its result and that the image did not change.
    void expect_unchanged(FRESULT expected, const std::function<FRESULT()>& op,
                          const std::string& what) {
        // The two checks cover different things: the image comparison shows changed bytes, and the
        // block counter also catches a write that puts back identical bytes. The counter is reset
        // just before op so that setup writes don't count.
        const Bytes before = host_read(image_);
        imgdisk::reset_stats();
        EXPECT_EQ(op(), expected) << what;
        EXPECT_EQ(imgdisk::stats().blocks_written, 0u) << what;
        EXPECT_TRUE(host_read(image_) == before) << what;
    }
    // Changes the image behind the driver's back. Callers must open or attach the image again
    // afterwards, or the driver could go on using sectors it has already read. The "r+b" mode
    // keeps the rest of the file as it is.
    void patch(uint64_t offset, const Bytes& bytes) {
        FILE* f = std::fopen(image_.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string image_;
};

TEST_F(BadInput, MalformedNamesAreRefused) {
    const std::string too_long(256, 'a');
    struct Case {
        std::string name;
        FRESULT result;
    };
    // The long names are 256 characters, one over the limit of 255. Spaces or dots alone leave
    // nothing once trailing ones are stripped, and the byte 0xFF can't occur in UTF-8. Note the
    // two kinds of colon: "a:b" must be judged a bad name, while "1:/x.txt" names a drive that
    // isn't there.
    const Case cases[] = {
        {too_long, FR_INVALID_NAME},
        {"dir/" + too_long, FR_INVALID_NAME},
        {"a*b.txt", FR_INVALID_NAME},
        {"a?b.txt", FR_INVALID_NAME},
        {"a<b", FR_INVALID_NAME},
        {"a>b", FR_INVALID_NAME},
        {"a|b", FR_INVALID_NAME},
        {"a\"b", FR_INVALID_NAME},
        {"a:b", FR_INVALID_NAME},
        {"tab\there", FR_INVALID_NAME},
        {"bad\xff utf8", FR_INVALID_NAME},
        {"   ", FR_INVALID_NAME},
        {"...", FR_INVALID_NAME},
        {"", FR_INVALID_NAME},
        {".", FR_INVALID_NAME},
        {"dir/..", FR_INVALID_NAME},
        {"1:/x.txt", FR_INVALID_DRIVE},
    };
    // The same name goes through create, mkdir and rename. The rename source exists, so the new
    // name is what has to cause the refusal.
    for (const Case& c : cases) {
        FIL f;
        expect_unchanged(
            c.result, [&] { return f_open(&f, c.name.c_str(), FA_WRITE | FA_CREATE_ALWAYS); },
            "open " + c.name);
        expect_unchanged(
            c.result, [&] { return f_mkdir(c.name.c_str()); }, "mkdir " + c.name);
        expect_unchanged(
            c.result, [&] { return f_rename("top.txt", c.name.c_str()); }, "rename to " + c.name);
    }
    const std::string longest(255, 'a');
    EXPECT_EQ(put(longest.c_str(), Bytes{1}), FR_OK); // the limit itself is fine
}

// The result depends on where the lookup stops. A missing or non-directory part before the last
// name gives FR_NO_PATH, while a missing last name gives FR_NO_FILE. f_opendir and f_chdir need
// the last name to be a directory as well, so they answer FR_NO_PATH for it.
TEST_F(BadInput, PathsThroughMissingDirectories) {
    FIL f;
    FILINFO fi;
    DIR d;
    expect_unchanged(
        FR_NO_PATH, [&] { return f_open(&f, "nodir/x.txt", FA_WRITE | FA_CREATE_ALWAYS); }, "open");
    expect_unchanged(
        FR_NO_PATH, [&] { return f_mkdir("dir/missing/new"); }, "mkdir");
    expect_unchanged(
        FR_NO_PATH, [&] { return f_stat("nodir/x.txt", &fi); }, "stat");
    expect_unchanged(
        FR_NO_FILE, [&] { return f_stat("dir/nofile.txt", &fi); }, "stat file");
    expect_unchanged(
        FR_NO_PATH, [&] { return f_opendir(&d, "nodir"); }, "opendir");
    expect_unchanged(
        FR_NO_PATH, [&] { return f_chdir("top.txt"); }, "chdir to a file");
    expect_unchanged(
        FR_NO_PATH, [&] { return f_open(&f, "top.txt/x", FA_READ); }, "file as dir");
    expect_unchanged(
        FR_NO_PATH, [&] { return f_rename("top.txt", "nodir/top.txt"); }, "rename");
    expect_unchanged(
        FR_NO_FILE, [&] { return f_unlink("nofile.txt"); }, "unlink");
    // A directory can't be opened as a file: reading reports that no such file exists, while
    // open-or-create for writing is denied because the name is taken.
    expect_unchanged(
        FR_NO_FILE, [&] { return f_open(&f, "dir", FA_READ); }, "open a dir");
    expect_unchanged(
        FR_DENIED, [&] { return f_open(&f, "dir", FA_WRITE | FA_OPEN_ALWAYS); }, "write a dir");
    // FAT names match without regard to case, so "DIR" collides with "dir".
    expect_unchanged(
        FR_EXIST, [&] { return f_mkdir("DIR"); }, "mkdir existing");
}

TEST_F(BadInput, FullVolumeGivesShortWritesAndRefusals) {
    const DWORD free0 = free_clusters();
    FIL f;
    ASSERT_EQ(f_open(&f, "big.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const Bytes chunk = pattern(7000, 3);
    UINT bw = 0;
    uint64_t total = 0;
    do {
        // Running out of space is not an error from f_write: it returns FR_OK with a count below
        // 7000, possibly 0, and that ends the loop.
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    // Free clusters times sectors per cluster times bytes per sector: 100 free clusters of 2
    // sectors would hold 102400 bytes.
    EXPECT_EQ(total, uint64_t(free0) * volume().csize * FF_SS); // every free byte used
    EXPECT_EQ(free_clusters(), 0u);
    expect_unchanged(
        FR_DENIED, [&] { return f_mkdir("newdir"); }, "mkdir on a full volume");
    // top.txt grows from 10 to 410 bytes, which is still under one 512-byte sector, so it needs no
    // new cluster.
    ASSERT_EQ(append("top.txt", pattern(400, 4)), FR_OK);      // room left in its last cluster
    // This stores what fits in the cluster and then runs out. append() turns the short count into
    // FR_DENIED, so the file may have grown despite the error.
    EXPECT_EQ(append("top.txt", pattern(5000, 4)), FR_DENIED); // short write is reported
    Bytes b;
    ASSERT_EQ(get("dir/file.txt", &b), FR_OK);
    EXPECT_EQ(b, pattern(3000, 1));
    ASSERT_EQ(f_unlink("big.bin"), FR_OK);
    EXPECT_EQ(free_clusters(), free0); // top.txt still fits its one cluster
    if (have_tool("fsck.fat")) {
        std::string out;
        EXPECT_EQ(fsck(image_, &out), 0) << out;
    }
}

TEST_F(BadInput, FullRootDirectoryIsRefusedWithoutChanges) {
    int made = 0;
    // The bound of 600 ends the loop even if the root never fills. The files are empty and take no
    // clusters, so it is the directory entries that run out.
    for (; made < 600; made++) {
        const std::string n = "F" + std::to_string(made) + ".TXT";
        if (put(n.c_str(), Bytes{}) != FR_OK) break;
    }
    // The sum 512 - 2 = 510 holds because each name here takes a single entry. A name that needed
    // long-name entries would use up more and lower the count.
    EXPECT_EQ(made, 512 - 2); // 512 root entries: dir, top.txt, and the 8.3 files
    FIL f;
    expect_unchanged(
        FR_DENIED, [&] { return f_open(&f, "one more.txt", FA_WRITE | FA_CREATE_NEW); }, "create");
    expect_unchanged(
        FR_DENIED, [&] { return f_mkdir("one more dir"); }, "mkdir");
}

TEST_F(BadInput, DamagedBootSectorIsNoFileSystem) {
    struct Damage {
        const char* what;
        uint64_t offset;
        Bytes bytes;
    };
    // Multi-byte fields are little-endian, so {0x00, 0x04} means 1024 bytes per sector. Three
    // sectors per cluster is not a power of two. A total of 16 sectors is less than the 32 that
    // 512 root entries of 32 bytes take up, and a single root entry does not fill a sector.
    const Damage damages[] = {
        {"signature", 510, {0, 0}},       {"bytes per sector", 11, {0x00, 0x04}},
        {"sectors per cluster", 13, {3}}, {"number of FATs", 16, {0}},
        {"reserved sectors", 14, {0, 0}}, {"total sectors", 19, {0x10, 0}},
        {"root entries", 17, {0x01, 0}},
    };
    const Bytes good = host_read(image_);
    for (const Damage& d : damages) {
        host_write(image_, good);
        patch(d.offset, d.bytes);
        // Reopening marks the drive uninitialised, so the mount that follows starts over and reads
        // the patched boot sector.
        imgdisk::open(image_);
        expect_unchanged(
            FR_NO_FILESYSTEM, [&] { return f_mount(&volume(), "", 1); }, d.what);
        FIL f;
        // The failed mount leaves the work area registered, so f_open tries to mount it again and
        // has to meet the same refusal.
        expect_unchanged(
            FR_NO_FILESYSTEM, [&] { return f_open(&f, "x.txt", FA_WRITE | FA_CREATE_ALWAYS); },
            d.what);
    }
}

TEST_F(BadInput, DamagedFatGivesInternalErrorAndChangesNothing) {
    // dir/file.txt spans several clusters; break its chain in the FAT.
    FILINFO fi;
    ASSERT_EQ(f_stat("dir/file.txt", &fi), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "dir/file.txt", FA_READ), FR_OK);
    // The file is opened just to learn its first cluster number, which locates its entry in the
    // FAT.
    const DWORD first = f.sclust;
    ASSERT_EQ(f_close(&f), FR_OK);
    const uint64_t fat = uint64_t(volume().fatbase) * FF_SS;
    // The entry arithmetic below holds for 12-bit entries alone, so another FAT type must stop the
    // test here.
    ASSERT_EQ(volume().fs_type, FS_FAT12);
    const Bytes good = host_read(image_);
    struct Damage {
        const char* what;
        DWORD value;
    };
    const Damage damages[] = {{"free cluster in a chain", 0x000},
                              {"pointer past the end", 0xFF0},
                              {"loop onto itself", first}};
    for (const Damage& d : damages) {
        host_write(image_, good);
        // FAT12 entry of the first cluster (12 bits at 1.5 bytes per entry), both copies.
        for (DWORD copy = 0; copy < 2; copy++) {
            // Cluster 5, for example, has its entry at byte 5 * 3 / 2 = 7 of the table. The second
            // copy lies fsize sectors further on.
            const uint64_t at = fat + copy * uint64_t(volume().fsize) * FF_SS + first * 3 / 2;
            Bytes e = Bytes(good.begin() + static_cast<long>(at),
                            good.begin() + static_cast<long>(at) + 2);
            // Two entries share three bytes, so half of one byte belongs to a neighbour and must
            // be kept. An odd cluster uses the high half of the first byte and the whole second
            // byte: 0xFF0 gives a high half of 0 and then 0xFF. An even cluster uses the first
            // byte and the low half of the second.
            if (first & 1) {
                e[0] = static_cast<uint8_t>((e[0] & 0x0F) | ((d.value << 4) & 0xF0));
                e[1] = static_cast<uint8_t>(d.value >> 4);
            } else {
                e[0] = static_cast<uint8_t>(d.value);
                e[1] = static_cast<uint8_t>((e[1] & 0xF0) | ((d.value >> 8) & 0x0F));
            }
            patch(at, e);
        }
        // Mounting anew makes the driver read the patched table instead of a FAT sector kept from
        // the previous round.
        ASSERT_EQ(attach(image_), FR_OK) << d.what;
        Bytes b;
        expect_unchanged(
            FR_INT_ERR, [&] { return get("dir/file.txt", &b); }, d.what);
        expect_unchanged(
            FR_INT_ERR, [&] { return f_unlink("dir/file.txt"); }, d.what);
        expect_unchanged(
            FR_INT_ERR, [&] { return append("dir/file.txt", Bytes{1}); }, d.what);
        Bytes top;
        EXPECT_EQ(get("top.txt", &top), FR_OK) << d.what; // the rest stays usable
    }
}

TEST_F(BadInput, DriveAndObjectFaults) {
    FIL f;
    ASSERT_EQ(f_open(&f, "top.txt", FA_READ), FR_OK);
    imgdisk::set_present(false);
    UINT n = 0;
    uint8_t b[16];
    EXPECT_EQ(f_read(&f, b, sizeof b, &n), FR_NOT_READY);
    EXPECT_EQ(f_open(&f, "top.txt", FA_READ), FR_NOT_READY);
    EXPECT_EQ(f_mount(&volume(), "", 1), FR_NOT_READY);
    imgdisk::set_present(true);
    // Setting the card present is not enough by itself: the mount is what initialises the drive
    // again.
    ASSERT_EQ(f_mount(&volume(), "", 1), FR_OK);
    EXPECT_EQ(f_read(&f, b, sizeof b, &n), FR_INVALID_OBJECT); // opened under the old mount
    imgdisk::set_protect(true);
    expect_unchanged(
        FR_WRITE_PROTECTED, [&] { return f_open(&f, "new.txt", FA_WRITE | FA_CREATE_NEW); },
        "protect");
    expect_unchanged(
        FR_WRITE_PROTECTED, [&] { return f_mkdir("d2"); }, "protect mkdir");
    EXPECT_EQ(f_open(&f, "top.txt", FA_READ), FR_OK); // reading still works
    EXPECT_EQ(f_close(&f), FR_OK);
    imgdisk::set_protect(false);
    // SetUp made "dir" first on the empty volume, and the test relies on that: looking up
    // dir/file.txt reads the start of the data area. The mount itself still succeeds because it
    // does not need that sector.
    imgdisk::set_read_error_at(volume().database); // the first data sector
    ASSERT_EQ(f_mount(&volume(), "", 1), FR_OK);
    Bytes data;
    EXPECT_EQ(get("dir/file.txt", &data), FR_DISK_ERR);
    imgdisk::set_read_error_at(-1);
    f_mount(nullptr, "", 0);
    EXPECT_EQ(f_open(&f, "top.txt", FA_READ), FR_NOT_ENABLED);
    BYTE work[FF_SS];
    const MKFS_PARM exfat_only = {FM_EXFAT, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs("", &exfat_only, work, sizeof work), FR_MKFS_ABORTED);
    // The work buffer must hold at least one sector, and 100 bytes is less than that.
    EXPECT_EQ(f_mkfs("", nullptr, work, 100), FR_NOT_ENOUGH_CORE);
    const MKFS_PARM fat32_small = {FM_FAT32, 0, 0, 0, 0};
    // FAT32 needs at least 65525 clusters, and 4 MiB has just 8192 sectors, so even one-sector
    // clusters can't reach that.
    expect_unchanged(
        FR_MKFS_ABORTED, [&] { return f_mkfs("", &fat32_small, work, sizeof work); },
        "FAT32 on 4 MiB");
    // 1000 bytes is not a power of two, so it can't be a cluster size.
    const MKFS_PARM bad_au = {FM_ANY, 0, 0, 0, 1000};
    EXPECT_EQ(f_mkfs("", &bad_au, work, sizeof work), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs("1:", nullptr, work, sizeof work), FR_INVALID_DRIVE);
}

} // namespace
