#include "sim/harness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Weak, so programs without firmware still link; the address is then null, which firmware_main()
// tests before calling.
extern "C" int velso_fw_main() __attribute__((weak));

namespace sim {
namespace {

void firmware_main() {
    if (!velso_fw_main) {
        std::fprintf(stderr, "sim: this program has no firmware main\n");
        std::abort();
    }
    velso_fw_main();
}

} // namespace

SimBoard::SimBoard(SimOptions options) {
    BoardOptions b;
    b.kind = options.board;
    b.dir = options.board_dir;
    b.power_on = options.power_on;
    b.clock_cell_removed = options.clock_cell_removed;
    board_ = std::make_unique<Board>(b);
    if (options.run_firmware) board_->start(options.entry ? options.entry : &firmware_main);
}

SimBoard::~SimBoard() = default;

std::unique_ptr<SimBoard> SimBoard::open(SimOptions options, std::string& error) {
    try {
        return std::make_unique<SimBoard>(std::move(options));
    } catch (const BoardError& e) {
        error = e.what();
        return nullptr;
    }
}

void SimBoard::run_to(uint64_t t_ns) {
    // A target at or before the present time does nothing; time never runs backwards.
    if (t_ns > now_ns()) board_->kernel.run_until(t_ns);
}

void SimBoard::run_for(uint64_t ns) {
    run_to(now_ns() + ns);
}

bool SimBoard::run_until(const std::function<bool()>& done, uint64_t timeout_ns, uint64_t step_ns) {
    uint64_t end = now_ns() + timeout_ns;
    // The condition is tested before the deadline, so one that comes true exactly at the end still
    // succeeds. step_ns must be above zero for time to advance.
    while (!done()) {
        if (now_ns() >= end) return false;
        // The last step is cut short: a timeout of 10 with steps of 4 stops at 4, 8 and 10.
        run_to(std::min(end, now_ns() + step_ns));
    }
    return true;
}

bool SimBoard::run_until_output(std::string_view text, uint64_t timeout_ns) {
    return run_until([&] { return console().output().find(text) != std::string::npos; },
                     timeout_ns);
}

bool SimBoard::say(const std::string& line, std::string_view expect, uint64_t timeout_ns) {
    console().send(line + "\r");
    const bool seen = run_until_output(expect, timeout_ns);
    console().take_output();
    return seen;
}

bool SimBoard::pin(std::string_view name) const {
    const BoardPin* p = find_board_pin(board_->config, name);
    if (!p) {
        std::fprintf(stderr, "sim: no board pin named %.*s\n", int(name.size()), name.data());
        std::abort();
    }
    return board_->gpio.level(p->port, p->pin);
}

// Needs a number directly followed by a known unit: "1.5ms" gives 1500000, while "5", "-1s" and "1
// s" are refused. On failure ns is left untouched.
bool parse_duration(std::string_view text, uint64_t& ns) {
    struct Unit {
        const char* name;
        double ns;
    };
    static constexpr Unit units[] = {{"ns", 1},   {"us", 1e3},   {"ms", 1e6},   {"s", 1e9},
                                     {"m", 60e9}, {"min", 60e9}, {"h", 3600e9}, {"d", 86400e9}};
    size_t i = 0;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    if (i == 0) return false;
    std::string number(text.substr(0, i));
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    // The scan above accepts several dots, so "1.2.3" is caught here by strtod stopping early.
    if (!end || *end != '\0' || !std::isfinite(value) || value < 0) return false;
    std::string_view unit = text.substr(i);
    for (const Unit& u : units) {
        if (unit == u.name) {
            double total = value * u.ns;
            // The limit lies just below 2^64 (about 1.845e19), beyond which the conversion to
            // uint64_t would be undefined.
            if (total > 1.8e19) return false;
            ns = static_cast<uint64_t>(total);
            return true;
        }
    }
    return false;
}

} // namespace sim
