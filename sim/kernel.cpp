/*
 * Virtual time moves from one timer to the next: the clock jumps to the earliest event, due timers
 * fire, and the interrupts they raise are delivered. When the clock reaches the deadline, yield_()
 * suspends the firmware's fiber until run_until() or stop_firmware() resumes it. Requests from the
 * controlling side are flags that the firmware's side acts on after resuming. Resets and the final
 * exit longjmp back to firmware_body(), which rebuilds the core state and the firmware's globals
 * before entering the firmware again.
 */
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

// AddressSanitizer keeps its redzones inside these sections; plain byte loops that it does not
// check (and that the compiler must not turn into memcpy/memset calls, which it would check).
__attribute__((no_sanitize_address, optimize("no-tree-loop-distribute-patterns"))) void
copy_raw(char* dst, const char* src, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
#else
    std::memcpy(dst, src, n);
#endif
}

__attribute__((no_sanitize_address, optimize("no-tree-loop-distribute-patterns"))) void
zero_raw(char* dst, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    for (size_t i = 0; i < n; ++i) dst[i] = 0;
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
    if (t == tick_) {
        tick_ = nullptr;
    } else {
        // A timer that is still set counts in foreground_, so it must be taken out of the count
        // before it goes. The tick is not counted by timer_changed() and takes the other branch.
        if (t->when_ != NEVER && !t->background_) --foreground_;
        armed_.erase(std::remove(armed_.begin(), armed_.end(), t), armed_.end());
        list_dirty_ = true;
    }
    next_dirty_ = true;
}

