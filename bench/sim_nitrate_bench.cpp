// The float's samples in virtual time, on a configured Dralo3 board with the example calibration
// set loaded. Nitrate: the lamp's energy per sample from the lamp supply's INA260 readings (the
// monitor model's voltage and current, integrated every millisecond), and the awake time of a
// sample ("t1" sent to its reply) against its floor, the lamp's warm-up plus the integration times
// of every scan. pH: the awake time of a sample ("t2" sent to its reply) against its floor, the
// settle after power-up plus the conversion times of every reading.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/board_devices.h"
#include "sim/harness.h"
#include "sim/spectrometer_model.h"

#if defined(VELSO_BOARD_DRALO3)
namespace {
constexpr uint64_t MS = sim::NS_PER_MS;
constexpr uint64_t S = sim::NS_PER_S;
constexpr int SAMPLES = 5;
// The factory settings: integration time, warm-up and the scans of one sample.
constexpr double TINT_S = 1.0, WARM_S = 3.0;
constexpr int SCANS = 1 + 2 + 3; // dark, pre-scans, light
// The pH sample's: `kolt_atod_delay` after power-up, five readings of `kolt_atod_readings`
// conversions at 20 per second, four of them after a multiplexer settle.
constexpr double PH_SETTLE_S = 0.1, PH_CONVERSIONS = 10, PH_RATE = 20, MUX_SETTLE_S = 0.01;
constexpr int PH_READINGS = 5, PH_MUX_SETTLES = 4;

// std::exit does not unwind main, so a failed run leaves its temporary directory behind.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "nitrate bench: %s\n", what);
    std::exit(1);
}

// A cursor over the board's accumulated console output. pos is an offset into that text, so a
// Reader belongs to one board, and main makes a new one after rebuilding the board.
struct Reader {
    sim::SimBoard& board;
    size_t pos = 0;
    bool next(std::string* line, uint64_t timeout_ns) {
        auto& con = board.console();
        auto complete = [&] { return con.output().find("\r\n", pos) != std::string::npos; };
        // Runs the board only when no full line is waiting, so lines already received cost no
        // virtual time.
        if (!complete() && !board.run_until(complete, timeout_ns, MS)) return false;
        const size_t end = con.output().find("\r\n", pos);
        *line = con.output().substr(pos, end - pos);
        // Steps over the CR LF pair: for "?\r\n" read from 0, end is 1 and pos becomes 3.
        pos = end + 2;
        return true;
    }
    // Consumes and drops lines until one begins with want. The timeout covers the whole search,
    // not each line, and got is written only on a match.
    bool until_prefix(const std::string& want, uint64_t timeout_ns, std::string* got = nullptr) {
        std::string line;
        const uint64_t end = board.now_ns() + timeout_ns;
        while (board.now_ns() < end)
            if (next(&line, end - board.now_ns()) && line.rfind(want, 0) == 0) {
                if (got) *got = line;
                return true;
            }
        return false;
    }
};

