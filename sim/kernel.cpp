#include "sim/kernel.h"

#include "sim/fiber.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The firmware's globals, gathered by the partial link (cmake/fw_sections.ld). Weak: a firmware
// without initialised data or without bss has no such section.
extern "C" {
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));
}

namespace sim {

// The vector a reset installs for each interrupt (the firmware's handler or the default); defined
// with the platform's vector names.
void (*default_vector(uint32_t irq))();

namespace {

char* g_image = nullptr;
size_t g_image_size = 0;

// AddressSanitizer keeps its redzones inside these sections: word loops that it does not check
// (and that the compiler must not turn into memcpy/memset calls, which it would check). Every
// reset copies the sections whole, so the loops go a word at a time.
#if defined(__SANITIZE_ADDRESS__)
#define VELSO_RAW_COPY 1
#endif
#if defined(__clang__)
#define VELSO_RAW_LOOP __attribute__((no_sanitize_address, no_builtin))
#else
#define VELSO_RAW_LOOP __attribute__((no_sanitize_address, optimize("no-tree-loop-distribute-patterns")))
#endif
using raw_word = uint64_t __attribute__((may_alias));

VELSO_RAW_LOOP void copy_raw(char* dst, const char* src, size_t n) {
#if defined(VELSO_RAW_COPY)
    size_t i = 0;
    if (reinterpret_cast<uintptr_t>(dst) % 8 == 0 && reinterpret_cast<uintptr_t>(src) % 8 == 0)
        for (; i + 8 <= n; i += 8)
            *reinterpret_cast<raw_word*>(dst + i) = *reinterpret_cast<const raw_word*>(src + i);
    for (; i < n; ++i) dst[i] = src[i];
#else
    std::memcpy(dst, src, n);
#endif
}

VELSO_RAW_LOOP void zero_raw(char* dst, size_t n) {
#if defined(VELSO_RAW_COPY)
    size_t i = 0;
    if (reinterpret_cast<uintptr_t>(dst) % 8 == 0)
        for (; i + 8 <= n; i += 8) *reinterpret_cast<raw_word*>(dst + i) = 0;
    for (; i < n; ++i) dst[i] = 0;
#else
    std::memset(dst, 0, n);
#endif
}

} // namespace

void Kernel::snapshot_firmware_image() {
    // The first snapshot is kept, so later calls cannot replace it with data the firmware has
    // changed. A weak symbol without a section has a null address.
    if (g_image || !__start_fw_data) return;
    g_image_size = static_cast<size_t>(__stop_fw_data - __start_fw_data);
    g_image = static_cast<char*>(std::malloc(g_image_size ? g_image_size : 1));
    copy_raw(g_image, __start_fw_data, g_image_size);
}

// Without a snapshot the initialised data stays as it is, but bss is still zeroed.
void Kernel::restore_firmware_image() {
    if (g_image) copy_raw(__start_fw_data, g_image, g_image_size);
    if (__start_fw_bss)
        zero_raw(__start_fw_bss, static_cast<size_t>(__stop_fw_bss - __start_fw_bss));
}

// ---------------------------------------------------------------------------------------------------
Timer::Timer(Kernel& kernel, void (*fire)(void*), void* ctx)
    : kernel_(kernel), fire_(fire), ctx_(ctx) {
    kernel_.add_timer(this);
}

Timer::~Timer() {
    kernel_.remove_timer(this);
}

void Kernel::add_timer(Timer* t) {
    t->id_ = ++timer_ids_;
}

void Kernel::remove_timer(Timer* t) {
    if (t->when_ != NEVER && !t->background_) --foreground_;
    armed_.erase(std::remove(armed_.begin(), armed_.end(), t), armed_.end());
    list_dirty_ = true;
    invalidate_next();
}

// ---------------------------------------------------------------------------------------------------
// The tick. Tick n falls at origin + n periods, computed from the origin so that no rounding
// accumulates (a period of a whole number of nanoseconds, the usual 1 ms, needs no division).
void Kernel::tick_start(uint32_t period_cycles, uint32_t clock_hz) {
    tick_cycles_ = period_cycles ? period_cycles : 1;
    tick_hz_ = clock_hz ? clock_hz : 1;
    const uint64_t whole = uint64_t(tick_cycles_) * NS_PER_S; // fits: a period is below 2^24
    tick_step_ = whole % tick_hz_ == 0 ? whole / tick_hz_ : 0;
    tick_origin_ = now_;
    tick_n_ = 0;
    const uint64_t old = tick_at_;
    tick_at_ = tick_time(1);
    if (tick_at_ < next_)
        next_ = tick_at_;
    else if (old == next_)
        invalidate_next();
}

void Kernel::tick_stop() {
    if (tick_at_ == next_) invalidate_next();
    tick_at_ = NEVER;
    tick_n_ = 0;
}

uint64_t Kernel::tick_time(uint64_t n) const {
    if (tick_step_) return tick_origin_ + n * tick_step_;
    return tick_origin_ +
           static_cast<uint64_t>((static_cast<unsigned __int128>(tick_cycles_) * NS_PER_S * n) /
                                 tick_hz_);
}

// Ticks due up to `limit` while the exception cannot be taken: they leave one pending bit (when
// the tick pends at all), so they are counted at once. Time moves to the last of them.
void Kernel::tick_skip(uint64_t limit) {
    const uint64_t first = tick_n_ + 1;
    uint64_t last = first; // tick_at_ <= limit: at least this one
    if (tick_step_) {
        last = (limit - tick_origin_) / tick_step_;
    } else {
        const auto span = static_cast<unsigned __int128>(limit - tick_origin_) * tick_hz_;
        last =
            static_cast<uint64_t>(span / (static_cast<unsigned __int128>(tick_cycles_) * NS_PER_S));
        while (tick_time(last + 1) <= limit) ++last; // rounding of the division above
        while (last > first && tick_time(last) > limit) --last;
    }
    if (last < first) last = first;
    tick_n_ = last - 1;
    now_ = std::max(now_, tick_time(last));
    tick_at_ = tick_time(last);
    tick_fire();
    invalidate_next();
}

void Kernel::list(Timer* t) {
    armed_.push_back(t);
    t->listed_ = true;
}

// The earliest time of the listed timers; timers that are no longer set leave the list.
void Kernel::scan_list() {
    // Compacts armed_ in place: kept never passes the read position, so no unread entry is
    // overwritten. Clearing listed_ lets a later at() put the timer back on the list.
    uint64_t next = NEVER;
    size_t kept = 0;
    for (Timer* t : armed_) {
        if (t->when_ == NEVER) {
            t->listed_ = false;
            continue;
        }
        armed_[kept++] = t;
        if (t->when_ < next) next = t->when_;
    }
    armed_.resize(kept);
    list_next_ = next;
    list_dirty_ = false;
}

void Kernel::refresh_next() {
    if (list_dirty_) scan_list();
    next_ = std::min(list_next_, tick_at_);
    next_dirty_ = false;
}

inline void Kernel::fire_one(Timer* t) {
    if (!t->background_) --foreground_;
    t->when_ = NEVER;
    t->fire_(t->ctx_);
}

// Everything due at now_: the tick first, then the timers in the order they were made.
inline void Kernel::fire_due() {
    if (list_dirty_) scan_list();
    if (tick_at_ <= now_) tick_fire();
    if (list_next_ <= now_) {
        fire_listed();
        return;
    }
    next_ = std::min(list_next_, tick_at_);
    next_dirty_ = false;
}

// One pass: the listed timers due now and the earliest of the others. Usually one is due (a byte,
// a conversion): it fires with the next event already known.
void Kernel::fire_listed() {
    Timer* only = nullptr;
    size_t due = 0, kept = 0;
    uint64_t others = NEVER;
    for (Timer* t : armed_) {
        if (t->when_ == NEVER) {
            t->listed_ = false;
            continue;
        }
        armed_[kept++] = t;
        if (t->when_ <= now_) {
            if (due++ == 0) only = t;
        } else if (t->when_ < others) {
            others = t->when_;
        }
    }
    armed_.resize(kept);
    if (due == 1) {
        list_next_ = others;
        next_ = std::min(others, tick_at_);
        next_dirty_ = false;
        fire_one(only);
        return;
    }
    // Several at once: in the order they were made.
    due_.clear();
    for (Timer* t : armed_)
        if (t->when_ <= now_) due_.push_back(t);
    std::sort(due_.begin(), due_.end(),
              [](const Timer* a, const Timer* b) { return a->id_ < b->id_; });
    for (Timer* t : due_) {
        if (t->when_ > now_) continue; // moved by an earlier one
        list_dirty_ = true;
        invalidate_next();
        fire_one(t);
    }
}

void Kernel::run_events_until(uint64_t t) {
    for (;;) {
        uint64_t n = next_event();
        if (n > t) break;
        if (n > now_) now_ = n;
        // A run of ticks that cannot be taken before the next timer: counted at once.
        if (tick_at_ <= now_ && list_next_ > tick_at_ && !tick_can_run())
            tick_skip(std::min(t, list_next_ - 1));
        fire_due();
        if (deliverable()) deliver_interrupts();
    }
    if (t > now_) now_ = t;
}

// ---------------------------------------------------------------------------------------------------
Kernel::Kernel() {
    reset_core_state();
}

Kernel::~Kernel() {
    stop_firmware();
}

// The resumed fiber sees exit_requested_ in handle_requests(), or at the top of firmware_body() if
// it never ran, and finishes, which brings control back here. The fiber is freed only after that.
// A second call finds firmware_done_ set and does not resume.
void Kernel::stop_firmware() {
    if (!firmware_started_) return;
    if (!firmware_done_) {
        exit_requested_ = true;
        fiber_->resume();
    }
    fiber_.reset();
}

void Kernel::reset_core_state() {
    line_.clear();
    pending_.clear();
    enabled_.clear();
    active_.clear();
    for (uint32_t i = 0; i < NUM_IRQ; ++i) handlers_[i] = default_vector(i);
    enabled_.set(15, true); // SysTick is a system exception: its own enable bit gates it
    gate_ = GATE_NONE_READY;
    busy_until_ = 0;
    halted_ = false;
    entry_returned_ = false;
    last_poll_seq_ = UINT64_MAX;
}

void Kernel::set_hooks(void (*on_reset)(void*, ResetCause), void (*on_power_down)(void*),
                       void* ctx) {
    reset_hook_ = on_reset;
    power_down_hook_ = on_power_down;
    hook_ctx_ = ctx;
}

void Kernel::call_slow(uint64_t t) {
    if (t >= next_) {
        call_events(t);
        return;
    }
    now_ = t;
    if (deliverable()) deliver_interrupts();
    if (now_ >= deadline_) yield_();
}

void Kernel::call_events(uint64_t t) {
    run_events_until(t);
    if (deliverable()) deliver_interrupts();
    if (now_ >= deadline_) yield_();
}

// The tick due at now_, with nothing else due and its exception able to run: counted and taken,
// as fire_due() and deliver_interrupts() would (SysTick first unless a fault is pending).
inline void Kernel::take_tick() {
    ++tick_n_;
    tick_at_ = tick_step_ ? tick_at_ + tick_step_ : tick_time(tick_n_ + 1);
    next_ = std::min(list_next_, tick_at_);
    if (active_.w[0] & ((uint64_t(1) << FAULT_SYSTICK_IRQ) - 1)) {
        pend(FAULT_SYSTICK_IRQ);
        deliver_interrupts();
        return;
    }
    pending_.set(FAULT_SYSTICK_IRQ, false);
    active_.set(FAULT_SYSTICK_IRQ, false);
    gate_ |= GATE_HANDLER;
    handlers_[FAULT_SYSTICK_IRQ]();
    gate_ &= uint8_t(~GATE_HANDLER);
    if (line_.test(FAULT_SYSTICK_IRQ)) pend(FAULT_SYSTICK_IRQ);
    update_ready();
    if (deliverable()) deliver_interrupts();
}

void Kernel::idle_wait(uint64_t cap_ns) {
    if (idle_hook_ && idle_hook_(idle_ctx_)) request_yield();
    // The usual turn of a waiting loop: the tick comes next, alone, and its exception is taken.
    // (list_next_ is never later than the earliest listed timer, even while the list is dirty.)
    if (tick_at_ < list_next_ && tick_at_ >= now_ && tick_at_ - now_ <= cap_ns &&
        tick_at_ < deadline_ && tick_can_run()) {
        now_ = tick_at_;
        take_tick();
        return;
    }
    // Or nothing at all comes before the cap (a model's short operation ends there).
    if (!next_dirty_ && next_ > now_ && next_ - now_ > cap_ns && deadline_ > now_ &&
        deadline_ - now_ > cap_ns) {
        now_ += cap_ns;
        if (deliverable()) deliver_interrupts();
        return;
    }
    uint64_t target = std::min(next_event(), now_ + cap_ns);
    if (target > deadline_) target = std::max(deadline_, now_);
    run_events_until(target);
    if (deliverable()) deliver_interrupts();
    if (now_ >= deadline_) yield_();
}

void Kernel::busy_wait(uint64_t ns) {
    const uint64_t end = now_ + ns;
    while (now_ < end) {
        const uint64_t n = next_event();
        if (n > now_) now_ = std::min(n, end);
        if (n <= now_ && n == tick_at_ && tick_at_ < list_next_ && tick_can_run()) {
            take_tick(); // the usual event of a delay
        } else if (n <= now_) {
            // Ticks that cannot be taken, up to the next timer (or the hand-off): counted at once.
            if (tick_at_ <= now_ && list_next_ > tick_at_ && !tick_can_run())
                tick_skip(std::min({end, list_next_ - 1, std::max(deadline_, now_)}));
            fire_due();
        }
        if (deliverable()) deliver_interrupts();
        if (now_ >= deadline_) yield_();
    }
}

// ---------------------------------------------------------------------------------------------------
void Kernel::set_line(uint32_t irq, bool asserted) {
    if (irq >= NUM_IRQ || line_.test(irq) == asserted) return;
    line_.set(irq, asserted);
    if (asserted) {
        pend(irq);
    }
}

void Kernel::enable_irq(uint32_t irq, bool on) {
    if (irq >= NUM_IRQ) return;
    enabled_.set(irq, on);
    active_.set(irq, on && pending_.test(irq));
    update_ready();
}

bool Kernel::master_enable() {
    bool was = gate_ & GATE_MASKED;
    set_gate(GATE_MASKED, false);
    return was;
}

bool Kernel::master_disable() {
    bool was = gate_ & GATE_MASKED;
    set_gate(GATE_MASKED, true);
    return was;
}

void Kernel::register_handler(uint32_t irq, void (*handler)()) {
    if (irq < NUM_IRQ) handlers_[irq] = handler ? handler : default_vector(irq);
}

void Kernel::deliver_interrupts() {
    while (deliverable()) {
        const uint32_t n = active_.first();
        if (n == NUM_IRQ) {
            set_gate(GATE_NONE_READY, true);
            return;
        }
        pending_.set(n, false);
        active_.set(n, false);
        gate_ |= GATE_HANDLER;
        handlers_[n]();
        gate_ &= uint8_t(~GATE_HANDLER);
        // Level-sensitive lines still asserted on return pend again, as in the interrupt
        // controller.
        if (line_.test(n)) pend(n);
        update_ready();
    }
}

void Kernel::hard_fault(const char* why) {
    std::fprintf(stderr, "sim: hard fault: %s\n", why);
    gate_ |= GATE_HANDLER;
    handlers_[3]();
    halt();
}

// Idling rather than blocking keeps timers running and still yields at the deadline; a reset or
// exit request leaves the loop by longjmp.
void Kernel::halt() {
    halted_ = true;
    for (;;) idle_wait();
}

// ---------------------------------------------------------------------------------------------------
void Kernel::reset(ResetCause cause) {
    if (!firmware_started_) {
        std::fprintf(
            stderr, "sim: the firmware asked for a reset, but no firmware runs on its own stack\n");
        std::abort();
    }
    pending_cause_ = cause;
    ++resets_;
    std::longjmp(reset_jmp_, 1);
}

void Kernel::set_power_down(WakeCheck next_wake, WakeFire woke, void* ctx, ResetCause wake_cause) {
    wake_next_ = next_wake;
    wake_fired_ = woke;
    wake_ctx_ = ctx;
    wake_cause_ = wake_cause;
}

void Kernel::power_down(WakeCheck next_wake, WakeFire woke, void* ctx, ResetCause wake_cause) {
    set_power_down(next_wake, woke, ctx, wake_cause);
    powered_down_loop();
}

void Kernel::powered_down_loop() {
    gate_ |= GATE_POWER;
    busy_until_ = 0;
    if (power_down_hook_) power_down_hook_(hook_ctx_);
    for (;;) {
        uint64_t target = std::min(wake_next_(wake_ctx_), deadline_);
        if (target < now_) target = now_;
        run_events_until(target);
        if (wake_fired_(wake_ctx_)) reset(wake_cause_);
        if (now_ >= deadline_) yield_();
    }
}

void Kernel::start_powered_down(WakeCheck next_wake, WakeFire woke, void* ctx,
                                ResetCause wake_cause) {
    set_power_down(next_wake, woke, ctx, wake_cause);
    power_down_requested_ = true;
}

void Kernel::request_reset(ResetCause cause) {
    reset_requested_ = true;
    requested_cause_ = cause;
}

void Kernel::request_power_down(WakeCheck next_wake, WakeFire woke, void* ctx,
                                ResetCause wake_cause) {
    start_powered_down(next_wake, woke, ctx, wake_cause);
}

// The order matters: exit wins over everything. If both a reset and a power-down are requested,
// the reset jumps away with the power-down flag still set, and firmware_body() serves it on the
// way back up.
void Kernel::handle_requests() {
    if (exit_requested_) std::longjmp(reset_jmp_, 2);
    if (reset_requested_) {
        reset_requested_ = false;
        reset(requested_cause_);
    }
    if (power_down_requested_) {
        power_down_requested_ = false;
        powered_down_loop();
    }
}

bool Kernel::stuck() {
    if (powered_down() || power_down_requested_) return wake_next_(wake_ctx_) == NEVER;
    return halted_ && interrupts_masked() && next_event() == NEVER;
}

// ---------------------------------------------------------------------------------------------------
void Kernel::start_firmware(Entry entry) {
    entry_ = entry;
    // Deep enough for the sanitizer builds; only the pages the firmware touches are backed.
    fiber_ = std::make_unique<Fiber>(&Kernel::fiber_main, this, size_t(64) << 20);
    firmware_started_ = true;
}

void Kernel::fiber_main(void* self) {
    static_cast<Kernel*>(self)->firmware_body();
}

// suspend() returns once the controlling side resumes the fiber, so its requests take effect
// before any more firmware code runs.
void Kernel::yield_() {
    fiber_->suspend();
    handle_requests();
}

void Kernel::finish_firmware() {
    firmware_done_ = true;
    fiber_->finish();
}

// Nothing with a destructor lives in this frame across the setjmp: a reset or the end of the
// simulation longjmps back here from deep inside the firmware.
void Kernel::firmware_body() {
    // Tested before the setjmp because a stop before the first run_until() has no jump target yet.
    if (exit_requested_) finish_firmware();
    if (setjmp(reset_jmp_) == 2) finish_firmware();
    reset_core_state();
    restore_firmware_image();
    // Runs after the core state and globals are restored, so that what the hook sets up is not
    // wiped before the entry starts.
    if (reset_hook_) reset_hook_(hook_ctx_, pending_cause_);
    handle_requests();
    entry_();
    entry_returned_ = true;
    halt();
}

void Kernel::run_until(uint64_t t) {
    if (!firmware_started_) {
        // There is no fiber to suspend in this mode; a deadline of NEVER keeps the deadline checks
        // from reaching yield_().
        deadline_ = NEVER;
        run_events_until(t);
        return;
    }
    if (firmware_done_) return;
    deadline_ = t;
    fiber_->resume();
    // request_yield() overwrites deadline_ with 0, so a value other than t marks an early return.
    yielded_early_ = deadline_ != t;
}

} // namespace sim
