#include "sim/hib_model.h"

#include <cstdio>

#include "platform/hibernate.h"
#include "sim/uart_model.h"

namespace sim {
namespace {

constexpr uint64_t TICK_MASK = (uint64_t(1) << 47) - 1; // 32-bit seconds and 15-bit sub-seconds
constexpr uint32_t WAKE_ENABLES = HIB_CTL_PINWEN | HIB_CTL_RTCWEN | HIB_CTL_BATWKEN;

} // namespace

HibModel::HibModel(Kernel& kernel, bool tm4c129)
    : kernel_(kernel), tm4c129_(tm4c129), wrc_timer_(kernel, &HibModel::on_write_done, this) {}

bool HibModel::counting() const {
    return (s_.ctl & HIB_CTL_CLK32EN) && (s_.ctl & HIB_CTL_RTCEN);
}

uint64_t HibModel::rtc_ticks() const {
    if (!counting()) return base_ticks_;
    uint64_t dt = kernel_.now() - base_ns_;
    // The product needs 128 bits: dt * 32768 outgrows 64 bits once dt reaches 2^49 ns, about 6.5
    // days of virtual time.
    auto ticks = static_cast<uint64_t>((static_cast<unsigned __int128>(dt) * 32768) / NS_PER_S);
    return (base_ticks_ + ticks) & TICK_MASK;
}

uint64_t HibModel::ns_at_ticks(uint64_t ticks) const {
    uint64_t dt = ticks - base_ticks_;
    // Rounds up, so that rtc_ticks() has reached the tick at the returned time: one tick gives
    // 30518 ns, while at 30517 ns the counter would still show 0. The tick must not lie before
    // base_ticks_, as the difference is unsigned.
    auto ns =
        static_cast<uint64_t>((static_cast<unsigned __int128>(dt) * NS_PER_S + 32767) / 32768);
    return base_ns_ + ns;
}

// Moves the base to the last whole tick, keeping the fraction of the tick in progress: the counter
// loses no time however often the control register is written.
void HibModel::rebase() {
    if (!counting()) {
        base_ns_ = kernel_.now();
        return;
    }
    const uint64_t ticks = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(kernel_.now() - base_ns_) * 32768) / NS_PER_S);
    // After 100000 ns, 3 whole ticks have passed: the base moves on by 91552 ns and the remaining
    // 8448 ns count towards the next tick.
    base_ns_ += static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * NS_PER_S) / 32768);
    base_ticks_ = (base_ticks_ + ticks) & TICK_MASK;
}

// The match flag rises when the counter passes the match value while counting.
void HibModel::check_match() {
    uint64_t now = rtc_ticks();
    uint64_t m = match_ticks();
    // Flags a match only between the last check and now, so one that firmware has cleared does not
    // rise again at the next check. The low-battery flag does rise again while the battery is low.
    if (counting() && last_check_ticks_ < m && m <= now) s_.ris |= HIBERNATE_INT_RTC_MATCH_0;
    if (low_battery_) s_.ris |= HIBERNATE_INT_LOW_BAT;
    last_check_ticks_ = now;
}

uint32_t HibModel::read(uint32_t offset) {
    check_match();
    switch (offset) {
    case HIB_RTCC:
        return rtc_seconds();
    case HIB_RTCM0:
        return s_.match0;
    case HIB_CTL:
        return s_.ctl | (write_complete() ? HIB_CTL_WRC : 0);
    case HIB_IM:
        return s_.im;
    case HIB_RIS:
        return s_.ris;
    case HIB_MIS:
        return s_.ris & s_.im;
    case HIB_RTCT:
        return s_.trim;
    case HIB_RTCSS:
        return rtc_subseconds() | (s_.ss_match << 16);
    default:
        break;
    }
    if (offset >= HIB_DATA && offset < HIB_DATA + 64 && offset % 4 == 0)
        return s_.data[(offset - HIB_DATA) / 4];
    return 0;
}

void HibModel::write(uint32_t offset, uint32_t value) {
    check_match();
    if (write_stuck_) return; // a hung module: the write goes nowhere
    if (!write_complete()) {
        // The module ignores a write issued before the previous one completed.
        if (lost_writes_++ == 0)
            std::fprintf(stderr,
                         "sim: hibernation register 0x%03x written before the previous write "
                         "completed (write lost)\n",
                         offset);
        return;
    }
    wrc_at_ = kernel_.now() + WRITE_NS;
    ++changes_;
    switch (offset) {
    case HIB_CTL: {
        uint32_t old = s_.ctl;
        rebase();
        s_.ctl = value & ~HIB_CTL_WRC;
        if (!(old & HIB_CTL_CLK32EN) && (value & HIB_CTL_CLK32EN))
            wrc_at_ = kernel_.now() + OSC_START_NS;
        if (value & HIB_CTL_HIBREQ) request_pending_ = true;
        if (value & HIB_CTL_HIBREQ) begin_request();
        break;
    }
    case HIB_RTCLD:
        base_ticks_ = uint64_t(value) << 15;
        base_ns_ = kernel_.now();
        last_check_ticks_ = base_ticks_;
        break;
    case HIB_RTCM0:
        s_.match0 = value;
        if (value != 0) begin_request();
        break;
    case HIB_RTCSS:
        s_.ss_match = (value >> 16) & 0x7FFF;
        break;
    case HIB_RTCT:
        s_.trim = value & 0xFFFF;
        break;
    case HIB_IM:
        s_.im = value;
        break;
    case HIB_IC:
        s_.ris &= ~value;
        break;
    default:
        if (offset >= HIB_DATA && offset < HIB_DATA + 64 && offset % 4 == 0)
            s_.data[(offset - HIB_DATA) / 4] = value;
        break;
    }
    wrc_timer_.at(wrc_at_);
}

