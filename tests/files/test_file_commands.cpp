// The console's file commands, the append routines, the error log and "gdata" on a simulated card,
// with their exact console texts.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "cmd/console.h"
#include "core/error_log.h"
#include "files/commands.h"
#include "files/microsd.h"
#include "platform/memmap.h"
#include "state/records.h"

// Calls the firmware's file routines directly on a simulated card and compares return codes, exact
// console text and file contents. FileCommands builds a new card and a mounted board for each
// test, and Appends and Gdata reuse that set-up; put_file and get_file go through FatFs itself, so
// the commands are checked against an independent path. Output collects until cb->output() takes
// it, so a comparison covers everything printed since the previous take. Tests also steer the
// firmware through its globals: microSD_flg, fileDbgFlg, sys_data and sys_samp.
extern int microSD_flg;

using cardtest::CardBoard;
using cardtest::cmd;

namespace {

// The first number is the Unix time of 2024-06-15 13:45:30 UTC, the second the seconds from
// 1900-01-01 06:00:00 to 1970. The sum, 3927426330, is too large for a signed 32-bit value but
// fits uint32_t, hence the LL arithmetic before the cast.
constexpr uint32_t SYSTIME_2024_06_15_134530 = static_cast<uint32_t>(1718459130LL + 2208967200LL);

// The letters a to w repeat every 23 characters. 23 divides neither 255 nor 512, so a block that
// is dropped or sent twice shifts the letters and shows up in a comparison.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 23);
    return s;
}

// Writes `data` to `path` through the file system.
void put_file(const char* path, const std::string& data) {
    FIL f{};
    // A failed ASSERT leaves only this function: the test is marked failed, but its body goes on
    // after the call.
    ASSERT_EQ(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
}

// An open that fails for whatever reason gives "<missing>", which keeps it apart from an empty
// file's "". The result is cut to the bytes really read.
std::string get_file(const char* path) {
    FIL f{};
    if (f_open(&f, path, FA_READ) != FR_OK) return "<missing>";
    std::string data(f_size(&f), '\0');
    UINT br = 0;
    f_read(&f, data.data(), static_cast<UINT>(data.size()), &br);
    f_close(&f);
    return data.substr(0, br);
}

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        image = cardtest::make_new_card("commands.img", 64);
        cb = std::make_unique<CardBoard>(image);
        // The clock is set before any file is written, as the directory stamps the tests expect
        // come from it.
        cb->set_rtc(SYSTIME_2024_06_15_134530);
        ASSERT_TRUE(cb->mount());
        // Drops what start-up and mounting printed, so that each test begins with an empty
        // console.
        cb->output();
    }
    std::string image;
    // Held by pointer because the board can be built only after SetUp has made the image.
    std::unique_ptr<CardBoard> cb;
};

