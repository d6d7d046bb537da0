// Power loss: a session of appends (open, sync, seek to end, write, sync, close), renames and
// directory changes is cut at every block write in turn. After each cut the volume must mount,
// fsck.fat may report only what FAT cannot avoid, and nothing synced before the cut is lost.
#include "tests/fat/fat_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace fattest;

namespace {

constexpr int kSteps = 36;
constexpr size_t kStreamMax = 64 * 1024;

// A logical file: its content is always a prefix of its stream.
struct Stream {
    std::string path;
    Bytes data;
};

struct Record {
    uint64_t at; // blocks written when the operation completed
    int stream;  // index into streams, or -1 for the renamed file
    size_t len;
    std::string name;
};

const char* const kMoveNames[] = {
    "Moving file.txt",
    "Data Files/Moving file with a longer name now.txt",
    "Data Files/mv2.txt",
    "MOVED AGAIN WITH A LONG NAME.TXT",
    "m.txt",
};
constexpr size_t kMoveCount = sizeof kMoveNames / sizeof kMoveNames[0];

class Session {
public:
    Session() {
        streams_ = {{"log.txt", pattern(kStreamMax, 1)},
                    {"Data Files/Long Named Data File.csv", pattern(kStreamMax, 2)}};
        for (int d = 0; d < kSteps; d++) {
            streams_.push_back(
                {"Dir " + std::to_string(d) + "/inner.txt", pattern(kStreamMax, 3 + d)});
        }
    }

    // Base image contents (not part of the cut session).
    void prepare() {
        ASSERT_EQ(f_mkdir("Data Files"), FR_OK);
        ASSERT_EQ(put(kMoveNames[0], moving()), FR_OK);
    }

    // Runs until done or until the power is cut.
    void run(std::vector<Record>* log) {
        std::vector<size_t> len(streams_.size(), 0);
        size_t mv = 0;
        auto do_append = [&](int s, const std::string& path, size_t n) {
            const Bytes chunk(streams_[s].data.begin() + len[s],
                              streams_[s].data.begin() + len[s] + n);
            if (append(path.c_str(), chunk) == FR_OK) {
                len[s] += n;
                log->push_back({imgdisk::stats().blocks_written, s, len[s], {}});
            }
        };
        for (int step = 0; step < kSteps && !imgdisk::power_was_cut(); step++) {
            do_append(0, streams_[0].path, 100 + step * 37 % 200);
            do_append(1, streams_[1].path, 150);
            if (step % 4 == 1) {
                const size_t next = (mv + 1) % kMoveCount;
                if (f_rename(kMoveNames[mv], kMoveNames[next]) == FR_OK) {
                    mv = next;
                    log->push_back({imgdisk::stats().blocks_written, -1, 0, kMoveNames[mv]});
                }
            }
            if (step % 3 == 2) { // a new directory, worked in through relative paths
                const std::string dir = "Dir " + std::to_string(step);
                f_mkdir(dir.c_str());
                if (f_chdir(dir.c_str()) == FR_OK) {
                    do_append(2 + step, "inner.txt", 60);
                    do_append(0, "../log.txt", 100);
                    f_chdir("..");
                }
            }
        }
        f_chdir("/");
    }

