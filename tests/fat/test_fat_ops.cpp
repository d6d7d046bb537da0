// The operations on volumes this layer formatted, for each FAT type.
#include "tests/fat/fat_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace fattest;

namespace {

// One row per volume type the tests run on. bytes and fmt go into the formatter, and type is what
// the mounted volume must then report, so a new row needs all three to agree.
struct VolumeKind {
    const char* name;
    uint64_t bytes;
    BYTE fmt;
    BYTE type;
};

// FM_ANY leaves the FAT type to the formatter, which decides from the volume size. The 40 MiB row
// is smaller than the FAT16 one, so it has to request FM_FAT32 explicitly. FM_SFD omits the
// partition table, so the volume starts at sector 0.
const VolumeKind kKinds[] = {
    {"fat12", 4ull << 20, FM_ANY | FM_SFD, FS_FAT12},
    {"fat16", 48ull << 20, FM_ANY | FM_SFD, FS_FAT16},
    {"fat32", 40ull << 20, FM_FAT32 | FM_SFD, FS_FAT32},
};

// Gives each test a freshly formatted volume of the current kind. The image name depends only on
// the kind, so tests of one kind use the same name one after another and must not rely on files
// left by an earlier test.
class FatOps : public ::testing::TestWithParam<VolumeKind> {
protected:
    // A failed assertion here makes gtest skip the test body, but TearDown still runs. That is one
    // reason TearDown asks HasFailure first.
    void SetUp() override {
        imgdisk::reset_faults();
        image_ = scratch(std::string("ops-") + GetParam().name + ".img");
        ASSERT_EQ(format(image_, GetParam().bytes, GetParam().fmt), FR_OK);
        ASSERT_EQ(volume().fs_type, GetParam().type);
    }
    void TearDown() override {
        if (HasFailure() || !have_tool("fsck.fat")) return;
        std::string out;
        EXPECT_EQ(fsck(image_, &out), 0) << out; // every test leaves a clean volume
    }
    // csize is the number of sectors per cluster, and the formatter chooses it. Tests therefore
    // derive their sizes from this value and don't assume a fixed cluster size.
    UINT cluster_bytes() const { return volume().csize * FF_SS; }
    std::string image_;
};

TEST_P(FatOps, WriteReadRoundTripAcrossSectorAndClusterBoundaries) {
    const UINT cb = cluster_bytes();
    // Each boundary is hit one below, exactly and one above. Size 0 never enters the write loop
    // and checks that an empty file reads back empty. Repeated sizes, as when a cluster is 512
    // bytes, do no harm because every round recreates the file.
    const size_t sizes[] = {0, 1, 511, 512, 513, cb - 1, cb, cb + 1, 3 * cb + 777, 70000};
    for (size_t n : sizes) {
        const Bytes data = pattern(n, static_cast<uint32_t>(n));
        // Write in uneven chunks so that partial, whole-sector and multi-sector paths all run.
        FIL f;
        ASSERT_EQ(f_open(&f, "data.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        size_t done = 0;
        // chunk runs 1, 20, 77, 248, 761, 2300, 6917, which gives writes of 2, 21, 78, 249, 762,
        // 2301 and 1918 bytes. The + 1 keeps k above zero so the loop always advances, and min
        // trims the last piece. chunk may wrap around, which is defined for an unsigned type and
        // only alters the sequence.
        for (UINT chunk = 1; done < n; chunk = chunk * 3 + 17) {
            const UINT k = static_cast<UINT>(std::min<size_t>(chunk % 5000 + 1, n - done));
            UINT bw = 0;
            ASSERT_EQ(f_write(&f, data.data() + done, k, &bw), FR_OK);
            // f_write returns FR_OK even when the disk fills up and reports that only through a
            // short count, so the count needs its own check.
            ASSERT_EQ(bw, k);
            done += k;
        }
        ASSERT_EQ(f_close(&f), FR_OK);
        Bytes back;
        ASSERT_EQ(get("data.bin", &back), FR_OK);
        EXPECT_EQ(back, data) << "size " << n;
    }
}

TEST_P(FatOps, SeekReadsAndOverwritesInsideAFile) {
    const Bytes data = pattern(5 * cluster_bytes() + 100, 7);
    ASSERT_EQ(put("seek.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "seek.bin", FA_READ | FA_WRITE), FR_OK);
    Bytes model = data;
    // The order makes the seeks go backwards as well as forwards. The first offset leaves one byte
    // to read, and 3 clusters - 2 makes both the read and the patch straddle a cluster boundary.
    // Offset 100 comes last, so its 600-byte read covers the patch already written at 513 to 552.
    const DWORD offsets[] = {
        static_cast<DWORD>(data.size() - 1), 0, 513, cluster_bytes() * 3 - 2, cluster_bytes(), 100};
    for (DWORD ofs : offsets) {
        ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
        EXPECT_EQ(f_tell(&f), ofs);
        uint8_t buf[600];
        UINT br = 0;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        const size_t expect = std::min<size_t>(sizeof buf, model.size() - ofs);
        ASSERT_EQ(br, expect);
        EXPECT_EQ(0, std::memcmp(buf, model.data() + ofs, br)) << "offset " << ofs;
        const Bytes patch = pattern(40, ofs);
        // The read moved the file pointer on by br, so it has to go back before the patch can land
        // on the same offset.
        ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
        UINT bw = 0;
        ASSERT_EQ(f_write(&f, patch.data(), 40, &bw), FR_OK);
        // Only the first offset gets here: a 40-byte patch at size - 1 makes the file 39 bytes
        // longer. The model must grow too, or the copy would run past its end.
        if (model.size() < ofs + 40) model.resize(ofs + 40);
        std::copy(patch.begin(), patch.end(), model.begin() + ofs);
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    Bytes back;
    ASSERT_EQ(get("seek.bin", &back), FR_OK);
    EXPECT_EQ(back, model);
}

// One f_open call and its expected outcome. exists decides whether the 1000-byte file is put in
// place beforehand. Rows that expect an error leave both numbers at 0, and the loop doesn't look
// at them.
struct ModeCase {
    BYTE mode;
    bool exists;
    FRESULT result;
    FSIZE_t size_after_open; // for FR_OK
    FSIZE_t pos_after_open;
};

TEST_P(FatOps, OpenModesOnExistingAndMissingFiles) {
    const Bytes old = pattern(1000, 1);
    const ModeCase cases[] = {
        {FA_READ, true, FR_OK, 1000, 0},
        {FA_READ, false, FR_NO_FILE, 0, 0},
        {FA_WRITE | FA_CREATE_ALWAYS, true, FR_OK, 0, 0},
        {FA_WRITE | FA_CREATE_ALWAYS, false, FR_OK, 0, 0},
        {FA_READ | FA_WRITE | FA_CREATE_ALWAYS, true, FR_OK, 0, 0},
        {FA_READ | FA_OPEN_ALWAYS, true, FR_OK, 1000, 0},
        {FA_READ | FA_OPEN_ALWAYS, false, FR_OK, 0, 0},
        {FA_WRITE | FA_OPEN_ALWAYS, true, FR_OK, 1000, 0},
        {FA_READ | FA_WRITE | FA_OPEN_ALWAYS, false, FR_OK, 0, 0},
        {FA_READ | FA_WRITE | FA_OPEN_APPEND, true, FR_OK, 1000, 1000},
        {FA_READ | FA_WRITE | FA_OPEN_APPEND, false, FR_OK, 0, 0},
        {FA_WRITE | FA_CREATE_NEW, true, FR_EXIST, 0, 0},
        {FA_WRITE | FA_CREATE_NEW, false, FR_OK, 0, 0},
        {FA_WRITE, false, FR_NO_FILE, 0, 0},
    };
    const DWORD free0 = free_clusters();
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode 0x" << std::hex << int(c.mode) << " exists " << c.exists);
        // The result is ignored on purpose, since there is nothing to delete in the first round or
        // after a round that expected FR_NO_FILE.
        f_unlink("m.txt");
        if (c.exists) {
            ASSERT_EQ(put("m.txt", old), FR_OK);
        }
        FIL f;
        ASSERT_EQ(f_open(&f, "m.txt", c.mode), c.result);
        // A refused open leaves no file object to use or close, so the round ends after checking
        // that the directory is as it was.
        if (c.result != FR_OK) {
            FILINFO fi;
            EXPECT_EQ(f_stat("m.txt", &fi), c.exists ? FR_OK : FR_NO_FILE); // nothing created
            continue;
        }
        EXPECT_EQ(f_size(&f), c.size_after_open);
        EXPECT_EQ(f_tell(&f), c.pos_after_open);
        uint8_t b = 0;
        UINT n = 0;
        // Access follows the mode bits alone. On a file that was just created or truncated, the
        // read is at the end of the file, which still gives FR_OK, with n set to 0.
        EXPECT_EQ(f_read(&f, &b, 1, &n), (c.mode & FA_READ) ? FR_OK : FR_DENIED);
        EXPECT_EQ(f_write(&f, "x", 1, &n), (c.mode & FA_WRITE) ? FR_OK : FR_DENIED);
        EXPECT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(f_read(&f, &b, 1, &n), FR_INVALID_OBJECT); // closed
    }
    f_unlink("m.txt");
    EXPECT_EQ(free_clusters(), free0); // every truncation gave its clusters back
}

TEST_P(FatOps, LongNamesGetAliasesAndMatchWithoutCase) {
    struct NameCase {
        const char* name;
        const char* alias;
    };
    // The order matters, because the first three names shorten to the same LONGFI body and are
    // numbered as they are created. Spaces and a leading dot are dropped, characters not allowed
    // in short names become underscores, and only the last extension counts. Each accented letter
    // gives one underscore, not one per UTF-8 byte, and the body stops at six characters before
    // the ~1.
    const NameCase names[] = {
        {"Long File Name.txt", "LONGFI~1.TXT"},
        {"Long File Name 2.txt", "LONGFI~2.TXT"},
        {"long file name 3.TXT", "LONGFI~3.TXT"},
        {"readme.txt", "README.TXT"},      // 8.3 in lower case: no long name needed
        {"MixedCase.Txt", "MIXEDC~1.TXT"}, // case must be kept: long name
        {"a+b=c.dat", "A_B_C~1.DAT"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {".profile", "PROFIL~1"},
        {"Ünïcödé.txt", "_N_C_D~1.TXT"},
        {nullptr, nullptr}, // 255 characters, see below
    };
    // 255 characters is the longest name VFAT can hold. At 13 characters per entry it takes 20
    // long-name entries plus the short one.
    const std::string longest(255, 'x');
    for (const NameCase& nc : names) {
        const char* name = nc.name != nullptr ? nc.name : longest.c_str();
        ASSERT_EQ(put(name, pattern(10, 3)), FR_OK) << name;
        FILINFO fi;
        ASSERT_EQ(f_stat(name, &fi), FR_OK) << name;
        EXPECT_STREQ(fi.fname, name);
        if (nc.alias != nullptr) {
            EXPECT_STREQ(fi.altname, nc.alias) << name;
            ASSERT_EQ(f_stat(nc.alias, &fi), FR_OK); // the alias names the same file
            EXPECT_STREQ(fi.fname, name);
        }
        std::string upper = name;
        // The cast is needed because toupper is undefined for negative char values, which UTF-8
        // bytes can be. In the C locale only ASCII letters change, so the accented ones stay as
        // they are.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(f_stat(upper.c_str(), &fi), FR_OK) << upper;
    }
    std::vector<std::string> expect;
    for (const NameCase& nc : names) expect.emplace_back(nc.name ? nc.name : longest);
    // std::string orders by unsigned byte value, so .profile comes first, capitals precede small
    // letters and the accented name is last.
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(list("/"), expect);
    ASSERT_EQ(f_unlink("long file name 2.TXT"), FR_OK);
    EXPECT_EQ(put("Long File Name again.txt", Bytes{}), FR_OK); // takes the freed ~2
    FILINFO fi;
    ASSERT_EQ(f_stat("Long File Name again.txt", &fi), FR_OK);
    EXPECT_STREQ(fi.altname, "LONGFI~2.TXT");
}

TEST_P(FatOps, DirectoriesRelativePathsAndCurrentDirectory) {
    ASSERT_EQ(f_mkdir("Data Logs"), FR_OK);
    ASSERT_EQ(f_mkdir("Data Logs/2024"), FR_OK);
    ASSERT_EQ(f_mkdir("/data logs/2024/june"), FR_OK);
    EXPECT_EQ(f_mkdir("data logs"), FR_EXIST);
    ASSERT_EQ(f_chdir("DATA LOGS/2024"), FR_OK);
    char cwd[128];
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    // The path comes back in the case stored when the directories were made, not as typed in
    // f_chdir.
    EXPECT_STREQ(cwd, "/Data Logs/2024");
    ASSERT_EQ(put("june/../day1.txt", pattern(100, 1)), FR_OK);
    ASSERT_EQ(put("./june/./day2.txt", pattern(200, 2)), FR_OK);
    Bytes b;
    ASSERT_EQ(get("/Data Logs/2024/day1.txt", &b), FR_OK);
    EXPECT_EQ(b, pattern(100, 1));
    ASSERT_EQ(get("0:/data logs/2024/june/day2.txt", &b), FR_OK);
    EXPECT_EQ(b, pattern(200, 2));
    EXPECT_EQ(list("."), (std::vector<std::string>{"day1.txt", "june"}));
    EXPECT_EQ(list(""), list("/Data Logs/2024"));

    ASSERT_EQ(f_chdir("june"), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/Data Logs/2024/june");
    // The path is 20 characters plus the terminator, so ten bytes cannot hold it.
    char tiny[10];
    EXPECT_EQ(f_getcwd(tiny, sizeof tiny), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_unlink("/Data Logs/2024/june"), FR_DENIED); // current directory
    ASSERT_EQ(f_chdir("../.."), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/Data Logs");
    EXPECT_EQ(f_unlink("2024"), FR_DENIED); // not empty
    ASSERT_EQ(f_chdir("/"), FR_OK);
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(f_chdir(".."), FR_OK); // the root's parent is the root
    EXPECT_EQ(f_chdir("Data Logs/2024/day1.txt"), FR_NO_PATH);

    FILINFO fi;
    ASSERT_EQ(f_stat("Data Logs", &fi), FR_OK);
    EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
    // Many entries force the directory to grow past its first cluster.
    for (int i = 0; i < 70; i++) {
        // Each name has 28 or 29 characters and takes three long-name entries plus a short one,
        // 128 bytes in all. Seventy of them need 8960 bytes of directory space.
        const std::string n = "Data Logs/entry with a long name " + std::to_string(i) + ".txt";
        ASSERT_EQ(put(n.c_str(), Bytes{}), FR_OK) << n;
    }
    // The 70 new files plus the 2024 directory.
    EXPECT_EQ(list("Data Logs").size(), 71u);
    for (int i = 0; i < 70; i++) {
        const std::string n = "Data Logs/ENTRY WITH A LONG NAME " + std::to_string(i) + ".TXT";
        ASSERT_EQ(f_unlink(n.c_str()), FR_OK) << n;
    }
    EXPECT_EQ(list("Data Logs"), std::vector<std::string>{"2024"});
}

TEST_P(FatOps, RenameFilesAndDirectories) {
    ASSERT_EQ(f_mkdir("src"), FR_OK);
    ASSERT_EQ(f_mkdir("src/inner"), FR_OK);
    ASSERT_EQ(f_mkdir("dst"), FR_OK);
    ASSERT_EQ(put("src/a.txt", pattern(3000, 1)), FR_OK);
    ASSERT_EQ(put("src/inner/deep.txt", pattern(10, 2)), FR_OK);
    // Taken once all the files and directories exist, so the renames that follow must leave this
    // count unchanged.
    const DWORD free0 = free_clusters();

    ASSERT_EQ(f_rename("src/a.txt", "src/A much longer name.txt"), FR_OK); // more slots
    EXPECT_EQ(list("src"), (std::vector<std::string>{"A much longer name.txt", "inner"}));
    ASSERT_EQ(f_rename("src/A much longer name.txt", "src/b.txt"), FR_OK); // in place
    // The new name matches the entry being renamed, which must not be mistaken for a name already
    // in use.
    ASSERT_EQ(f_rename("src/b.txt", "src/B.TXT"), FR_OK);                  // case only
    ASSERT_EQ(f_rename("src/B.TXT", "dst/moved.txt"), FR_OK);              // other dir
    EXPECT_EQ(list("src"), std::vector<std::string>{"inner"});
    Bytes b;
    ASSERT_EQ(get("dst/moved.txt", &b), FR_OK);
    // The content has come through four renames, which rewrite directory entries and not file
    // data.
    EXPECT_EQ(b, pattern(3000, 1));

    ASSERT_EQ(put("dst/other.txt", Bytes{1, 2}), FR_OK);
    EXPECT_EQ(f_rename("dst/other.txt", "dst/moved.txt"), FR_EXIST);
    EXPECT_EQ(f_rename("missing.txt", "x.txt"), FR_NO_FILE);
    EXPECT_EQ(f_rename("dst/other.txt", "nowhere/x.txt"), FR_NO_PATH);
    // Allowing this would detach the directory from the root, and its clusters could no longer be
    // reached by any path.
    EXPECT_EQ(f_rename("src", "src/inner/src"), FR_INVALID_NAME); // into itself

    ASSERT_EQ(f_rename("src/inner", "dst/Inner Moved"), FR_OK);
    ASSERT_EQ(f_chdir("dst/inner moved"), FR_OK);
    char cwd[64];
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst/Inner Moved");
    ASSERT_EQ(f_chdir(".."), FR_OK); // ".." of the moved directory points at its new parent
    ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst");
    ASSERT_EQ(get("inner moved/deep.txt", &b), FR_OK);
    EXPECT_EQ(b, pattern(10, 2));
    ASSERT_EQ(f_chdir("/"), FR_OK);
    EXPECT_EQ(free_clusters(), free0 - 1); // other.txt; every directory still fits
}

TEST_P(FatOps, TruncateUnlinkAndFreeSpaceStayConsistent) {
    const DWORD free0 = free_clusters();
    const UINT cb = cluster_bytes();
    ASSERT_EQ(put("t.bin", pattern(10 * cb, 5)), FR_OK);
    EXPECT_EQ(free_clusters(), free0 - 10);
    FIL f;
    ASSERT_EQ(f_open(&f, "t.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 3 * cb + 1), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 3 * cb + 1);
    ASSERT_EQ(f_close(&f), FR_OK);
    // 3 clusters + 1 byte still occupy four clusters, so the truncation returns six of the ten.
    EXPECT_EQ(free_clusters(), free0 - 4);
    Bytes b;
    ASSERT_EQ(get("t.bin", &b), FR_OK);
    const Bytes full = pattern(10 * cb, 5);
    EXPECT_EQ(b, Bytes(full.begin(), full.begin() + 3 * cb + 1));
    ASSERT_EQ(f_open(&f, "t.bin", FA_WRITE), FR_OK);
    // A newly opened file is positioned at 0, so this empties it completely and returns the
    // remaining four clusters, while the directory entry stays.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), free0);
    // Seeking past the end of a writable file extends it.
    ASSERT_EQ(f_open(&f, "t.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 2 * cb + 10), FR_OK);
    // 2 clusters + 10 bytes need three clusters. The bytes gained by seeking are undefined, so
    // only the size and the free count are checked.
    EXPECT_EQ(f_size(&f), 2 * cb + 10);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), free0 - 3);
    ASSERT_EQ(f_unlink("t.bin"), FR_OK);
    EXPECT_EQ(free_clusters(), free0);
    // The count survives a remount (FSInfo on FAT32, a scan otherwise).
    ASSERT_EQ(attach(image_), FR_OK);
    EXPECT_EQ(free_clusters(), free0);
    EXPECT_EQ(f_unlink("t.bin"), FR_NO_FILE);
}

TEST_P(FatOps, TimeStampsComeFromTheClockAndUtimeSetsThem) {
    // The clock value has the FAT date in its upper 16 bits and the time in its lower 16. The date
    // becomes 51 << 9 | 8 << 5 | 29 = 0x671D and the time 22 << 11 | 36 << 5 = 0xB480.
    const DWORD t = (51u << 25) | (8u << 21) | (29u << 16) | (22u << 11) | (36u << 5);
    imgdisk::set_time(t);
    ASSERT_EQ(put("stamp.txt", Bytes{1}), FR_OK);
    ASSERT_EQ(f_mkdir("stampdir"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("stamp.txt", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, 0x671D);
    EXPECT_EQ(fi.ftime, 0xB480);
    EXPECT_EQ(fi.fattrib, AM_ARC);
    ASSERT_EQ(f_stat("stampdir", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, 0x671D);
    // The clock now stands at date 0x5822 and time 0, unlike the values passed to f_utime, so a
    // stamp taken from the clock by mistake would show up.
    imgdisk::set_time((44u << 25) | (1u << 21) | (2u << 16));
    fi.fdate = 0x5021;
    fi.ftime = 0x1234;
    ASSERT_EQ(f_utime("stamp.txt", &fi), FR_OK);
    ASSERT_EQ(f_stat("STAMP.TXT", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, 0x5021);
    EXPECT_EQ(fi.ftime, 0x1234);
    EXPECT_EQ(f_utime("nothere.txt", &fi), FR_NO_FILE);
}

TEST_P(FatOps, ReaddirMarksTheEndWithAnEmptyName) {
    ASSERT_EQ(put("one.txt", Bytes{}), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, "/"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "one.txt");
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // Reaching the end is not an error, so a loop over a directory has to test the name as well as
    // the result.
    EXPECT_EQ(fi.fname[0], 0);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK); // stays at the end
    EXPECT_EQ(fi.fname[0], 0);
    ASSERT_EQ(f_rewinddir(&d), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "one.txt");
    EXPECT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    EXPECT_EQ(f_opendir(&d, "one.txt"), FR_NO_PATH);
}

// Runs every FatOps test once per row. The row name becomes the suffix, as in
// Types/FatOps.RenameFilesAndDirectories/fat12, so it must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Types, FatOps, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
