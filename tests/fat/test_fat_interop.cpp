// Interoperability with dosfstools and mtools: volumes they made are read and written here,
// and volumes made and written here pass fsck.fat and read back through mtools.
#include "tests/fat/fat_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

using namespace fattest;

namespace {

// Files placed by mtools: path on the volume -> content.
std::map<std::string, Bytes> tool_files() {
    // Sizes run from 1 byte to 70000, with 512 ending exactly on a sector boundary. The seeds
    // differ, so content that ended up under the wrong name would not match.
    return {
        {"/short.txt", pattern(300, 1)},
        {"/UPPER.TXT", pattern(512, 2)},
        {"/A long name with spaces.txt", pattern(5000, 3)},
        {"/Sub Directory/Nested Long File Name.dat", pattern(70000, 4)},
        {"/Sub Directory/Deeper Level/x.bin", pattern(1, 5)},
        {"/Sub Directory/Deeper Level/Another file with a rather long name.log", pattern(1234, 6)},
    };
}

// Copies one file from the volume out through mtools.
Bytes mtools_get(const std::string& image, const std::string& path) {
    const std::string out = scratch("mcopy-out.bin");
    // Removing the previous output means a failed mcopy yields empty data rather than the last
    // file copied.
    std::remove(out.c_str());
    EXPECT_EQ(sh("mcopy -n -i " + image + " '::" + path + "' " + out), 0) << path;
    return host_read(out);
}

void mtools_put(const std::string& image, const std::string& path, const Bytes& data) {
    const std::string in = scratch("mcopy-in.bin");
    host_write(in, data);
    const auto slash = path.rfind('/');
    // Makes the immediate parent only; deeper trees need mkdir_p() first. A file in the root has
    // its slash at position 0 and skips this. The result is ignored because the directory may
    // already exist.
    if (slash > 0) sh("mmd -D s -i " + image + " '::" + path.substr(0, slash) + "'");
    ASSERT_EQ(sh("mcopy -i " + image + " " + in + " '::" + path + "'"), 0) << path;
}

void mkdir_p(const std::string& image, const std::string& dir) {
    std::string part;
    // Starts at 1 to pass the leading slash, then makes the prefix ending at each later slash and
    // at the end. "/Sub Directory/Deeper Level" gives "/Sub Directory" first and then the full
    // path, so parents exist before their children. An empty string, as for files in the root,
    // makes nothing.
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            sh("mmd -D s -i " + image + " '::" + dir.substr(0, i) + "' 2>/dev/null");
        }
    }
}

struct ToolImage {
    const char* name;
    const char* mkfs_args; // after the image path comes the size in KiB
    unsigned kib;
    BYTE type;
};

// The FAT type follows from the number of clusters, so the size has to suit it. 66000 KiB is
// 132000 sectors, which with one-sector clusters is well above the 65525 clusters FAT32 needs.
const ToolImage kToolImages[] = {
    {"fat12", "-F 12", 2048, FS_FAT12},
    {"fat16", "-F 16", 32768, FS_FAT16},
    {"fat32", "-F 32", 66000, FS_FAT32},
};

class ToolMadeVolume : public ::testing::TestWithParam<ToolImage> {
protected:
    void SetUp() override {
        SKIP_WITHOUT("mkfs.fat");
        SKIP_WITHOUT("mcopy");
        imgdisk::reset_faults();
        image_ = scratch(std::string("tool-") + GetParam().name + ".img");
        // mkfs.fat -C creates the image itself and refuses one that already exists.
        std::remove(image_.c_str());
        std::string out;
        ASSERT_EQ(sh(std::string("mkfs.fat -C --invariant ") + GetParam().mkfs_args + " " + image_ +
                         " " + std::to_string(GetParam().kib),
                     &out),
                  0)
            << out;
        files_ = tool_files();
        for (const auto& [path, data] : files_) {
            mkdir_p(image_, path.substr(0, path.rfind('/')));
            mtools_put(image_, path, data);
        }
        // Attaching comes after the mtools writes, so the driver holds no sectors that those
        // writes would have made stale.
        ASSERT_EQ(attach(image_), FR_OK);
        ASSERT_EQ(volume().fs_type, GetParam().type);
    }
    std::string image_;
    std::map<std::string, Bytes> files_;
};

