// Cards shared with Debian's dosfstools and mtools, through the card model and the SD driver:
// volumes made and filled on the host are read, copied, renamed and appended to by the firmware; a
// card the firmware formatted and wrote passes fsck.fat and reads back byte for byte with mcopy.
#include <string>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "files/commands.h"
#include "files/microsd.h"
#include "state/records.h"

// Passes card images between host tools and the firmware and compares the bytes on both sides. The
// parameterized suites drive the file commands on a CardBoard in an inner block, which closes
// before fsck.fat and mcopy look at the image; the last test runs fsck first and mounts
// afterwards. Appends go to the file named in sys_data.fileName and need microSD_flg set, so both
// must be in place before appendBufferToSDCard is called.
extern int microSD_flg;

using cardtest::CardBoard;
using cardtest::cmd;

namespace {

// Codes run from 32 to 121, so the text holds no NUL or line end and can pass through c_str(). As
// 7 and 90 share no factor, it repeats only after 90 characters: seed 1 starts with codes 33, 40,
// 47 and wraps at i = 13, where 92 % 90 gives code 34.
std::string text_of(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(' ' + (seed + i * 7) % 90);
    return s;
}

struct HostVolume {
    int fat_bits;
    int mib;
};

class HostMadeCard : public ::testing::TestWithParam<HostVolume> {};

TEST_P(HostMadeCard, FirmwareReadsCopiesRenamesAndAppends) {
    const HostVolume v = GetParam();
    const std::string image =
        cardtest::make_fat_image("host" + std::to_string(v.fat_bits) + ".img", v.fat_bits, v.mib);
    const std::string dir = cardtest::scratch_dir();
    const std::string small = text_of(300, 1), big = text_of(70000, 2);
    cardtest::write_file(dir + "/small.txt", small);
    cardtest::write_file(dir + "/big.bin", big);
    ASSERT_EQ(cardtest::run("MTOOLS_SKIP_CHECK=1 mmd -i '" + image + "' '::/Deployment Logs' 2>&1"),
              0);
    ASSERT_EQ(
        cardtest::mcopy_in(image, dir + "/small.txt", "/Deployment Logs/Calibration notes.txt"), 0);
    ASSERT_EQ(cardtest::mcopy_in(image, dir + "/big.bin", "/BIG.BIN"), 0);

    {
        CardBoard cb(image);
        ASSERT_TRUE(cb.mount());
        cb.output();
        // The line is split into words, so cd gets only "Deployment", which matches no entry. The
        // name with its space is reached through f_chdir below.
        ASSERT_EQ(cmd(Cmd_cd, "cd Deployment"), FR_NO_PATH);
        cb.output();
        ASSERT_EQ(cmd(Cmd_ls, "ls"), 0);
        EXPECT_NE(cb.output().find("D---- "), std::string::npos);
        ASSERT_EQ(f_chdir("/Deployment Logs"), FR_OK);
        ASSERT_EQ(cmd(Cmd_ls, "ls"), 0);
        EXPECT_NE(cb.output().find("       300  Calibration notes.txt\r\n"), std::string::npos);
        ASSERT_EQ(f_chdir("/"), FR_OK);
        // The entry was stored as BIG.BIN; FAT name lookup ignores case.
        ASSERT_EQ(cmd(Cmd_cat, "cat big.bin"), 0);
        EXPECT_EQ(cb.output(), big);
        ASSERT_EQ(cmd(Cmd_cp, "cp big.bin copy_of_big_file.bin"), 0);
        ASSERT_EQ(cmd(Cmd_mv, "mv big.bin moved.bin"), 0);
        std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "moved.bin");
        ASSERT_EQ(appendBufferToSDCard("appended by the firmware\r\n"), 1);
        ASSERT_EQ(cmd(Cmd_mkdir, "mkdir made_by_firmware"), 0);
        // Nothing has been taken from the console since cat, so this shows that cp, mv, the append
        // and mkdir are all silent on success.
        EXPECT_EQ(cb.output(), "");
    }
    std::string report;
    EXPECT_EQ(cardtest::fsck(image, &report), 0) << report;
    std::string back;
    ASSERT_TRUE(cardtest::mcopy_out(image, "/copy_of_big_file.bin", &back));
    EXPECT_EQ(back, big);
    ASSERT_TRUE(cardtest::mcopy_out(image, "/moved.bin", &back));
    // 70000 bytes copied in plus 26 appended: the rename kept the contents and the append went to
    // the new name.
    EXPECT_EQ(back, big + "appended by the firmware\r\n");
    ASSERT_TRUE(cardtest::mcopy_out(image, "/Deployment Logs/Calibration notes.txt", &back));
    EXPECT_EQ(back, small);
    EXPECT_NE(cardtest::mcopy_out(image, "/BIG.BIN", &back), true);
}

