// The simulated processor core: one virtual clock, the timers of the device models, the interrupt
// controller, idle-poll detection, and the firmware's stack with its resets and hand-offs.
//
// The firmware runs on a stack of its own on the controlling thread (sim/fiber.h): either the
// controlling side (a test, a benchmark, the program) or the firmware runs, never both. The
// controlling side hands over with run_until() and gets control back when virtual time reaches the
// deadline or when the idle hook asks for it; models therefore need no locks.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

inline constexpr uint64_t NEVER = UINT64_MAX;
inline constexpr uint64_t NS_PER_US = 1000, NS_PER_MS = 1000000, NS_PER_S = 1000000000;

class Kernel;

// One pending event of a model. A model owns its timers; the kernel calls fire(ctx) when due.
class Timer {
public:
    Timer(Kernel& kernel, void (*fire)(void*), void* ctx);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    inline void at(uint64_t when);
    void cancel() { at(NEVER); }
    uint64_t when() const { return when_; }
    bool armed() const { return when_ != NEVER; }
    // A background timer (a watchdog's) does not keep the board from counting as waiting: see
    // Kernel::only_background_timers(). Set before the timer is first set.
    void set_background(bool on) { background_ = on; }

private:
    friend class Kernel;
    Kernel& kernel_;
    void (*fire_)(void*);
    void* ctx_;
    uint64_t when_ = NEVER;
    uint64_t id_ = 0;     // registration order: due timers fire in this order
    bool listed_ = false; // in the kernel's list of set timers (dropped there lazily once idle)
    bool background_ = false;
};

class Fiber;

// Why the core restarts.
enum class ResetCause { power_on, software, hibernation_wake };

class Kernel {
public:
    using Entry = void (*)();
    static constexpr int NUM_IRQ = 160;

    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    uint64_t now() const { return now_; }

    // --- called by the platform operations (on the firmware's stack, or directly without one) ---
    // Start of every platform call: costs a little time, processes due events, delivers interrupts
    // and yields to the controlling side at the deadline. Returns the call's sequence number.
    uint64_t call(uint64_t cost_ns = 100) {
        const uint64_t s = ++seq_;
        const uint64_t t = now_ + cost_ns;
        // Usually nothing is due (next_ is 0 while the next event is unknown), no interrupt can be
        // taken and the hand-off is not reached: the call only costs its time.
        if (t < next_ && !deliverable() && t < deadline_)
            now_ = t;
        else
            call_slow(t);
        return s;
    }
    // A read-type call reports its key and result; a repeat of the immediately preceding call with
    // the same key and result is an idle poll and lets time run to the next event.
    void poll(uint64_t seq, uint64_t key, int64_t result) {
        const bool idle = seq == seq_ && last_poll_seq_ + 1 == seq && last_poll_key_ == key &&
                          last_poll_result_ == result;
        if (idle) idle_wait();
        last_poll_seq_ = seq_;
        last_poll_key_ = key;
        last_poll_result_ = result;
    }
    // Lets time run to the next event (at most `cap`), delivering interrupts: a blocking wait's
    // step.
    void idle_wait(uint64_t cap_ns = NS_PER_MS);
    // Busy wait: advances the clock by `ns`, event by event, delivering interrupts as they fall
    // due.
    void busy_wait(uint64_t ns);

    // Interrupt controller (vector numbers as in platform/memmap.h).
    void set_line(uint32_t irq, bool asserted); // level of a peripheral's interrupt line
    void pend(uint32_t irq) {                   // an edge event (SysTick)
        if (irq >= NUM_IRQ) return;
        pending_.set(irq, true);
        if (enabled_.test(irq)) {
            active_.set(irq, true);
            gate_ &= uint8_t(~GATE_NONE_READY);
        }
    }
    void enable_irq(uint32_t irq, bool on);
    bool master_enable();  // returns whether interrupts were masked before
    bool master_disable(); // returns whether interrupts were masked before
    void fault_mask() { gate_ |= GATE_FAULT; }
    void register_handler(uint32_t irq, void (*handler)());
    [[noreturn]] void hard_fault(const char* why);
    [[noreturn]] void halt(); // spins for ever (interrupts left as they are)

