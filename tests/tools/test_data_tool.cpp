// The README's data example, run as it stands: a simulated day captured from the console and
// fetched from the card, each turned into a CSV and a plot by tools/velso_data.py; every CSV row is
// checked against the sample line it came from.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/readme_example.h"

namespace {

namespace fs = std::filesystem;

using readme::read_file;

// Carriage returns are dropped wherever they stand, so CRLF text gives clean lines. Text that ends
// in '\n' gives no empty last line, but with another separator the last field is kept even when
// empty: "1,2026-12-16T10:01:01Z," split at ',' gives three fields, the third "".
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty() || sep != '\n') out.push_back(cur);
    return out;
}

std::string trim(const std::string& s) {
    // Both searches give npos for an empty or all-blank string, so testing the first covers both
    // and substr is not called with npos.
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The length test comes first and keeps the index in range; a string too short for the n
// characters is simply false. For "#0000001", digits(l, 1, 7) looks at indexes 1 to 7.
bool digits(const std::string& s, size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Sample lines of a console log: '#' and seven digits, then the columns.
std::vector<std::string> sample_lines(const std::string& text) {
    std::vector<std::string> out;
    // Size above 8 makes l[8] readable. Column headings start with a space and epoch lines with a
    // digit, so neither counts as a sample line.
    for (const std::string& l : split(text, '\n'))
        if (l.size() > 8 && l[0] == '#' && digits(l, 1, 7) && l[8] == '\t') out.push_back(l);
    return out;
}

// "MM/DD/YYYY HH:MM:SS" as ISO 8601 ("YYYY-MM-DDTHH:MM:SS"); "" when it is not such a time.
std::string iso(const std::string& t) {
    // The size is tested first, which makes the fixed indexes below valid.
    if (t.size() != 19 || !digits(t, 0, 2) || t[2] != '/' || !digits(t, 3, 2) || t[5] != '/' ||
        !digits(t, 6, 4) || t[10] != ' ')
        return "";
    // Year, month and day are put in order and the clock is copied as it stands: "12/16/2026
    // 10:00:03" gives "2026-12-16T10:00:03".
    return t.substr(6, 4) + "-" + t.substr(0, 2) + "-" + t.substr(3, 2) + "T" + t.substr(11);
}

// True only when strtod used up the whole text, so "12x" is refused although *out is then already
// 12. The text "nan" does count as a number, so a caller that needs a finite one has to test for
// it.
bool number(const std::string& text, double* out) {
    // On an empty string strtod stops at the terminating zero, which the last test would take for
    // success.
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

struct Csv {
    std::vector<std::string> comments, names;
    std::vector<std::vector<std::string>> rows;
};

// The first line without a leading '#' gives the column names and later ones are rows, kept at
// whatever width they have; the caller compares widths. A '#' line counts as a comment wherever it
// stands.
Csv read_csv(const fs::path& path) {
    Csv csv;
    for (const std::string& l : split(read_file(path), '\n')) {
        if (l.rfind("#", 0) == 0)
            csv.comments.push_back(l);
        else if (csv.names.empty())
            csv.names = split(l, ',');
        else
            csv.rows.push_back(split(l, ','));
    }
    return csv;
}

// The whole string has to be equal, so "# Samples to file: 1" is not satisfied by "# Samples to
// file: 10".
bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each CSV row holds its sample line's values in the line's column order: the number without its
// '#', the time in ISO 8601, every reading the same number.
void expect_rows_match(const Csv& csv, const std::vector<std::string>& lines, const char* which) {
    // The counts have to agree before the loop, because line i is paired with csv.rows[i]. A
    // failed ASSERT leaves only this function; the calling test goes on with its other checks.
    ASSERT_EQ(csv.rows.size(), lines.size()) << which << ": one row per sample line";
    ASSERT_GE(csv.names.size(), 3u);
    EXPECT_EQ(csv.names[0], "sample");
    EXPECT_EQ(csv.names[1], "time");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        const std::vector<std::string>& row = csv.rows[i];
        ASSERT_EQ(row.size(), csv.names.size()) << which << " row " << i;
        // stol reads base 10 here, so the leading zeros do no harm: "#0000012" becomes 12 and then
        // "12".
        EXPECT_EQ(row[0], std::to_string(std::stol(fields[0].substr(1)))) << lines[i];
        const std::string when = iso(trim(fields[1]));
        ASSERT_NE(when, "") << lines[i];
        EXPECT_EQ(row[1], when);
        // Fields and columns are paired by position alone, so a column may be left out only at the
        // end of the line; one missing in the middle would set each later reading against the
        // wrong column.
        for (size_t j = 2; j < fields.size(); ++j) {
            const std::string text = trim(fields[j]);
            if (j >= row.size()) { // an instrument column that stayed empty is left out
                EXPECT_EQ(text, "") << which << " row " << i << " field " << j;
                continue;
            }
            double a = 0, b = 0;
            // NaN is sent to the other branch because it compares unequal even to itself, and a
            // comparison by distance would fail.
            if (number(text, &a) && !std::isnan(a)) {
                ASSERT_TRUE(number(row[j], &b)) << which << ": " << csv.names[j] << " " << row[j];
                // The tolerance is 1e-9 up to a magnitude of 1 and relative above it: a reading of
                // 14.00 may differ by 1.4e-8. Comparing numbers lets "14.00" match "14.0".
                EXPECT_NEAR(b, a, 1e-9 * std::max(1.0, std::fabs(a))) << csv.names[j];
            } else {
                // A missing reading, "nan" in the log, has to be an empty cell; other text has to
                // be copied unchanged.
                EXPECT_EQ(row[j], text == "nan" ? "" : text) << csv.names[j];
            }
        }
    }
}

void expect_png(const fs::path& path) {
    const std::string png = read_file(path);
    // The eight-byte PNG signature. substr from 0 accepts a shorter file, so an empty one fails
    // the comparison instead of throwing.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
    EXPECT_GT(png.size(), 20000u) << path << ": a plot with its panels";
}

TEST(DataTool, TheReadmeExampleTurnsADayIntoCsvAndPlotsThatMatchTheSampleLines) {
    const std::string example = readme::block("data example");
    ASSERT_NE(example, "") << "README.md: no data example";
    const fs::path work =
        readme::tree("data", "sim-fenwo", readme::this_build_program(), {"docs", "tools"});
    // A failed ASSERT returns before remove_all at the end, so the work directory stays on disk to
    // be looked at.
    ASSERT_TRUE(readme::run(work, example, 600)) << read_file(work / "example.out");

    const fs::path demo = work / "demo";
    const std::vector<std::string> lines = sample_lines(read_file(demo / "day.log"));
    // 86400 s at one sample per 300 s makes 288 lines; the limit leaves room for eight fewer.
    ASSERT_GE(lines.size(), 280u) << "a day at five minutes";
    // Both files are held against the same console lines, so the card's copy has to carry the same
    // samples as the captured log.
    for (const char* name : {"day", "card"}) {
        SCOPED_TRACE(name);
        const Csv csv = read_csv(demo / (std::string(name) + ".csv"));
        expect_rows_match(csv, lines, name);
        for (const char* column :
             {"pH_int", "pH_ext", "temp_C", "battery_V", "vk_V", "ik_nA", "ib_mV"})
            EXPECT_TRUE(has(csv.names, column)) << column;
        EXPECT_TRUE(has(csv.comments, "# Deploy note: harbour trial"));
        EXPECT_TRUE(has(csv.comments, "# Samples to file: 1"));
        EXPECT_TRUE(has(csv.comments, "# Sampling period (s) 300"));
        expect_png(demo / (std::string(name) + ".png"));
    }
    fs::remove_all(work);
}

// A data file that two deployments wrote, read as a host meets it: the metadata header shown again
// by "gm" at the deployed prompt belongs to the deployment it describes, a line that "gdata" sent
// again is one sample, a missing reading stays empty, epoch stamps and GMT clocks are UTC.
TEST(DataTool, PicksADeploymentAndKeepsEachSampleOnce) {
    const std::string header = "\r\n\r\n//++************** Deployment Settings ***************\r\n";
    const std::string trailer =
        "//--**************************************************\r\n\r\n\r\n";
    const std::string first = header +
                              "// Deploy time:   \t2026/12/16 10:00:01\r\n"
                              "// Time zone:       \tGMT\r\n"
                              "// Deploy note:   \tfirst\r\n" +
                              trailer + "\r\n SampNum\t     MM/DD/YYYY HH:MM:SS\t      Vk\r\n";
    // One hour after the first, and with a local time zone instead of GMT; this text goes into the
    // log twice.
    const std::string second = header +
                               "// Deploy time:   \t2026/12/16 11:00:01\r\n"
                               "// Time zone:       \tLocal\r\n"
                               "// Deploy note:   \tsecond\r\n" +
                               trailer;
    // Sample 1 stands twice, as if sent again, and the second header returns between two epoch
    // rows. 1797418801000 ms is 2026-12-16 11:00:01 UTC, and the next stamp is 60000 ms later.
    const std::string log = first + "#0000000\t12/16/2026 10:00:03\t-0.500000\r\n" +
                            "***** BOARD_Fenwo = 1 ***** Compiled on Dec 16 2026 @ 10:00:00\r\n" +
                            "#0000001\t12/16/2026 10:01:01\t     nan\r\n" +
                            "#0000001\t12/16/2026 10:01:01\t     nan\r\n" + second +
                            "Epoch millisec\tVbatMain\r\n" + "1797418801000\t   14.00\r\n" +
                            second + "1797418861000\t   13.99\r\n";
    // The process id keeps test runs at the same time apart; remove_all clears what an earlier
    // process with the same id may have left.
    const fs::path work = fs::temp_directory_path() / ("velso-data2-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Binary mode keeps each "\r\n" as written. The unnamed stream is closed at the end of this
    // statement, so the file is complete before the tool reads it.
    std::ofstream(work / "noname.txt", std::ios::binary) << log;
    const std::string tool = (fs::path(VELSO_SOURCE_ROOT) / "tools" / "velso_data.py").string();
    const std::string in = (work / "noname.txt").string();

    // The first entry of rows is the expected heading line. Without an option the second
    // deployment is expected, and its rows have no sample column because epoch lines carry no
    // number.
    const struct {
        const char* args;
        const char* note;
        std::vector<std::string> rows;
    } cases[] = {
        {"",
         "# Deploy note: second",
         {"time,battery_V", "2026-12-16T11:00:01Z,14.0", "2026-12-16T11:01:01Z,13.99"}},
        {"--deployment 1",
         "# Deploy note: first",
         {"sample,time,vk_V", "0,2026-12-16T10:00:03Z,-0.5", "1,2026-12-16T10:01:01Z,"}},
    };
    for (const auto& c : cases) {
        const fs::path out = work / "out.csv";
        // The quotes keep a path with spaces in one argument; c.args stays outside them so that
        // "--deployment 1" splits into two.
        const std::string cmd = "'" + tool + "' --no-plot -o '" + out.string() + "' " + c.args +
                                " '" + in + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Csv csv = read_csv(out);
        EXPECT_TRUE(has(csv.comments, c.note)) << c.args;
        // The table is joined back into lines so that one comparison covers headings, row count
        // and cells. An empty last cell survives as a trailing comma, as in
        // "1,2026-12-16T10:01:01Z,".
        std::vector<std::string> rows = {""};
        for (size_t i = 0; i < csv.names.size(); ++i) rows[0] += (i ? "," : "") + csv.names[i];
        for (const auto& r : csv.rows) {
            rows.emplace_back();
            for (size_t i = 0; i < r.size(); ++i) rows.back() += (i ? "," : "") + r[i];
        }
        EXPECT_EQ(rows, c.rows) << c.args;
    }
    fs::remove_all(work);
}

} // namespace