TEST_F(FileCommands, LsListsTheCurrentDirectoryOrTheThirdWord) {
    put_file("a.txt", "12345");
    put_file("Long File Name.txt", pattern(1000));
    ASSERT_EQ(f_mkdir("sub"), FR_OK);
    put_file("sub/inner.txt", "x");
    const std::string stamp = "2024/06/15 13:45";

    // Both lines must list the current directory: the second word is taken for an option, and only
    // a third word, as in "ls -l sub" below, names a directory.
    for (const char* line : {"ls", "ls sub"}) {
        ASSERT_EQ(cmd(Cmd_ls, line), 0) << line;
        const std::string out = cb->output();
        EXPECT_NE(out.find("----A " + stamp + "         5  a.txt\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("----A " + stamp + "      1000  Long File Name.txt\r\n"),
                  std::string::npos);
        EXPECT_NE(out.find("D---- " + stamp + "         0  sub\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("inner.txt"), std::string::npos);
        EXPECT_NE(out.find("\r\n   2 File(s)\r\n   1 Dir(s)\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("K bytes free\r\n\r\n"), std::string::npos);
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(out.rfind("\r\n", 0), 0u); // starts with a line end
    }
    ASSERT_EQ(cmd(Cmd_ls, "ls -l sub"), 0);
    const std::string out = cb->output();
    EXPECT_NE(out.find("----A " + stamp + "         1  inner.txt\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   1 File(s)\r\n   0 Dir(s)"), std::string::npos);
    // Free space as the file system counts it.
    uint32_t total = 0, free_kb = 0;
    ASSERT_EQ(get_storage_stat(&total, &free_kb), FR_OK);
    EXPECT_NE(out.find(std::to_string(free_kb) + "K bytes free"), std::string::npos) << out;
    EXPECT_GT(total, 55u * 1024);

    // ls reports a missing directory by its return code alone, whereas cp, mv and cd also print a
    // message.
    EXPECT_EQ(cmd(Cmd_ls, "ls -l missing"), FR_NO_PATH);
    EXPECT_EQ(cb->output(), "");
}

TEST_F(FileCommands, KeyPressStopsTheListing) {
    for (int i = 0; i < 30; ++i) put_file(("f" + std::to_string(i) + ".txt").c_str(), "z");
    cb->type("q");
    // Taking the output lets simulated time run, so the key has arrived before ls starts, and its
    // echo is thrown away.
    cb->output();
    ASSERT_EQ(cmd(Cmd_ls, "ls"), 0);
    const std::string out = cb->output();
    // The key is noticed after one of the 30 entries, and the totals still follow, counting only
    // what was listed.
    EXPECT_NE(out.find("\r\n   1 File(s)\r\n   0 Dir(s)"), std::string::npos) << out;
    EXPECT_EQ(UARTRxBytesAvail(), 0); // the key went with the listing
}

TEST_F(FileCommands, CatTypesTheFileExactly) {
    // cat works in blocks of 255 characters, so the sizes lie just below, at and just above one
    // block, at exactly two blocks (510) and across many.
    for (size_t n : {0u, 1u, 254u, 255u, 256u, 510u, 3000u}) {
        std::string data = pattern(n);
        // The size check keeps index 5 inside the string for the 0 and 1 byte cases.
        if (n > 10) data[5] = '%'; // file text is never a format
        put_file("t.txt", data);
        ASSERT_EQ(cmd(Cmd_cat, "cat t.txt"), 0) << n;
        EXPECT_EQ(cb->output(), data) << n;
    }
    EXPECT_EQ(cmd(Cmd_cat, "cat"), CMD_MISSING_ARGS);
    EXPECT_EQ(cmd(Cmd_cat, "cat missing.txt"), FR_NO_FILE);
    EXPECT_EQ(cb->output(), "");
}

TEST_F(FileCommands, KeyPressStopsCatAfterABlock) {
    const std::string data = pattern(20000);
    put_file("big.txt", data);
    cb->type("x");
    cb->output(); // the echo of the key
    ASSERT_EQ(cmd(Cmd_cat, "cat big.txt"), 0);
    const std::string out = cb->output();
    // One full block goes out before the key is looked at, so 255 of the 20000 bytes appear.
    EXPECT_EQ(out, data.substr(0, 255));
    EXPECT_EQ(UARTRxBytesAvail(), 0);
}

TEST_F(FileCommands, TouchStampsAnExistingFileAndCreatesAMissingOne) {
    put_file("old.txt", "keep");
    ASSERT_EQ(cmd(Cmd_touch, "touch old.txt"), 0);
    ASSERT_EQ(cmd(Cmd_touch, "touch new.txt"), 0);
    ASSERT_EQ(cmd(Cmd_ls, "ls"), 0);
    const std::string out = cb->output();
    EXPECT_NE(out.find("----A 2031/08/29 22:36         4  old.txt\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("----A 2024/06/15 13:45         0  new.txt\r\n"), std::string::npos) << out;
    // Stamping must change the directory entry only, never the contents.
    EXPECT_EQ(get_file("old.txt"), "keep");
    EXPECT_EQ(cmd(Cmd_touch, "touch"), CMD_MISSING_ARGS);
    EXPECT_EQ(cmd(Cmd_touch, "touch nodir/x.txt"), CMD_MISSING_ARGS);
    // The bare "touch" added nothing to this output. For the bad path the FatFs error is visible
    // only in the text, as the return value is CMD_MISSING_ARGS in both cases.
    EXPECT_EQ(cb->output(), "Cmd_touch f_stat error: FR_NO_PATH\r\n");
}

TEST_F(FileCommands, CpReplacesAnExistingDestinationButNeverItsSource) {
    const std::string a = pattern(700);
    put_file("a.txt", a);
    // Longer than the 700 bytes copied over it, so a destination that was not cut to length would
    // show its old tail.
    put_file("b.txt", pattern(5000));
    ASSERT_EQ(cmd(Cmd_cp, "cp a.txt b.txt"), 0);
    EXPECT_EQ(get_file("b.txt"), a);
    ASSERT_EQ(cmd(Cmd_cp, "cp a.txt c.txt"), 0);
    EXPECT_EQ(get_file("c.txt"), a);
    EXPECT_EQ(cb->output(), "");

    // Three spellings of one file: the same name, another case, which FAT treats as equal, and a
    // path through the current directory. A plain comparison of the strings would catch only the
    // first.
    for (const char* same : {"cp a.txt a.txt", "cp a.txt A.TXT", "cp a.txt ./a.txt"}) {
        EXPECT_EQ(cmd(Cmd_cp, same), FR_DENIED) << same;
        EXPECT_EQ(cb->output(), "Cmd_cp f_open dst error: FR_DENIED\r\n");
        // Opening the destination for replacement would empty the source, so the contents are
        // checked as well as the refusal.
        EXPECT_EQ(get_file("a.txt"), a) << same;
    }
    EXPECT_EQ(cmd(Cmd_cp, "cp a.txt"), CMD_MISSING_ARGS);
    EXPECT_EQ(cmd(Cmd_cp, "cp none.txt d.txt"), FR_NO_FILE);
    EXPECT_EQ(cb->output(), "Cmd_cp f_open src error: FR_NO_FILE\r\n");
    EXPECT_EQ(cmd(Cmd_cp, "cp a.txt nodir/d.txt"), FR_NO_PATH);
    EXPECT_EQ(cb->output(), "Cmd_cp f_open dst error: FR_NO_PATH\r\n");
}

TEST_F(FileCommands, MvRmMkdirCdPwdReportTheirFailures) {
    put_file("a.txt", "a");
    struct Step {
        int (*fn)(int, char*[]);
        const char* line;
        int result;
        const char* output;
    };
    // The steps share one card and run in order, each relying on those before it: the second mkdir
    // fails because the first succeeded, and "rm logs" works only once b.txt is deleted and "cd
    // .." has left the directory. A step inserted or moved changes the results expected after it.
    const Step steps[] = {
        {Cmd_mkdir, "mkdir logs", 0, ""},
        {Cmd_mkdir, "mkdir logs", FR_EXIST, "Cmd_mkdir f_mkdir error: FR_EXIST\r\n"},
        {Cmd_mv, "mv a.txt logs/b.txt", 0, ""},
        {Cmd_mv, "mv a.txt c.txt", FR_NO_FILE, "Cmd_mv f_rename error: FR_NO_FILE\r\n"},
        {Cmd_pwd, "pwd", 0, "/\r\n"},
        {Cmd_cd, "cd logs", 0, ""},
        {Cmd_pwd, "pwd", 0, "/logs\r\n"},
        {Cmd_rm, "rm b.txt", 0, ""},
        {Cmd_rm, "rm b.txt", FR_NO_FILE, "Cmd_rm f_unlink error: FR_NO_FILE\r\n"},
        {Cmd_cd, "cd ..", 0, ""},
        {Cmd_cd, "cd nowhere", FR_NO_PATH, "Cmd_cd f_chdir error: FR_NO_PATH\r\n"},
        {Cmd_rm, "rm logs", 0, ""},
        {Cmd_mv, "mv x", CMD_MISSING_ARGS, ""},
        {Cmd_rm, "rm", CMD_MISSING_ARGS, ""},
        {Cmd_mkdir, "mkdir", CMD_MISSING_ARGS, ""},
        {Cmd_cd, "cd", CMD_MISSING_ARGS, ""},
        {Cmd_chkdsk, "chkdsk", CMD_MISSING_ARGS,
         "Cmd_chkdsk not implemented - FatFS does not have a chkdsk\r\n"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(cmd(s.fn, s.line), s.result) << s.line;
        EXPECT_EQ(cb->output(), s.output) << s.line;
    }
}

TEST_F(FileCommands, CdKeepsThePromptDirectoryWithinItsBuffer) {
    std::string path;
    for (int i = 0; i < 5; ++i) {
        // Each name has 28 characters, so five levels with four slashes make a path of 144.
        path += (i ? "/" : "") + std::string("directory_with_a_long_name_") + std::to_string(i);
        ASSERT_EQ(f_mkdir(path.c_str()), FR_OK) << path;
    }
    // Guards the test itself: if dirName grew to hold the whole path, the checks below would prove
    // nothing.
    ASSERT_GT(path.size(), sizeof dirName);
    ASSERT_EQ(cmd(Cmd_cd, "cd " + path), 0);
    // The directory change succeeds although its text does not fit; what is kept must still end
    // with its NUL inside the buffer.
    EXPECT_LT(std::strlen(dirName), sizeof dirName);
    // The leading slash is needed because the current directory is now five levels down.
    ASSERT_EQ(cmd(Cmd_cd, "cd /directory_with_a_long_name_0"), 0);
    EXPECT_STREQ(dirName, "/directory_with_a_long_name_0");
}

TEST_F(FileCommands, FormatAcceptsOnlyTheCardDrive) {
    put_file("keep.txt", "k");
    EXPECT_EQ(cmd(Cmd_format, "format 1:"), CMD_MISSING_ARGS);
    EXPECT_EQ(cb->output(), "Cmd_format unknown drive: 1:\r\n");
    EXPECT_EQ(cmd(Cmd_format, "format 0:abc"), CMD_MISSING_ARGS);
    EXPECT_EQ(cb->output(), "");
    // Neither refused drive name may have touched the volume.
    EXPECT_EQ(get_file("keep.txt"), "k");

    ASSERT_EQ(cmd(Cmd_format, "format"), 0);
    EXPECT_EQ(get_file("keep.txt"), "<missing>");
    // The new volume takes files at once, with no mount by the test in between.
    put_file("after.txt", "new volume");
    EXPECT_EQ(get_file("after.txt"), "new volume");
}

TEST(CardMount, AbsentCardDoesNotMount) {
    CardBoard cb(cardtest::make_new_card("absent.img", 64));
    cb.card().set_absent(true);
    EXPECT_TRUE(cb.board().gpio().level(GPIO_PORTL_BASE, GPIO_PIN_5)); // card detect: no card
    EXPECT_FALSE(cb.mount());
    // Without a mounted card an append returns 0 instead of failing inside the file system.
    EXPECT_EQ(appendBufferToSDCard("x"), 0);
}

TEST(CardMount, BlankCardDoesNotMount) {
    const std::string image = cardtest::scratch_dir() + "/blank.img";
    cardtest::run("rm -f '" + image + "'; truncate -s 16M '" + image + "'");
    CardBoard cb(image);
    EXPECT_FALSE(cb.board().gpio().level(GPIO_PORTL_BASE, GPIO_PIN_5)); // a card is in
    EXPECT_FALSE(cb.mount());
    // The detect pin tells only that a card is present; the missing volume comes to light when
    // FatFs looks for it.
    EXPECT_EQ(cmd(Cmd_ls, "ls"), FR_NO_FILESYSTEM);
}

// Adds nothing to the set-up; GoogleTest takes the suite name from the class, so these tests are
// grouped under their own.
class Appends : public FileCommands {};

TEST_F(Appends, AppendToTheDataFileAndTheErrorLog) {
    std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "data.txt");
    std::string expect;
    for (int i = 0; i < 20; ++i) {
        // The percent sign would be altered if the text were ever used as a format.
        const std::string line = "line " + std::to_string(i) + " 100%\r\n";
        ASSERT_EQ(appendBufferToSDCard(line.c_str()), 1);
        expect += line;
    }
    EXPECT_EQ(get_file("data.txt"), expect);
    ASSERT_EQ(appendBufferToSDCardErrorLog("oops\r\n"), 1);
    ASSERT_EQ(appendBufferToSDCardErrorLog("again\r\n"), 1);
    EXPECT_EQ(get_file("error.log"), "oops\r\nagain\r\n");
    EXPECT_EQ(cb->output(), "");

    microSD_flg = 0;
    EXPECT_EQ(appendBufferToSDCard("skipped"), 0);
    EXPECT_EQ(get_file("data.txt"), expect);
}

TEST_F(Appends, FailedWritesAreReportedOnlyInDebug) {
    std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "data.txt");
    ASSERT_EQ(appendBufferToSDCard("first\r\n"), 1);
    cb->card().faults.reject_writes = true;
    EXPECT_EQ(appendBufferToSDCard("second\r\n"), 0);
    EXPECT_EQ(cb->output(), "");
    fileDbgFlg = 1;
    EXPECT_EQ(appendBufferToSDCard("third\r\n"), 0);
    // Only the beginning is compared, which leaves open which FatFs call reports the rejected
    // write.
    EXPECT_EQ(cb->output().rfind("appendBufferToSDCard f_", 0), 0u);
    fileDbgFlg = 0;
    cb->card().faults.reject_writes = false;
}

TEST_F(Appends, ErrorStoreStampsEachMessage) {
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    error_store("first problem");
    error_store("second problem");
    // error_store puts the line end and stamp before each message and nothing after it, so the
    // file does not end in a line end. Both stamps read :30, which holds only while the simulated
    // clock stays within the second set in SetUp.
    EXPECT_EQ(get_file("Error.txt"),
              "\r\n2024/06/15 13:45:30 first problem\r\n2024/06/15 13:45:30 second problem");
    EXPECT_EQ(cb->output(), "");

    microSD_flg = 0; // no card at boot: nothing, silently
    error_store("lost");
    EXPECT_EQ(cb->output(), "");
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0; // logging switched off: said so
    error_store("lost");
    EXPECT_EQ(cb->output(), "error_stor() not supported with microSD_flg=0 disabled\r\n");
    microSD_flg = 1;
    EXPECT_EQ(get_file("Error.txt").find("lost"), std::string::npos);
}

TEST_F(Appends, OpenAppendPositionsAtTheEnd) {
    put_file("log.txt", "abc");
    FIL f{};
    ASSERT_EQ(open_append(&f, "log.txt"), FR_OK);
    EXPECT_EQ(f_tell(&f), 3u);
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, "def", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(get_file("log.txt"), "abcdef");
    EXPECT_EQ(open_append(&f, "nodir/log.txt"), FR_NO_PATH);
}

class Gdata : public FileCommands {
protected:
    void SetUp() override {
        // Must come first: building the board returns the firmware's globals to their reset
        // values, which would wipe the file name and position set below.
        FileCommands::SetUp();
        std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "data.txt");
        // Byte offset in the data file where the next get_data starts; 0 means nothing has been
        // fetched.
        sys_samp.next_gdata_fptr = 0;
    }
};

// Numbering starts at `from`, so that lines(40, 3), samples 40 to 42, continues lines(0, 40)
// without a break. The last column is seven times the number: 280, 287, 294.
std::string lines(int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i)
        s += "sample " + std::to_string(i) + "\t7.9%\t12.3456\t" + std::to_string(i * 7) + "\r\n";
    return s;
}

TEST_F(Gdata, SendsWhatWasNotFetchedYet) {
    const std::string first = lines(0, 40);
    put_file("data.txt", first);
    get_data();
    EXPECT_EQ(cb->output(), first);
    EXPECT_EQ(sys_samp.next_gdata_fptr, first.size());

    get_data(); // nothing new
    EXPECT_EQ(cb->output(), "");
    const std::string more = lines(40, 3);
    ASSERT_EQ(appendBufferToSDCard(more.c_str()), 1);
    get_data();
    EXPECT_EQ(cb->output(), more);
    EXPECT_EQ(sys_samp.next_gdata_fptr, first.size() + more.size());
}

TEST_F(Gdata, KeyPressEndsAtALineEndAndTheNextCallResumesThere) {
    const std::string data = lines(0, 200);
    put_file("data.txt", data);
    cb->type("s");
    cb->output();
    get_data();
    const std::string part = cb->output();
    ASSERT_LT(part.size(), data.size());
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(part.back(), '\n');
    EXPECT_EQ(data.substr(0, part.size()), part);
    // The position moves by exactly the bytes sent, not to the end of the file, so the next call
    // can pick up the rest.
    EXPECT_EQ(sys_samp.next_gdata_fptr, part.size());
    // A key still waiting in the receive buffer could stop the second call as well.
    UARTFlushRx();
    get_data();
    // The two parts must join to the whole file, with no line lost or sent twice.
    EXPECT_EQ(part + cb->output(), data);
}

TEST_F(Gdata, FailedOpenLeavesThePositionAlone) {
    sys_samp.next_gdata_fptr = 1234;
    // FAT long names cannot contain '|', so the open fails whatever is on the card.
    std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "bad|name.txt");
    get_data();
    EXPECT_EQ(cb->output(), "Error.txt f_open error: FR_INVALID_NAME\r\n");
    // Had the position been reset, a later fetch would send data again from the start.
    EXPECT_EQ(sys_samp.next_gdata_fptr, 1234u);
}

} // namespace