    // --- resets and power ---
    // Restarts the core: every firmware global gets its start-up value, the entry runs from the
    // top.
    [[noreturn]] void reset(ResetCause cause);
    // The core powers down until `wake_check` reports a wake (called as time runs); then it resets.
    // Used for hibernation and for a board without power.
    using WakeCheck =
        uint64_t (*)(void* ctx);          // returns the time of the next possible wake or NEVER
    using WakeFire = bool (*)(void* ctx); // true when the wake has happened at now()
    [[noreturn]] void power_down(WakeCheck next_wake, WakeFire woke, void* ctx,
                                 ResetCause wake_cause);
    // The firmware starts powered down (a board that was hibernating when the simulator
    // ended).
    void start_powered_down(WakeCheck next_wake, WakeFire woke, void* ctx, ResetCause wake_cause);
    bool powered_down() const { return gate_ & GATE_POWER; }
    bool halted() const { return halted_; }
    bool entry_returned() const { return entry_returned_; }
    bool interrupts_masked() const { return gate_ & (GATE_MASKED | GATE_FAULT); }
    bool in_handler() const { return gate_ & GATE_HANDLER; }
    uint64_t resets() const { return resets_; }
    // Called on the firmware's side each time it idles (an idle poll found nothing to do), before
    // time runs on to the next event: the firmware is waiting for something. A hook that returns
    // true hands control to the controlling side at once (run_until returns before its deadline).
    using IdleHook = bool (*)(void* ctx);
    void set_idle_hook(IdleHook hook, void* ctx) {
        idle_hook_ = hook;
        idle_ctx_ = ctx;
    }
    // True while every set timer is a background one: nothing but the tick is pending.
    bool only_background_timers() const { return foreground_ == 0 && now_ >= busy_until_; }
    // A model's operation that needs no timer (nothing happens when it ends but what the model
    // itself finds when next asked) keeps the board busy until `t`, as a set timer would.
    void busy_until(uint64_t t) {
        if (t > busy_until_) busy_until_ = t;
    }

    // The core's periodic tick (SysTick). It is no timer of the list: the kernel counts it from
    // virtual time, tick n at start + n periods, and pends its exception at each tick while
    // `pends` (SysTick's interrupt enable). Due at the same instant as a timer, it comes first.
    // Ticks that fall while the exception cannot be taken (interrupts masked, or its interrupt
    // off) merge into the one pending bit and are counted in one step.
    void tick_start(uint32_t period_cycles, uint32_t clock_hz);
    void tick_stop();
    void tick_pends(bool on) { tick_pends_ = on; }
    // Ticks since tick_start() up to now (0 while stopped).
    uint64_t tick_count() const { return tick_n_; }
    // When the next tick falls (NEVER while stopped).
    uint64_t tick_at() const { return tick_at_; }
    // Asks for the controlling side from the firmware's side (a model, a hook): the firmware stops
    // at its next platform call.
    void request_yield() { deadline_ = 0; }
    // Why the last run_until returned early (false: it reached its deadline).
    bool yielded_early() const { return yielded_early_; }
    // Hooks the board installs: at each core reset (before the entry runs) and when the core loses
    // power (hibernation, power cut), so that the core's peripherals restart from their reset
    // state.
    void set_hooks(void (*on_reset)(void*, ResetCause), void (*on_power_down)(void*), void* ctx);
    // Requests from the controlling side, carried out by the firmware when it next runs.
    void request_reset(ResetCause cause);
    void request_power_down(WakeCheck next_wake, WakeFire woke, void* ctx, ResetCause wake_cause);