void HibModel::begin_request() {
    if (requesting_) return;
    requesting_ = true;
    request_begin_();
}

void HibModel::set_power_down(void (*fn)(void*), void* ctx) {
    power_down_ = fn;
    power_down_ctx_ = ctx;
}

// A hibernation request takes effect when its write completes, if a wake source is enabled and the
// module runs on its clock; otherwise the processor simply keeps running.
void HibModel::on_write_done(void* self) {
    auto* h = static_cast<HibModel*>(self);
    h->s_.ris |= HIBERNATE_INT_WR_COMPLETE;
    if (!h->request_pending_) return;
    h->request_pending_ = false;
    if (!(h->s_.ctl & WAKE_ENABLES) || !(h->s_.ctl & HIB_CTL_CLK32EN)) {
        h->s_.ctl &= ~HIB_CTL_HIBREQ;
        return;
    }
    h->check_match();
    h->requesting_ = false;
    h->s_.hibernating = true;
    ++h->changes_;
    h->hib_start_ns_ = h->kernel_.now();
    ++h->hibernations_;
    if (h->power_down_) h->power_down_(h->power_down_ctx_);
}

uint64_t HibModel::next_wake(void* self) {
    auto* h = static_cast<HibModel*>(self);
    if (h->missed_match_ || ((h->s_.ctl & HIB_CTL_BATWKEN) && h->low_battery_))
        return h->kernel_.now();
    uint64_t t = NEVER;
    if ((h->s_.ctl & HIB_CTL_RTCWEN) && h->counting() && h->match_ticks() > h->last_check_ticks_)
        t = h->ns_at_ticks(h->match_ticks());
    if ((h->s_.ctl & HIB_CTL_PINWEN) && h->console_)
        t = std::min(t, h->console_->next_edge_at_or_after(h->hib_start_ns_));
    return t;
}

bool HibModel::woke(void* self) {
    auto* h = static_cast<HibModel*>(self);
    uint64_t now = h->kernel_.now();
    bool fired = false;
    if (h->missed_match_ ||
        ((h->s_.ctl & HIB_CTL_RTCWEN) && h->counting() && h->match_ticks() > h->last_check_ticks_ &&
         h->rtc_ticks() >= h->match_ticks())) {
        h->s_.ris |= HIBERNATE_INT_RTC_MATCH_0;
        fired = true;
    }
    if ((h->s_.ctl & HIB_CTL_PINWEN) && h->console_ &&
        h->console_->next_edge_at_or_after(h->hib_start_ns_) <= now) {
        h->s_.ris |= HIBERNATE_INT_PIN_WAKE;
        fired = true;
    }
    if ((h->s_.ctl & HIB_CTL_BATWKEN) && h->low_battery_) {
        h->s_.ris |= HIBERNATE_INT_LOW_BAT;
        fired = true;
    }
    if (fired) {
        ++h->changes_;
        h->missed_match_ = false;
        h->s_.hibernating = false;
        h->last_check_ticks_ = h->rtc_ticks();
        if (h->wake_log_) h->wake_log_->push_back(h->last_check_ticks_);
    }
    return fired;
}

void HibModel::on_core_reset() {
    requesting_ = false;
    s_.ctl &= ~HIB_CTL_HIBREQ;
    request_pending_ = false;
}

void HibModel::start_powered_down() {
    hib_start_ns_ = kernel_.now();
}

HibState HibModel::state() const {
    HibState s = s_;
    s.rtc_ticks = rtc_ticks();
    return s;
}

void HibModel::load(const HibState& state, uint64_t elapsed_ns, bool wake_again) {
    s_ = state;
    s_.ctl &= ~HIB_CTL_WRC;
    base_ns_ = kernel_.now();
    base_ticks_ = state.rtc_ticks & TICK_MASK;
    // The last check stays at the saved time while the base moves on, which makes the time away
    // the window for a missed match: saved at 10 s and away for 5 s, a match at 12 s has passed.
    last_check_ticks_ = base_ticks_;
    if (counting()) {
        base_ticks_ =
            (base_ticks_ + static_cast<uint64_t>(
                               (static_cast<unsigned __int128>(elapsed_ns) * 32768) / NS_PER_S)) &
            TICK_MASK;
        // A match that fell while the simulator was not running has happened: its flag is up, and a
        // board hibernating with the RTC wake enabled wakes at once.
        uint64_t m = match_ticks();
        // A wake at the match that was cut short comes again: the match lies behind the RTC.
        const bool passed =
            wake_again ? m <= base_ticks_ : m > last_check_ticks_ && m <= base_ticks_;
        if (passed) {
            s_.ris |= HIBERNATE_INT_RTC_MATCH_0;
            missed_match_ = s_.hibernating && (s_.ctl & HIB_CTL_RTCWEN);
        }
        last_check_ticks_ = base_ticks_;
    }
    wrc_at_ = kernel_.now();
    (void)tm4c129_;
}

void HibModel::battery_lost() {
    // Counted as a change too, so that the cleared state gets stored.
    ++changes_;
    s_ = HibState{};
    base_ticks_ = last_check_ticks_ = 0;
    base_ns_ = kernel_.now();
    missed_match_ = false;
}

} // namespace sim