void put_files(const std::string& dir) {
    const std::string image = dir + "/card.img";
    unsigned char mbr[512] = {};
    if (FILE* f = std::fopen(image.c_str(), "rb")) {
        if (std::fread(mbr, 1, sizeof mbr, f) != sizeof mbr) fail("card image unreadable");
        std::fclose(f);
    }
    const bool bare = mbr[0] == 0xEB || mbr[0] == 0xE9;
    const uint64_t start =
        bare ? 0 : (mbr[454] | mbr[455] << 8 | mbr[456] << 16 | uint64_t(mbr[457]) << 24);
    const std::string target = "'" + image + "@@" + std::to_string(start * 512) + "'";
    // The example calibration set (docs/float-cal): the simulated instruments' own.
    const std::pair<const char*, std::string> files[] = {
        {"VESK/ZCOEFDAT.CAL", sim::EXAMPLE_ZCOEF_TEXT},
        {"VESK/ECOEFZER.CAL", sim::example_ecoef_text()},
        {"KOLT/SHHCOEFS.CAL", sim::EXAMPLE_KOLT_TEXT}};
    for (const auto& [name, text] : files) {
        const std::string host = dir + "/cal.tmp";
        if (FILE* f = std::fopen(host.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        if (std::system(("MTOOLS_SKIP_CHECK=1 mcopy -o -n -i " + target + " '" + host + "' ::/" +
                         name + " >/dev/null 2>&1")
                            .c_str()) != 0)
            fail("mcopy failed (mtools installed?)");
    }
}
} // namespace

int main() {
    char dir[] = "/tmp/velso-nitrate-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) fail("no temporary directory");
    double joules = 0, awake_s = 0, lamp_on_s = 0, ph_awake_s = 0;
    {
        auto board = std::make_unique<sim::SimBoard>(
            sim::SimOptions().with_board_dir(dir).with_power_on(true));
        board->console().set_baud(9600);
        Reader in{*board};
        if (!in.until_prefix("?", 10 * S)) fail("no power-on mark");
        board->console().send("defaults\r");
        if (!in.until_prefix("run readz command", 60 * S)) fail("defaults did not finish");
        board->console().send("slp\r");
        if (!in.until_prefix("*", 5 * S)) fail("no sleep");
        board->run_for(S);
        board->save();
        board.reset();
        put_files(dir);
        board = std::make_unique<sim::SimBoard>(
            sim::SimOptions().with_board_dir(dir).with_power_on(false));
        board->console().set_baud(9600);
        sim::Scenario sc;
        sc.temperature_c = sim::Series(15.0);
        sc.vesk.nitrate_um = sim::Series(20.0);
        board->board().set_scenario(sc);
        Reader in2{*board};
        board->run_for(S);
        board->console().send("\r");
        if (!in2.until_prefix("!", 5 * S)) fail("no wake");
        board->console().send("readzcoef\r");
        if (!in2.until_prefix("ACK,READZCOEF,5,256", 30 * S)) fail("calibration not loaded");
        board->console().send("ctd,15.0,35.0\r");
        if (!in2.until_prefix("ACK,CTD", 5 * S)) fail("ctd refused");
        sim::BoardDevices& dev = *board->board().devices;
        for (int i = 0; i < SAMPLES; ++i) {
            const uint64_t t0 = board->now_ns();
            const uint64_t lit0 = dev.spectrometer().lamp_on_ns();
            board->console().send("t1\r");
            std::string reply;
            auto& con = board->console();
            const size_t from = in2.pos;
            // The lamp supply as its INA260 monitor sees it, every millisecond until the reply is
            // complete.
            while (con.output().find("\r\n", from) == std::string::npos) {
                const auto r = dev.lamp_supply(); // what the lamp monitor measures
                joules += r.volts * r.amps * 1e-3;
                board->run_for(MS);
                if (board->now_ns() - t0 > 60 * S) fail("no reply to t1");
            }
            awake_s += double(con.output_times()[con.output().find("\r\n", from) + 1] - t0) / S;
            if (!in2.next(&reply, S) || reply.rfind("NO3,", 0) != 0) fail(reply.c_str());
            lamp_on_s += double(dev.spectrometer().lamp_on_ns() - lit0) / S;
            board->run_for(2 * S);
        }
        for (int i = 0; i < SAMPLES; ++i) {
            const uint64_t t0 = board->now_ns();
            board->console().send("t2\r");
            std::string reply;
            if (!in2.next(&reply, 30 * S) || reply.rfind("PH,", 0) != 0) fail(reply.c_str());
            auto& con = board->console();
            ph_awake_s += double(con.output_times()[in2.pos - 1] - t0) / S;
            board->run_for(2 * S);
        }
        board->console().send("slp\r");
        in2.until_prefix("*", 5 * S);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
    const double floor_s = WARM_S + SCANS * TINT_S;
    std::printf("nitrate sample (dralo3, factory settings: %d scans of %.0f ms, %.0f s warm-up), "
                "mean of %d samples in virtual time:\n",
                SCANS, TINT_S * 1000, WARM_S, SAMPLES);
    std::printf("  lamp energy per sample (lamp supply INA260): %8.3f J\n", joules / SAMPLES);
    std::printf("  lamp light per sample:                       %8.3f s\n", lamp_on_s / SAMPLES);
    std::printf("  awake time per sample:                       %8.3f s\n", awake_s / SAMPLES);
    std::printf("  floor (warm-up + integration times):         %8.3f s\n", floor_s);
    std::printf("  awake time / floor:                          %8.3f (goal <= 1.10)\n",
                awake_s / SAMPLES / floor_s);
    const double ph_floor_s =
        PH_SETTLE_S + PH_READINGS * PH_CONVERSIONS / PH_RATE + PH_MUX_SETTLES * MUX_SETTLE_S;
    std::printf("pH sample (factory settings: %d readings of %.0f conversions at %.0f/s after a "
                "%.0f ms settle), mean of %d samples in virtual time:\n",
                PH_READINGS, PH_CONVERSIONS, PH_RATE, PH_SETTLE_S * 1000, SAMPLES);
    std::printf("  awake time per sample:                       %8.3f s\n", ph_awake_s / SAMPLES);
    std::printf("  floor (settles + conversion times):          %8.3f s\n", ph_floor_s);
    std::printf("  awake time / floor:                          %8.3f\n",
                ph_awake_s / SAMPLES / ph_floor_s);
    return 0;
}
#else
int main() {
    std::printf("nitrate bench: the Dralo3 board only\n");
    return 0;
}
#endif
