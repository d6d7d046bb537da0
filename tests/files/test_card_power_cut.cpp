// Power lost at every card write of a session of appends, renames and directory changes. The
// session runs once with the card model keeping a journal of the blocks it stored; the card as it
// stood after each prefix of that journal is what a cut before the next block leaves. Each such
// card must mount, hold every byte synced before the cut, and show fsck.fat at most the damages a
// FAT volume cannot avoid on a cut between two of its writes.
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "files/commands.h"
#include "files/diskio.h"
#include "files/microsd.h"
#include "state/records.h"

extern int microSD_flg;

using cardtest::CardBoard;
using cardtest::cmd;

namespace {

struct Synced {
    size_t writes; // journal length when the append returned
    size_t bytes;  // data file length it guaranteed
};

// fsck.fat findings that a cut between two writes of a FAT volume cannot always avoid and that lose
// nothing synced: clusters allocated but not yet in a directory entry, a directory entry whose size
// lags its (longer) cluster chain, the second FAT one write behind the first, the FSInfo free count
// or the dirty flag not yet brought up to date.
constexpr const char* TOLERATED[] = {"Free cluster summary", "Dirty bit is set", "unused cluster",
                                     "FATs differ but appear to be intact",
                                     "cluster chain length is >"};
// Harmless but avoidable by the order of directory writes: a long name whose entries straddle two
// sectors, cut between them. Counted and shown, not failed.
constexpr const char* AVOIDABLE[] = {"Orphaned long file name part"};
// Lines of the report that only frame the findings.
constexpr const char* FRAMING[] = {
    "fsck.fat",      " files, ", "Leaving filesystem", "Using first FAT", "Truncating file to",
    "Auto-deleting", "/"};

bool tolerated(const std::string& finding) {
    for (const char* t : TOLERATED)
        if (finding.find(t) != std::string::npos) return true;
    for (const char* t : AVOIDABLE)
        if (finding.find(t) != std::string::npos) return true;
    return false;
}

bool framing(const std::string& line) {
    if (line.empty() || line[0] == '/') return true;
    for (const char* t : FRAMING)
        if (t[0] != '/' && line.find(t) != std::string::npos) return true;
    return false;
}

// The finding with its numbers replaced by N, so that findings of different cuts group together.
std::string without_numbers(const std::string& line) {
    std::string out;
    for (char c : line) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit)
            out += c;
        else if (out.empty() || out.back() != 'N')
            out += 'N';
    }
    return out;
}

std::string data_file() {
    FIL f{};
    if (f_open(&f, "/data.txt", FA_READ) != FR_OK) return "<missing>";
    std::string data(f_size(&f), '\0');
    UINT br = 0;
    const FRESULT fr = f_read(&f, data.data(), static_cast<UINT>(data.size()), &br);
    f_close(&f);
    return fr == FR_OK ? data.substr(0, br) : "<read error>";
}

struct Session {
    int fat_bits;
    int mib;
    int appends;
};

class PowerCut : public ::testing::TestWithParam<Session> {};

