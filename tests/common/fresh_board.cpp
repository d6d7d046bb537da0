#include "tests/common/fresh_board.h"

#include "cmd/cmd_line.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace freshboard {
namespace {

constexpr uint64_t S = sim::NS_PER_S;

// 2026-01-01 00:00:00 UTC, the clock of the configured board.
constexpr const char* CLOCK_FENWO = "time 01/01/26 00:00:00";
constexpr const char* CLOCK_FLOAT = "rtc,1767225600";

std::string g_dir;

void remove_dir() {
    if (!g_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }
}

void insert_card(sim::SimBoard& b, const std::string& image) {
    sim::Board& board = b.board();
    if (!board.sd_card.open(image)) {
        std::fprintf(stderr, "freshboard: cannot open %s\n", image.c_str());
        std::abort();
    }
    board.sd_card.attach(*board.ssi[0], board.gpio);
    board.sd_card.set_deferred(true);
}

[[noreturn]] void configure_failed(const char* step, FreshBoard& b) {
    const std::string& out = b.board().console().output();
    std::fprintf(stderr, "freshboard: configuring the baseline failed at %s; console:\n%s\n", step,
                 out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
    std::abort();
}

Baseline make_baseline() {
    char tmpl[] = "/tmp/velso-fresh-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("freshboard: mkdtemp");
        std::abort();
    }
    g_dir = tmpl;
    std::atexit(&remove_dir);
    Baseline base;
    base.card_image = g_dir + "/card.img";
    if (!sim::SdCard::create_new_card(base.card_image, 64ULL << 20)) {
        std::fprintf(stderr, "freshboard: cannot make a card image (mkfs.fat missing?)\n");
        std::abort();
    }
    Baseline empty;
    empty.card_image = base.card_image;
    // A new board (erased EEPROM, FRAM all ones, clock never set) with the new card.
    FreshBoard b(empty);
    if (b.run_to_rest(30 * S) != Rest::idle) configure_failed("the first start", b);
#if defined(VELSO_BOARD_DRALO3)
    const std::string defaults = b.line("defaults", 60 * S);
    if (defaults.find("run readz command") == std::string::npos) configure_failed("defaults", b);
    if (b.line(CLOCK_FLOAT).find("ACK,RTC") == std::string::npos) configure_failed("rtc", b);
#else
    if (b.line("h").find("term time") == std::string::npos) configure_failed("h", b);
    if (b.line("def", 60 * S).find("Defaults assigned") == std::string::npos)
        configure_failed("def", b);
    if (b.line(CLOCK_FENWO).find("01/01/26 00:00:00") == std::string::npos)
        configure_failed("time", b);
#endif
    sim::SimBoard& sb = b.board();
    base.eeprom = sb.eeprom().bytes();
    base.fram = sb.fram().bytes();
    base.hib = sb.hib().state();
    base.hib.hibernating = false;
    for (int r = 0; r < sim::Ds3231Model::REGS; ++r)
        base.ds3231[static_cast<size_t>(r)] = sb.board().ds3231.reg(static_cast<uint8_t>(r));
    // What the configuration wrote to the card goes into the image: it is every board's card.
    sb.board().sd_card.set_deferred(false);
    return base;
}

} // namespace

const Baseline& baseline() {
    static const Baseline base = make_baseline();
    return base;
}

const char* rest_name(Rest r) {
    switch (r) {
    case Rest::idle:
        return "idle";
    case Rest::asleep:
        return "asleep";
    case Rest::halted:
        return "halted";
    case Rest::busy:
        return "busy";
    }
    return "?";
}

FreshBoard::FreshBoard(const Baseline& base) {
    board_ = std::make_unique<sim::SimBoard>(sim::SimOptions{});
    sim::Board& b = board_->board();
    if (!base.eeprom.empty()) {
        b.eeprom.bytes() = base.eeprom;
        b.fram.bytes() = base.fram;
        b.hib.load(base.hib, 0);
        for (int r = 0; r < sim::Ds3231Model::REGS; ++r)
            b.ds3231.poke(static_cast<uint8_t>(r), base.ds3231[static_cast<size_t>(r)]);
    }
    insert_card(*board_, base.card_image);
    board_->console().set_follow_uart(true);
    b.set_idle_listener(&FreshBoard::on_idle, this);
    b.set_sleep_listener(&FreshBoard::on_sleep, this);
}

FreshBoard::~FreshBoard() {
    sim::Board& b = board_->board();
    b.set_idle_listener(nullptr, nullptr);
    b.set_sleep_listener(nullptr, nullptr);
    // The image stays every board's card: what this board wrote is dropped.
    b.sd_card.take_deferred([](uint32_t, const uint8_t*) {});
    board_.reset();
}

bool FreshBoard::on_idle(void* self, bool) {
    static_cast<FreshBoard*>(self)->rested_ = true;
    return true;
}

bool FreshBoard::on_sleep(void*) {
    return true;
}

Rest FreshBoard::run_to_rest(uint64_t bound_ns) {
    sim::SimBoard& b = *board_;
    const uint64_t end = b.now_ns() + bound_ns;
    rested_ = false;
    for (;;) {
        const bool input = b.console().queued() != 0 || b.console().sending();
        if (b.kernel().halted()) return last_ = Rest::halted;
        if (b.hibernating() && !input) return last_ = Rest::asleep;
        if (rested_ && !input) return last_ = Rest::idle;
        if (b.now_ns() >= end) return last_ = Rest::busy;
        rested_ = false;
        b.run_to(std::min(end, b.now_ns() + 10 * S));
    }
}

bool FreshBoard::at_command_loop() {
    return rx0.state == RX_IDLE && rx0.indx == 0;
}

Rest FreshBoard::run_to_command_loop(uint64_t bound_ns) {
    const uint64_t end = board_->now_ns() + bound_ns;
    for (;;) {
        const uint64_t now = board_->now_ns();
        const Rest r = run_to_rest(end > now ? end - now : 0);
        if (r != Rest::idle || at_command_loop()) return r;
        if (board_->now_ns() >= end) return last_ = Rest::busy;
        run_for(std::min<uint64_t>(S, end - board_->now_ns()));
    }
}

void FreshBoard::run_for(uint64_t ns) {
    sim::Board& b = board_->board();
    b.set_idle_listener(nullptr, nullptr);
    b.set_sleep_listener(nullptr, nullptr);
    const uint64_t end = board_->now_ns() + ns;
    while (board_->now_ns() < end && !board_->kernel().halted()) board_->run_to(end);
    b.set_idle_listener(&FreshBoard::on_idle, this);
    b.set_sleep_listener(&FreshBoard::on_sleep, this);
}

void FreshBoard::send(const std::string& bytes) {
    board_->console().send(bytes);
}

std::string FreshBoard::line(const std::string& text, uint64_t bound_ns) {
    board_->console().take_output();
    send(text + "\r");
    run_to_rest(bound_ns);
    return board_->console().take_output();
}

} // namespace freshboard