    // --- the controlling side ---
    // Gives the firmware its stack (the entry runs at the first run_until). Without it the kernel
    // runs on the calling side only: firmware functions may be called directly ("no firmware"
    // mode).
    void start_firmware(Entry entry);
    bool firmware_running() const { return firmware_started_; }
    // Ends the firmware (it leaves from wherever it waits) and frees its stack. Idempotent.
    void stop_firmware();
    // Delivers due interrupts now (after an unmasking).
    void deliver_now() {
        if (deliverable()) deliver_interrupts();
    }
    // Runs until virtual time `t` (the firmware, or events only in no-firmware mode), or until the
    // idle hook or request_yield() hands control back earlier.
    void run_until(uint64_t t);
    // Earliest pending event time, NEVER when none.
    uint64_t next_event() {
        if (next_dirty_) refresh_next();
        return next_;
    }
    // True when nothing can ever happen again: halted with interrupts masked and no events, or
    // powered down with no wake possible.
    bool stuck();

    // Snapshot of the firmware's start-up data image; restoring it and zeroing bss is the reset.
    static void snapshot_firmware_image();
    static void restore_firmware_image();

private:
    friend class Timer;
    void add_timer(Timer* t);
    void remove_timer(Timer* t);
    // Keeps the earliest times right as a timer moves (the rare listing out of line, so that this
    // stays small enough to be inlined: it runs at every byte).
    void timer_changed(Timer* t, uint64_t old_when) {
        if (!t->background_ && (old_when == NEVER) != (t->when_ == NEVER))
            foreground_ += t->when_ == NEVER ? -1 : 1;
        if (t->when_ != NEVER && !t->listed_) list(t);
        if (t->when_ < list_next_)
            list_next_ = t->when_;
        else if (old_when == list_next_)
            list_dirty_ = true;
        if (t->when_ < next_)
            next_ = t->when_;
        else if (old_when == next_)
            invalidate_next();
    }
    void invalidate_next() {
        next_dirty_ = true;
        next_ = 0;
    }
    __attribute__((noinline)) void list(Timer* t);
    void run_events_until(uint64_t t);
    void fire_due();
    void fire_one(Timer* t);
    __attribute__((noinline)) void fire_listed();
    void scan_list();
    // The tick due at now_: counts it, pends SysTick, sets the next one.
    void tick_fire() {
        ++tick_n_;
        if (tick_pends_) pend(FAULT_SYSTICK_IRQ);
        tick_at_ = tick_step_ ? tick_at_ + tick_step_ : tick_time(tick_n_ + 1);
    }
    uint64_t tick_time(uint64_t n) const;
    bool tick_can_run() const {
        return tick_pends_ && enabled_.test(FAULT_SYSTICK_IRQ) && (gate_ & ~GATE_NONE_READY) == 0;
    }
    void tick_skip(uint64_t limit);
    void take_tick();
    void deliver_interrupts();
    bool deliverable() const { return gate_ == 0; }
    void set_gate(uint8_t bit, bool on) {
        gate_ = on ? uint8_t(gate_ | bit) : uint8_t(gate_ & ~bit);
    }
    void call_events(uint64_t t);
    __attribute__((noinline)) void call_slow(uint64_t t);
    void yield_();
    [[noreturn]] void finish_firmware();
    void update_ready() { set_gate(GATE_NONE_READY, !active_.any()); }
    void refresh_next();
    void set_power_down(WakeCheck next_wake, WakeFire woke, void* ctx, ResetCause wake_cause);
    [[noreturn]] void powered_down_loop();
    void handle_requests();
    static void fiber_main(void* self);
    [[noreturn]] void firmware_body();
    void reset_core_state();

    uint64_t now_ = 0;
    uint64_t deadline_ = NEVER;
    uint64_t seq_ = 0;
    // The last read-type call (its sequence number UINT64_MAX when there is none to compare).
    uint64_t last_poll_seq_ = UINT64_MAX, last_poll_key_ = 0;
    int64_t last_poll_result_ = 0;