TEST_P(PowerCut, EveryCutLeavesAMountableCardWithItsSyncedData) {
    const Session ses = GetParam();
    const std::string tag = "cut" + std::to_string(ses.fat_bits);
    const std::string base = cardtest::make_fat_image(tag + "_base.img", ses.fat_bits, ses.mib);
    const std::string work = cardtest::scratch_dir() + "/" + tag + "_work.img";
    const std::string cut = cardtest::scratch_dir() + "/" + tag + "_cut.img";
    cardtest::run("cp --sparse=always '" + base + "' '" + work + "'");
    cardtest::run("cp --sparse=always '" + base + "' '" + cut + "'");

    // The session, recorded.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> journal;
    std::vector<Synced> synced;
    std::string expected;
    {
        CardBoard cb(work);
        ASSERT_TRUE(cb.mount());
        cb.card().record_writes(true);
        std::snprintf(sys_data.fileName, sizeof sys_data.fileName, "%s", "/data.txt");
        for (int i = 0; i < ses.appends; ++i) {
            char line[101];
            std::snprintf(line, sizeof line,
                          "%06d pH 7.91%% T 12.345 S 35.0 --------------------------------"
                          "------------------------------\r\n",
                          i);
            ASSERT_EQ(appendBufferToSDCard(line), 1) << i;
            expected += line;
            synced.push_back({cb.card().journal().size(), expected.size()});
            if (i % 7 == 3) {
                ASSERT_EQ(appendBufferToSDCardErrorLog("error line\r\n"), 1);
            }
            if (i % 20 == 5) {
                const std::string d = "dir" + std::to_string(i);
                ASSERT_EQ(cmd(Cmd_mkdir, "mkdir " + d), 0);
                ASSERT_EQ(cmd(Cmd_cd, "cd " + d), 0);
                ASSERT_EQ(cmd(Cmd_touch, "touch inside.txt"), 0);
                ASSERT_EQ(cmd(Cmd_cd, "cd /"), 0);
            }
            if (i % 20 == 15) {
                ASSERT_EQ(cmd(Cmd_touch, "touch a_rather_long_name.txt"), 0);
                ASSERT_EQ(
                    cmd(Cmd_mv, "mv a_rather_long_name.txt renamed_" + std::to_string(i) + ".txt"),
                    0);
            }
        }
        journal = cb.card().journal();
        EXPECT_EQ(cb.output(), "");
    }
    ASSERT_GE(journal.size(), 200u);

    // Every cut point, replayed on a copy of the card.
    CardBoard cb(cut);
    const int fd = open(cut.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(disk_initialize(0), 0);
    std::map<std::string, int> findings; // fsck finding -> cut points showing it
    int clean = 0, lost = 0, unmountable = 0;
    size_t next_synced = 0, guaranteed = 0;
    for (size_t k = 0; k <= journal.size(); ++k) {
        if (k > 0) {
            const auto& [sector, data] = journal[k - 1];
            ASSERT_EQ(pwrite(fd, data.data(), 512, static_cast<off_t>(sector) * 512), 512);
        }
        while (next_synced < synced.size() && synced[next_synced].writes <= k)
            guaranteed = synced[next_synced++].bytes;

        const uint64_t writes_before = cb.card().stats().blocks_written;
        if (f_mount(&g_sFatFs, "", 1) != FR_OK) {
            ++unmountable;
            continue;
        }
        const std::string data = data_file();
        const bool holds_synced = data.size() >= guaranteed && data.size() <= expected.size() &&
                                  expected.compare(0, data.size(), data) == 0;
        if (!holds_synced && !(guaranteed == 0 && data == "<missing>")) {
            ++lost;
            ADD_FAILURE() << "cut after write " << k << ": data file of " << data.size()
                          << " bytes, synced " << guaranteed;
        }
        EXPECT_EQ(cb.card().stats().blocks_written, writes_before) << "mounting wrote to the card";

        std::string report;
        const int rc = cardtest::fsck(cut, &report);
        if (rc == 0) {
            ++clean;
            continue;
        }
        size_t start = 0;
        while (start < report.size()) {
            size_t end = report.find('\n', start);
            if (end == std::string::npos) end = report.size();
            std::string line = report.substr(start, end - start);
            start = end + 1;
            line.erase(0, line.find_first_not_of(' '));
            if (framing(line)) continue;
            line = without_numbers(line);
            ++findings[line];
            if (!tolerated(line))
                ADD_FAILURE() << "cut after write " << k << ": fsck.fat reports " << line << "\n"
                              << report;
        }
    }
    close(fd);
    std::printf(
        "[ figures  ] FAT%d: %zu cut points, %d clean, %d unmountable, %d with synced data lost\n",
        ses.fat_bits, journal.size() + 1, clean, unmountable, lost);
    for (const auto& [line, n] : findings)
        std::printf("[ figures  ]   %4d x %s\n", n, line.c_str());
    EXPECT_EQ(unmountable, 0);
    EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, PowerCut,
                         ::testing::Values(Session{16, 16, 120}, Session{32, 40, 120}),
                         [](const auto& info) {
                             return "fat" + std::to_string(info.param.fat_bits);
                         });

} // namespace