INSTANTIATE_TEST_SUITE_P(Volumes, HostMadeCard,
                         ::testing::Values(HostVolume{16, 32}, HostVolume{32, 64},
                                           HostVolume{12, 2}),
                         [](const auto& info) {
                             return "fat" + std::to_string(info.param.fat_bits);
                         });

struct FormatCase {
    // Serves as image file name and as test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    int mib;
};

class FirmwareFormattedCard : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FirmwareFormattedCard, PassesFsckAndReadsBackWithMcopy) {
    const std::string image = cardtest::scratch_dir() + "/" + GetParam().name + ".img";
    // Without the rm, truncate would keep the bytes of an older image; a fresh file reads as
    // zeros, which is the blank card needed here.
    cardtest::run("rm -f '" + image + "'; truncate -s " + std::to_string(GetParam().mib) + "M '" +
                  image + "'");
    const std::string a = text_of(5000, 3), b = text_of(123, 4);
    {
        CardBoard cb(image);
        EXPECT_FALSE(cb.mount()); // blank card
        ASSERT_EQ(cmd(Cmd_format, "format"), 0);
        ASSERT_EQ(cmd(Cmd_mkdir, "mkdir Sensor_Data_2024"), 0);
        ASSERT_EQ(cmd(Cmd_cd, "cd Sensor_Data_2024"), 0);
        // No mount has succeeded on this board, so the flag is set by hand; with it at 0 the
        // append routine returns 0 and writes nothing.
        microSD_flg = 1;
        std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "ph_data.txt");
        // 50 appends of 100 bytes, whose pieces must join without a gap in the 5000 bytes read
        // back below.
        for (size_t i = 0; i < a.size(); i += 100)
            ASSERT_EQ(appendBufferToSDCard(a.substr(i, 100).c_str()), 1);
        ASSERT_EQ(cmd(Cmd_cd, "cd /"), 0);
        ASSERT_EQ(cmd(Cmd_touch, "touch notes.txt"), 0);
        ASSERT_EQ(appendBufferToSDCardErrorLog(b.c_str()), 1);
        EXPECT_EQ(cb.output(), "");
    }
    const std::string vol = cardtest::bare_volume(image);
    std::string report;
    EXPECT_EQ(cardtest::fsck(vol, &report), 0) << report;
    std::string back;
    ASSERT_TRUE(cardtest::mcopy_out(vol, "/Sensor_Data_2024/ph_data.txt", &back));
    EXPECT_EQ(back, a);
    ASSERT_TRUE(cardtest::mcopy_out(vol, "/error.log", &back));
    EXPECT_EQ(back, b);
    ASSERT_TRUE(cardtest::mcopy_out(vol, "/notes.txt", &back));
    EXPECT_EQ(back, "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirmwareFormattedCard,
                         ::testing::Values(FormatCase{"fmt_16m", 16}, FormatCase{"fmt_64m", 64},
                                           FormatCase{"fmt_600m", 600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NewCard, ComesPartitionedAndFormattedAndMounts) {
    const std::string image = cardtest::make_new_card("new.img", 64);
    std::string report;
    EXPECT_EQ(cardtest::fsck(cardtest::bare_volume(image), &report), 0) << report;
    CardBoard cb(image);
    ASSERT_TRUE(cb.mount());
    uint32_t total = 0, free_kb = 0;
    ASSERT_EQ(get_storage_stat(&total, &free_kb), FR_OK);
    EXPECT_GT(total, 55u * 1024);
    EXPECT_LE(total, 60u * 1024);
    // Less than 64 KiB may be in use on a card that holds no files yet.
    EXPECT_GT(free_kb, total - 64);
}

} // namespace