    // The timers that are set (most models' timers are idle most of the time), and a scratch list
    // of those due.
    std::vector<Timer*> armed_, due_;
    uint64_t timer_ids_ = 0;
    // The tick (see tick_start): the next one, the count so far, the period.
    static constexpr uint32_t FAULT_SYSTICK_IRQ = 15;
    uint64_t tick_at_ = NEVER;
    uint64_t tick_n_ = 0, tick_origin_ = 0;
    uint64_t tick_step_ = 0; // the period in whole nanoseconds, 0 when it is no whole number
    uint32_t tick_cycles_ = 0, tick_hz_ = 1;
    bool tick_pends_ = false;
    uint64_t list_next_ = NEVER; // earliest time in the list
    bool list_dirty_ = false;
    int foreground_ = 0;      // set timers that are not background ones
    uint64_t busy_until_ = 0; // see busy_until()
    uint64_t next_ = NEVER;   // earliest event; 0 while next_dirty_ (every call then looks)
    bool next_dirty_ = false;

    // One bit per interrupt line: finding the next deliverable one is a few word operations, which
    // matters at a SysTick every simulated millisecond.
    struct IrqBits {
        static constexpr int WORDS = (NUM_IRQ + 63) / 64;
        uint64_t w[WORDS] = {};
        bool test(uint32_t i) const { return (w[i >> 6] >> (i & 63)) & 1; }
        void set(uint32_t i, bool on) {
            const uint64_t bit = uint64_t(1) << (i & 63);
            w[i >> 6] = on ? (w[i >> 6] | bit) : (w[i >> 6] & ~bit);
        }
        void clear() { *this = IrqBits{}; }
        // Lowest line set, or NUM_IRQ.
        uint32_t first() const {
            for (int k = 0; k < WORDS; ++k)
                if (w[k]) return uint32_t(k * 64 + __builtin_ctzll(w[k]));
            return NUM_IRQ;
        }
        bool any() const {
            uint64_t a = 0;
            for (int k = 0; k < WORDS; ++k) a |= w[k];
            return a != 0;
        }
    };
    // Line levels, pending and enabled interrupts, and those both pending and enabled.
    IrqBits line_, pending_, enabled_, active_;
    void (*handlers_[NUM_IRQ])() = {};
    // Whether an interrupt can be taken now, in one byte that is 0 when one can: nothing pending
    // and enabled, interrupts masked, a fault's mask, a handler running, the core powered down.
    static constexpr uint8_t GATE_NONE_READY = 1, GATE_MASKED = 2, GATE_FAULT = 4, GATE_HANDLER = 8,
                             GATE_POWER = 16;
    uint8_t gate_ = GATE_NONE_READY;
    bool halted_ = false;
    bool entry_returned_ = false;
    WakeCheck wake_next_ = nullptr;
    WakeFire wake_fired_ = nullptr;
    void* wake_ctx_ = nullptr;
    uint64_t resets_ = 0;
    ResetCause pending_cause_ = ResetCause::power_on;
    ResetCause wake_cause_ = ResetCause::power_on;
    bool power_down_requested_ = false;
    bool reset_requested_ = false;
    ResetCause requested_cause_ = ResetCause::power_on;
    void (*reset_hook_)(void*, ResetCause) = nullptr;
    void (*power_down_hook_)(void*) = nullptr;
    void* hook_ctx_ = nullptr;

    IdleHook idle_hook_ = nullptr;
    void* idle_ctx_ = nullptr;
    bool yielded_early_ = false;

    // Hand-off between the controlling side and the firmware.
    Entry entry_ = nullptr;
    std::unique_ptr<Fiber> fiber_;
    bool exit_requested_ = false;
    bool firmware_started_ = false;
    bool firmware_done_ = false;
    jmp_buf reset_jmp_;
};

inline void Timer::at(uint64_t when) {
    const uint64_t old = when_;
    when_ = when;
    kernel_.timer_changed(this, old);
}

} // namespace sim
