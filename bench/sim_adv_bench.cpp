// Velocity records a second that a burst sustains at 115200 baud against the velocimeter's own
// rate, at its slowest, default and fastest sampling: the Lumbo firmware records "advburst,<n>r"
// into its card file, which is read back; the records' elapsed-time column gives the rate
// sustained. A record lost in the 128-byte ring or behind a card write would show as a gap: the
// burst would need more time than its records take at the instrument's rate.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/harness.h"
#include "sim/vector_model.h"
#include "tests/common/card_image.h"

#if defined(VELSO_BOARD_LUMBO)
namespace {
constexpr uint64_t MS = sim::NS_PER_MS, S = sim::NS_PER_S;

std::string card_file(const std::string& dir, const std::string& name) {
    return card_image::read(dir, name, dir + "/bench.out");
}

struct Result {
    size_t records = 0;
    double first_s = 0, last_s = 0;
    uint32_t sent = 0;
};

Result run(double rate_hz, unsigned records) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("velso-adv-bench-" + std::to_string(::getpid())))
            .string();
    std::filesystem::remove_all(dir);
    Result r;
    {
        sim::SimBoard b(sim::SimOptions().with_board_dir(dir).with_power_on());
        sim::Scenario s;
        s.instruments.aux_port = "vector";
        s.instruments.vector_rate_hz = rate_hz;
        b.board().set_scenario(s);
        b.run_until_output("Compiled on", 5 * S);
        b.run_for(50 * MS);
        b.say("h", "term time", 5 * S);
        b.say("def", "Defaults assigned", 20 * S);
        b.say("time 12/18/26 09:00:00", "12/18/26", 5 * S);
        b.console().send("advburst," + std::to_string(records) + "r\r");
        b.run_until_output("velocity records in", 600 * S);
        b.run_for(200 * MS);
        if (auto* v = static_cast<sim::VectorModel*>(b.board().aux_port.get())) // "vector" above
            r.sent = v->velocity_records_sent();
    }
    const std::string file = card_file(dir, "v121826.txt");
    bool in = false;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t end = file.find('\n', pos);
        if (end == std::string::npos) end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Elapsed time when rcvd (s)\t#\t", 0) == 0) {
            in = true;
            continue;
        }
        if (!in || line.find('\t') == std::string::npos) continue;
        const double t = std::atof(line.c_str());
        if (r.records == 0) r.first_s = t;
        r.last_s = t;
        ++r.records;
    }
    std::filesystem::remove_all(dir);
    return r;
}
} // namespace

int main() {
    std::printf("velocimeter burst at 115200 baud (24-byte records; the line carries %.0f a "
                "second)\n",
                115200.0 / 240.0);
    bool ok = true;
    for (const auto& [rate, records] : {std::pair{1.0, 20u}, {16.0, 320u}, {64.0, 1280u}}) {
        const Result r = run(rate, records);
        const double span = r.last_s - r.first_s;
        const double sustained = span > 0 ? double(r.records - 1) / span : 0;
        const bool none_lost = r.records == records && span <= (records - 1) / rate + 0.05;
        ok = ok && none_lost;
        std::printf("instrument %5.1f records/s: %5zu of %5u recorded (%u sent), sustained %6.2f "
                    "records/s, ratio sustained / instrument %.3f, %s\n",
                    rate, r.records, records, r.sent, sustained, sustained / rate,
                    none_lost ? "no record lost" : "RECORDS LOST");
    }
    return ok ? 0 : 1;
}
#else
int main() {
    std::printf("the velocimeter is carried by the Lumbo build only\n");
    return 0;
}
#endif