    const Stream& stream(int s) const { return streams_[s]; }
    size_t stream_count() const { return streams_.size(); }
    Bytes moving() const { return pattern(1500, 99); }

private:
    std::vector<Stream> streams_;
};

// fsck.fat findings that a FAT volume cannot avoid after a cut, by the text fsck prints.
struct Allowed {
    const char* text;
    const char* meaning;
};
const Allowed kAllowed[] = {
    {"FATs differ", "cut between writing the first and the second FAT copy"},
    {"Free cluster summary uninitialized", "FSInfo free count set to unknown while it changes"},
    {"unused cluster", "clusters allocated but not yet in a directory entry (lost clusters)"},
    {"cluster chain length is >", "chain extended, directory entry size not yet updated"},
    {"share clusters", "move between directories: new entry written, old one not yet removed"},
};

struct Figures {
    int cuts = 0;
    int clean = 0;
    std::map<std::string, int> findings;
    std::vector<std::string> unexpected;
};

// Groups fsck's report into findings (a line plus its indented details) and sorts them.
void classify(const std::string& out, Figures* fig, uint64_t cut) {
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> found;
    while (std::getline(in, line)) {
        if (line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos ||
            line.empty() || line.find("Leaving filesystem unchanged") != std::string::npos) {
            continue;
        }
        const bool pair = !found.empty() && found.back().size() > 4 &&
                          found.back().compare(found.back().size() - 4, 4, " and") == 0;
        if ((line.rfind("  ", 0) == 0 || pair) && !found.empty()) {
            found.back() += " |" + line;
        } else {
            found.push_back(line);
        }
    }
    bool shared = false;
    for (const std::string& f : found) {
        const Allowed* hit = nullptr;
        for (const Allowed& a : kAllowed) {
            if (f.find(a.text) != std::string::npos) hit = &a;
        }
        // After two entries share a chain, fsck cuts the second and then sees its size too long.
        if (hit == nullptr && shared &&
            f.find("cluster chain length is 0 bytes") != std::string::npos) {
            continue;
        }
        if (hit == nullptr) {
            fig->unexpected.push_back("cut " + std::to_string(cut) + ": " + f);
            continue;
        }
        shared = shared || std::string(hit->text) == "share clusters";
        fig->findings[hit->text]++;
    }
    if (found.empty()) fig->clean++;
}

struct PowerKind {
    const char* name;
    uint64_t bytes;
    BYTE fmt;
};

class PowerLoss : public ::testing::TestWithParam<PowerKind> {};

TEST_P(PowerLoss, EveryCutPointMountsKeepsSyncedDataAndOnlyUnavoidableFindings) {
    SKIP_WITHOUT("fsck.fat");
    imgdisk::reset_faults();
    const std::string base = scratch(std::string("power-base-") + GetParam().name + ".img");
    const std::string work = scratch(std::string("power-") + GetParam().name + ".img");
    Session session;
    ASSERT_EQ(format(base, GetParam().bytes, GetParam().fmt | FM_SFD), FR_OK);
    ASSERT_NO_FATAL_FAILURE(session.prepare());
    imgdisk::close();

    // Reference run without a cut: the number of block writes and a clean result.
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(attach(work), FR_OK);
    imgdisk::set_cut_after(-1);
    std::vector<Record> ref;
    session.run(&ref);
    const uint64_t total = imgdisk::stats().blocks_written;
    std::string out;
    ASSERT_EQ(fsck(work, &out), 0) << out;
    ASSERT_GT(total, 200u);

    Figures fig;
    for (uint64_t cut = 0; cut < total; cut++) {
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(attach(work), FR_OK);
        imgdisk::set_cut_after(static_cast<int64_t>(cut));
        std::vector<Record> log;
        session.run(&log);
        imgdisk::set_cut_after(-1);
        // Power back: a fresh mount of what reached the card.
        ASSERT_EQ(attach(work), FR_OK) << "cut " << cut;
        std::vector<size_t> durable(session.stream_count(), 0);
        std::string mv_name = kMoveNames[0], mv_next;
        for (const Record& r : log) {
            if (r.at > cut) {
                if (r.stream < 0 && mv_next.empty()) mv_next = r.name;
                continue;
            }
            if (r.stream >= 0) durable[r.stream] = r.len;
            if (r.stream < 0) mv_name = r.name;
        }
        for (size_t s = 0; s < session.stream_count(); s++) {
            Bytes b;
            const FRESULT res = get(session.stream(s).path.c_str(), &b);
            if (durable[s] == 0 && (res == FR_NO_FILE || res == FR_NO_PATH)) continue;
            ASSERT_EQ(res, FR_OK) << "cut " << cut << " " << session.stream(s).path;
            ASSERT_GE(b.size(), durable[s]) << "cut " << cut << " " << session.stream(s).path;
            ASSERT_TRUE(std::equal(b.begin(), b.end(), session.stream(s).data.begin()))
                << "cut " << cut << " " << session.stream(s).path;
        }
        // The renamed file is under its last completed name or, mid-rename, under the next one.
        Bytes b;
        FRESULT res = get(mv_name.c_str(), &b);
        if (res == FR_NO_FILE && !mv_next.empty()) res = get(mv_next.c_str(), &b);
        ASSERT_EQ(res, FR_OK) << "cut " << cut << " " << mv_name;
        ASSERT_EQ(b, session.moving()) << "cut " << cut;
        imgdisk::close();
        fig.cuts++;
        fsck(work, &out);
        classify(out, &fig, cut);
    }
    std::ostringstream report;
    report << GetParam().name << ": " << fig.cuts << " cut points over " << total
           << " block writes, fsck clean after " << fig.clean;
    for (const auto& [text, n] : fig.findings) report << "; \"" << text << "\" " << n;
    std::cout << "[ FIGURES  ] " << report.str() << "\n";
    for (size_t i = 0; i < fig.unexpected.size() && i < 10; i++) ADD_FAILURE() << fig.unexpected[i];
    EXPECT_TRUE(fig.unexpected.empty()) << fig.unexpected.size() << " unexpected findings";
}

const PowerKind kPowerKinds[] = {
    {"fat12", 3ull << 20, FM_ANY},
    {"fat16", 16ull << 20, FM_ANY},
    {"fat32", 34ull << 20, FM_FAT32},
};

INSTANTIATE_TEST_SUITE_P(Types, PowerLoss, ::testing::ValuesIn(kPowerKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