TEST_P(ToolMadeVolume, ListsAndReadsWhatMtoolsWrote) {
    // list() sorts by byte value, which puts "UPPER.TXT" before "short.txt".
    EXPECT_EQ(list("/"), (std::vector<std::string>{"A long name with spaces.txt", "Sub Directory",
                                                   "UPPER.TXT", "short.txt"}));
    // The lower-case path must find "Sub Directory", as lookups ignore case.
    EXPECT_EQ(list("/sub directory"),
              (std::vector<std::string>{"Deeper Level", "Nested Long File Name.dat"}));
    for (const auto& [path, data] : files_) {
        Bytes b;
        ASSERT_EQ(get(path.c_str(), &b), FR_OK) << path;
        EXPECT_EQ(b, data) << path;
        FILINFO fi;
        ASSERT_EQ(f_stat(path.c_str(), &fi), FR_OK);
        EXPECT_EQ(fi.fsize, data.size());
    }
}

TEST_P(ToolMadeVolume, CopiesRenamesAndAppendsThatToolsReadBack) {
    SKIP_WITHOUT("fsck.fat");
    // Copy (as the firmware's cp does: 256-byte blocks), rename, append, new directory.
    FIL src, dst;
    ASSERT_EQ(f_open(&src, "/Sub Directory/Nested Long File Name.dat", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&dst, "/Copy of the nested file.dat", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    uint8_t buf[256];
    UINT br = 0, bw = 0;
    // 70000 bytes are 273 blocks of 256 and one of 112, and that short read ends the loop. An
    // exact multiple would end with a read of 0 bytes.
    do {
        ASSERT_EQ(f_read(&src, buf, sizeof buf, &br), FR_OK);
        ASSERT_EQ(f_write(&dst, buf, br, &bw), FR_OK);
    } while (br == sizeof buf);
    ASSERT_EQ(f_close(&src), FR_OK);
    ASSERT_EQ(f_close(&dst), FR_OK);
    ASSERT_EQ(f_rename("/A long name with spaces.txt", "/Sub Directory/Renamed and moved.txt"),
              FR_OK);
    ASSERT_EQ(f_rename("/short.txt", "/short-renamed.txt"), FR_OK);
    const Bytes extra = pattern(777, 9);
    // UPPER.TXT fills its 512 bytes exactly, so the new data begins on a sector boundary; x.bin
    // below grows from 1 byte and begins inside a sector.
    ASSERT_EQ(append("/UPPER.TXT", extra), FR_OK);
    ASSERT_EQ(append("/sub directory/deeper level/x.bin", extra), FR_OK);
    ASSERT_EQ(f_mkdir("/New Directory From Firmware"), FR_OK);
    ASSERT_EQ(put("/New Directory From Firmware/log.csv", pattern(4096, 10)), FR_OK);

    // The expected tree is a copy, so files_ keeps the original content for the moved and copied
    // entries.
    std::map<std::string, Bytes> expect = files_;
    expect["/Copy of the nested file.dat"] = files_["/Sub Directory/Nested Long File Name.dat"];
    expect["/Sub Directory/Renamed and moved.txt"] = files_["/A long name with spaces.txt"];
    expect.erase("/A long name with spaces.txt");
    expect["/short-renamed.txt"] = files_["/short.txt"];
    expect.erase("/short.txt");
    expect["/UPPER.TXT"].insert(expect["/UPPER.TXT"].end(), extra.begin(), extra.end());
    // The reference edits the entry inside the map, and adding another key afterwards does not
    // invalidate it.
    auto& x = expect["/Sub Directory/Deeper Level/x.bin"];
    x.insert(x.end(), extra.begin(), extra.end());
    expect["/New Directory From Firmware/log.csv"] = pattern(4096, 10);

    std::string out;
    // The tools read the image file while the test disk still has it open. That works because the
    // files were closed, which writes out their data and directory entries.
    EXPECT_EQ(fsck(image_, &out), 0) << out;
    for (const auto& [path, data] : expect) EXPECT_EQ(mtools_get(image_, path), data) << path;
    ASSERT_EQ(sh("mdir -/ -b -i " + image_ + " ::/", &out), 0);
    // The recursive listing must no longer show the old name, as a rename that left its old entry
    // behind would.
    EXPECT_EQ(out.find("A long name with spaces.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("::/New Directory From Firmware/log.csv"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolMadeVolume, ::testing::ValuesIn(kToolImages),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST that shares just the suite name: the fixture's SetUp does not run here, so the
// skips and the fault reset are repeated.
TEST(ToolMadeVolume, VolumeBehindAnMbrPartitionIsFound) {
    SKIP_WITHOUT("mkfs.fat");
    SKIP_WITHOUT("mcopy");
    imgdisk::reset_faults();
    const std::string image = scratch("tool-mbr.img");
    make_image(image, 40ull << 20);
    // One partition at sector 2048 of type 0x06, then mkfs.fat into it.
    Bytes mbr(512, 0);
    // One MiB is 2048 sectors, so 40 MiB is 81920, and taking off the 2048 before the partition
    // leaves 79872.
    const uint32_t start = 2048, size = (40u << 11) - 2048;
    // The first partition entry is at byte 446, with its type at +4, first sector at +8 and sector
    // count at +12. The other three entries stay zero and so count as unused.
    mbr[446 + 4] = 0x06;
    std::memcpy(&mbr[446 + 8], &start, 4);
    std::memcpy(&mbr[446 + 12], &size, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    FILE* f = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(mbr.data(), 1, mbr.size(), f);
    std::fclose(f);
    std::string out;
    // The offset is given in sectors but the size in KiB, hence 79872 / 2 = 39936.
    ASSERT_EQ(
        sh("mkfs.fat -F 16 --invariant --offset 2048 " + image + " " + std::to_string(size / 2),
           &out),
        0)
        << out;
    // mtools takes a byte offset after "@@": 2048 * 512 = 1048576.
    const std::string target = image + "@@" + std::to_string(start * 512ull);
    mtools_put(target, "/Inside the partition.txt", pattern(2000, 1));
    ASSERT_EQ(attach(image), FR_OK);
    EXPECT_EQ(volume().volbase, start);
    Bytes b;
    ASSERT_EQ(get("Inside the partition.txt", &b), FR_OK);
    EXPECT_EQ(b, pattern(2000, 1));
    ASSERT_EQ(put("written here.txt", pattern(900, 2)), FR_OK);
    EXPECT_EQ(mtools_get(target, "/written here.txt"), pattern(900, 2));
}

// Formatting: type and cluster size by volume size, as PC formatters choose them.
struct FormatCase {
    uint64_t mib;
    BYTE fmt;
    BYTE type;
    UINT cluster_bytes;
};

// Cluster sizes keep the count within the range of the type. 1500 MiB in clusters of 32768 bytes
// is 48000 clusters, few enough for FAT16, while 40 MiB in clusters of 512 bytes is 81920, enough
// for FAT32.
const FormatCase kFormats[] = {
    {2, FM_ANY, FS_FAT12, 512},      {4, FM_ANY, FS_FAT12, 1024},     {8, FM_ANY, FS_FAT12, 2048},
    {16, FM_ANY, FS_FAT16, 2048},    {100, FM_ANY, FS_FAT16, 2048},   {200, FM_ANY, FS_FAT16, 4096},
    {400, FM_ANY, FS_FAT16, 8192},   {600, FM_ANY, FS_FAT32, 4096},   {40, FM_FAT32, FS_FAT32, 512},
    {300, FM_FAT32, FS_FAT32, 4096}, {1500, FM_FAT, FS_FAT16, 32768},
};

class FormatBySize : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatBySize, ChoosesTypeAndClusterAndPassesTheTools) {
    const FormatCase& c = GetParam();
    imgdisk::reset_faults();
    const std::string image = scratch("fmt.img");
    const std::string vol = scratch("fmt-vol.img");
    ASSERT_EQ(format(image, c.mib << 20, c.fmt), FR_OK);
    EXPECT_EQ(volume().fs_type, c.type);
    EXPECT_EQ(volume().csize * FF_SS, c.cluster_bytes);
    EXPECT_EQ(volume().n_fats, 2);
    EXPECT_EQ(volume().volbase, c.mib >= 32 ? 2048u : 63u); // behind an MBR partition
    // The data start is counted from the start of the disk and so includes the partition offset.
    EXPECT_EQ((volume().database) % volume().csize, 0u);    // clusters aligned on the disk
    ASSERT_EQ(f_mkdir("Logs"), FR_OK);
    ASSERT_EQ(put("Logs/First data file.csv", pattern(10000, 1)), FR_OK);
    ASSERT_EQ(put("CONFIG.TXT", pattern(100, 2)), FR_OK);
    // Taken after the last write, so it can be compared with the tool's count of used clusters
    // further down.
    DWORD nfree = free_clusters();
    if (!have_tool("fsck.fat") || !have_tool("mcopy")) GTEST_SKIP() << "dosfstools/mtools absent";
    // The tools see the partition's contents.
    std::string out;
    // fsck.fat gets the partition as a file of its own. With skip_bytes the skip is in bytes
    // despite the 1 MiB blocks, which a start at 63 * 512 = 32256 needs. Blocks of zeros are left
    // as holes in the copy.
    ASSERT_EQ(sh("dd if=" + image + " of=" + vol + " bs=1M iflag=skip_bytes conv=sparse skip=" +
                 std::to_string(volume().volbase * 512ull) + " status=none"),
              0);
    EXPECT_EQ(fsck(vol, &out), 0) << out;
    const std::string target = image + "@@" + std::to_string(volume().volbase * 512ull);
    EXPECT_EQ(mtools_get(target, "/Logs/First data file.csv"), pattern(10000, 1));
    EXPECT_EQ(mtools_get(target, "/CONFIG.TXT"), pattern(100, 2));
    ASSERT_EQ(sh("minfo -i " + target + " ::", &out), 0);
    EXPECT_NE(out.find("cluster size: " + std::to_string(volume().csize) + " sectors"),
              std::string::npos)
        << out;
    // The free count our layer keeps agrees with what fsck counts.
    ASSERT_EQ(sh("fsck.fat -n -v " + vol + " | tail -1", &out), 0);
    // FAT entries 0 and 1 are reserved and stand for no cluster, so 4000 entries would mean 3998
    // clusters.
    const DWORD total = volume().n_fatent - 2;
    EXPECT_NE(out.find("/" + std::to_string(total) + " clusters"), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(total - nfree) + "/"), std::string::npos) << out;
}

// Test names are built from size and format, a pair that must stay unique within the table.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatBySize, ::testing::ValuesIn(kFormats), [](const auto& info) {
    return std::to_string(info.param.mib) + "MiB_fmt" + std::to_string(info.param.fmt);
});

TEST(FormatBySize, WithoutPartitionTheVolumeStartsAtSectorZero) {
    SKIP_WITHOUT("fsck.fat");
    imgdisk::reset_faults();
    const std::string image = scratch("sfd.img");
    // With no partition table the volume fills the image from its first sector, so fsck.fat and
    // mtools take the file directly, without an offset.
    ASSERT_EQ(format(image, 64ull << 20, FM_ANY | FM_SFD), FR_OK);
    EXPECT_EQ(volume().volbase, 0u);
    ASSERT_EQ(put("a.txt", pattern(10, 1)), FR_OK);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    EXPECT_EQ(mtools_get(image, "/a.txt"), pattern(10, 1));
}

} // namespace