void Kernel::set_tick_timer(Timer* t) {
    tick_ = t;
    next_dirty_ = true;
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

uint64_t Kernel::next_event() {
    if (next_dirty_) {
        if (list_dirty_) scan_list();
        next_ = std::min(list_next_, tick_ ? tick_->when_ : NEVER);
        next_dirty_ = false;
    }
    return next_;
}

// when_ is cleared before the callback so that the callback can set the timer again with at().
// This write bypasses timer_changed(), so the foreground count is adjusted here and the callers
// take care of the cached next times.
inline void Kernel::fire_one(Timer* t) {
    if (!t->background_ && t != tick_) --foreground_;
    t->when_ = NEVER;
    t->fire_(t->ctx_);
}

void Kernel::fire_due() {
    if (list_dirty_) scan_list();
    const uint64_t tick = tick_ ? tick_->when_ : NEVER;
    // The tick alone, most of the time: the list stays as it is.
    if (tick <= now_ && list_next_ > now_) {
        // The tick is left out of next_ before it fires. With the list next due at 5 ms, next_
        // becomes 5 ms; if the callback sets the tick for 4 ms, timer_changed() lowers it to 4 ms.
        next_ = list_next_;
        next_dirty_ = false;
        fire_one(tick_); // its next time goes through timer_changed
        return;
    }
    if (list_next_ <= now_) fire_listed(tick);
}

// One pass: the listed timers due now and the earliest of the others. Usually one is due (a byte,
// a conversion): it fires with the next event already known.
void Kernel::fire_listed(uint64_t tick) {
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
    if (due == 1 && tick > now_) {
        // The cached times must exclude the firing timer before its callback runs, because at()
        // compares new times against them.
        list_next_ = others;
        next_ = std::min(others, tick);
        next_dirty_ = false;
        fire_one(only);
        return;
    }
    // Several at once: in the order they were made.
    due_.clear();
    for (Timer* t : armed_)
        if (t->when_ <= now_) due_.push_back(t);
    if (tick <= now_) due_.push_back(tick_);
    std::sort(due_.begin(), due_.end(),
              [](const Timer* a, const Timer* b) { return a->id_ < b->id_; });
    for (Timer* t : due_) {
        if (t->when_ > now_) continue; // moved by an earlier one
        // Marked again for each timer: a callback that asks for next_event() clears both flags,
        // and the next firing would leave the cached times stale.
        list_dirty_ = next_dirty_ = true;
        fire_one(t);
    }
}

// Events at exactly t are included, as are those that callbacks set within the range. An overdue
// timer fires without moving the clock back.
void Kernel::run_events_until(uint64_t t) {
    for (;;) {
        uint64_t n = next_event();
        if (n > t) break;
        if (n > now_) now_ = n;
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

// The clock, the timers and the request flags are left alone, so virtual time runs on across a
// reset.
void Kernel::reset_core_state() {
    line_.clear();
    pending_.clear();
    enabled_.clear();
    for (uint32_t i = 0; i < NUM_IRQ; ++i) handlers_[i] = default_vector(i);
    enabled_.set(15, true); // SysTick is a system exception: its own enable bit gates it
    ready_ = false;
    masked_ = false;
    fault_masked_ = false;
    in_handler_ = false;
    halted_ = false;
    entry_returned_ = false;
    powered_down_ = false;
    last_poll_valid_ = false;
}

void Kernel::set_hooks(void (*on_reset)(void*, ResetCause), void (*on_power_down)(void*),
                       void* ctx) {
    reset_hook_ = on_reset;
    power_down_hook_ = on_power_down;
    hook_ctx_ = ctx;
}

void Kernel::call_events(uint64_t t) {
    run_events_until(t);
    if (deliverable()) deliver_interrupts();
    if (now_ >= deadline_) yield_();
}

void Kernel::idle_wait(uint64_t cap_ns) {
    if (idle_hook_ && idle_hook_(idle_ctx_)) request_yield();
    uint64_t target = std::min(next_event(), now_ + cap_ns);
    // After request_yield() the deadline is 0: at now_ = 700 the target becomes max(0, 700) = 700,
    // so the clock stays put and the yield follows at once.
    if (deadline_ != NEVER && target > deadline_) target = std::max(deadline_, now_);
    run_events_until(target);
    if (deliverable()) deliver_interrupts();
    if (now_ >= deadline_) yield_();
}

// Only the steps taken here count against ns, so time spent inside interrupt handlers lengthens
// the wait. With ns = 500 and an event 200 ahead, it steps 200, fires the event, then waits the
// remaining 300. An overdue event gives a step of 0 and fires first.
void Kernel::busy_wait(uint64_t ns) {
    while (ns > 0) {
        uint64_t n = next_event();
        uint64_t step = n > now_ ? std::min(ns, n - now_) : 0;
        now_ += step;
        ns -= step;
        if (n <= now_) fire_due();
        if (deliverable()) deliver_interrupts();
        if (now_ >= deadline_) yield_();
    }
}

// ---------------------------------------------------------------------------------------------------
void Kernel::update_ready() {
    ready_ = pending_.first_common(enabled_) < NUM_IRQ;
}

// Only a rising level pends the interrupt. Dropping the line does not clear a pending one, so a
// short pulse is still delivered.
void Kernel::set_line(uint32_t irq, bool asserted) {
    if (irq >= NUM_IRQ || line_.test(irq) == asserted) return;
    line_.set(irq, asserted);
    if (asserted) {
        pending_.set(irq, true);
        if (enabled_.test(irq)) ready_ = true;
    }
}

void Kernel::pend(uint32_t irq) {
    if (irq >= NUM_IRQ) return;
    pending_.set(irq, true);
    if (enabled_.test(irq)) ready_ = true;
}

void Kernel::enable_irq(uint32_t irq, bool on) {
    if (irq >= NUM_IRQ) return;
    enabled_.set(irq, on);
    update_ready();
}

bool Kernel::master_enable() {
    bool was = masked_;
    masked_ = false;
    return was;
}

bool Kernel::master_disable() {
    bool was = masked_;
    masked_ = true;
    return was;
}

void Kernel::register_handler(uint32_t irq, void (*handler)()) {
    if (irq < NUM_IRQ) handlers_[irq] = handler ? handler : default_vector(irq);
}

// The lowest-numbered pending and enabled interrupt goes first, and in_handler_ keeps platform
// calls made by a handler from nesting another delivery.
void Kernel::deliver_interrupts() {
    while (deliverable()) {
        const uint32_t n = pending_.first_common(enabled_);
        if (n == NUM_IRQ) {
            ready_ = false;
            return;
        }
        // Cleared before the handler runs, so that an event pended during the handler is kept and
        // delivered on the next pass.
        pending_.set(n, false);
        in_handler_ = true;
        handlers_[n]();
        in_handler_ = false;
        // Level-sensitive lines still asserted on return pend again, as in the interrupt
        // controller.
        if (line_.test(n)) pending_.set(n, true);
        update_ready();
    }
}

// in_handler_ stays true if the handler returns, so no interrupt is delivered while the core is
// halted.
void Kernel::hard_fault(const char* why) {
    std::fprintf(stderr, "sim: hard fault: %s\n", why);
    in_handler_ = true;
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

// Timers keep firing while powered down, but deliverable() holds interrupts back. The loop ends
// through reset() or an exit or reset request, and a wake time already past is treated as now.
void Kernel::powered_down_loop() {
    powered_down_ = true;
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
    if (powered_down_ || power_down_requested_) return wake_next_(wake_ctx_) == NEVER;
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
