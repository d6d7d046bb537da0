#include "sim/board.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/hibernate.h"
#include "platform/memmap.h"
#include "platform/sysctl.h"
#include "sim/analog_front_end.h" // measurement chain
#include "sim/board_devices.h"    // Dralo3 baseboard devices

namespace sim {

Board* g_board = nullptr;

namespace {

constexpr uint32_t uart_irqs[8] = {INT_UART0, INT_UART1, INT_UART2, INT_UART3,
                                   INT_UART4, INT_UART5, INT_UART6, INT_UART7};
constexpr uint32_t ssi_bases[4] = {SSI0_BASE, SSI1_BASE, SSI2_BASE, SSI3_BASE};

// Receive and transmit pins of the instrument UARTs (function 1).
struct UartPins {
    int uart;
    uint32_t port;
    uint8_t rx, tx;
};
constexpr UartPins TM4C123_UART_PINS[] = {
    {2, GPIO_PORTG_BASE, GPIO_PIN_4, GPIO_PIN_5}, {3, GPIO_PORTC_BASE, GPIO_PIN_6, GPIO_PIN_7},
    {4, GPIO_PORTC_BASE, GPIO_PIN_4, GPIO_PIN_5}, {5, GPIO_PORTE_BASE, GPIO_PIN_4, GPIO_PIN_5},
    {6, GPIO_PORTD_BASE, GPIO_PIN_4, GPIO_PIN_5}, {7, GPIO_PORTE_BASE, GPIO_PIN_0, GPIO_PIN_1},
};
constexpr UartPins TM4C1290_UART_PINS[] = {
    {1, GPIO_PORTB_BASE, GPIO_PIN_0, GPIO_PIN_1},
    {6, GPIO_PORTP_BASE, GPIO_PIN_0, GPIO_PIN_1},
};

} // namespace

void no_current_board() {
    std::fprintf(stderr, "sim: a platform operation was called with no simulated board\n");
    std::abort();
}

bool board_exists() {
    return g_board != nullptr;
}

Board::Board(const BoardOptions& options)
    : config(board_config(options.kind)), sysctl(kernel, config), gpio(config), systick(kernel),
      hib(kernel, config.tm4c129), eeprom(config.eeprom_bytes), i2c(kernel, gpio),
      fram(config.fram_bytes, config.fram_two_byte_addr), ds3231(kernel),
      energy(kernel, gpio, config) {
    if (g_board) throw BoardError("only one simulated board can exist at a time");
    wall_start_ns_ = BoardStore::wall_ns();
    for (int i = 0; i < 8; ++i) uarts[i] = std::make_unique<UartModel>(kernel, i, uart_irqs[i]);
    for (int i = 0; i < 4; ++i) ssi[i] = std::make_unique<SsiModel>(kernel, gpio, i);
    for (auto& a : adc) a = std::make_unique<AdcModel>(kernel);
    // --- measurement chain: converters on SSI3 and SSI1, on-chip ADC sources ---
    analog = std::make_unique<AnalogFrontEnd>(kernel, gpio, *ssi[3], *ssi[1], *adc[0]);
    if (config.kind == BoardKind::dralo3) // baseboard devices
        devices = std::make_unique<BoardDevices>(kernel, gpio, i2c, *ssi[2], *uarts[6], *analog);
    energy.attach(&analog->scenario(), devices ? &devices->expander() : nullptr);
    if (devices)
        devices->set_supply_listener([](void* e) { static_cast<EnergyModel*>(e)->changed(); },
                                     &energy);
    uarts[0]->set_pin_check(&Board::console_routed, this);
    // Instrument UARTs reach their line only through their pins in the UART function.
    for (int i = 1; i < 8; ++i) {
        routes_[i] = UartRoute{this, 0, 0, 0};
        uarts[i]->set_pin_check(&Board::instrument_routed, &routes_[i]);
    }
    for (const UartPins& p : config.tm4c129 ? std::span<const UartPins>(TM4C1290_UART_PINS)
                                            : std::span<const UartPins>(TM4C123_UART_PINS))
        routes_[p.uart] = UartRoute{this, p.port, p.rx, p.tx};
    hib.attach_wake_pin(&uarts[0]->peer());
    hib.set_power_down(&Board::on_hibernate, this);
    i2c.attach(0x50, &fram);
    if (!config.fram_two_byte_addr) i2c.attach(0x51, &fram);
    i2c.attach(Ds3231Model::ADDRESS, &ds3231); // DS3231 clock
    kernel.set_hooks(&Board::on_reset, &Board::on_power_down, this);

    if (!options.dir.empty()) {
        store_ = std::make_unique<BoardStore>(options.dir, config.name, config.eeprom_bytes,
                                              config.fram_bytes);
        const StoredBoard& s = store_->loaded();
        if (!s.eeprom.empty()) eeprom.bytes() = s.eeprom;
        if (!s.fram.empty()) fram.bytes() = s.fram;
        if (s.hib && !options.power_on) {
            HibState h = s.hib->state;
            // A run that ended without saving while the board was awake after a wake: the board
            // goes back to that sleep, and the wake comes again (a missed RTC match at once).
            resumed_wake_ = !h.hibernating && s.hib->awake_since_wake;
            if (resumed_wake_) h.hibernating = true;
            uint64_t now = BoardStore::wall_ns();
            hib.load(h, now > s.hib->stored_wall_ns ? now - s.hib->stored_wall_ns : 0,
                     resumed_wake_);
            start_hibernating_ = h.hibernating;
        }
        insert_card(options.dir + "/card.img");
        sd_card.set_deferred(true);
        eeprom.set_store_hook(&Board::on_eeprom_store, this);
        fram.set_store_hook(&Board::on_fram_store, this);
        // --- DS3231 clock: kept by its own cell through a battery change, unless that was removed
        std::string ds3231_error;
        if (!options.clock_cell_removed && !ds3231.load(options.dir, ds3231_error))
            throw BoardError(ds3231_error);
        ds3231_committed_ = ds3231.changes();
        // --- end DS3231 clock ---
    }
    kernel.set_idle_hook(&Board::on_idle, this);
    Kernel::snapshot_firmware_image();
    Kernel::restore_firmware_image();
    g_board = this;
}

// A new board comes with a card as cards are sold: partitioned and FAT-formatted.
void Board::insert_card(const std::string& image) {
    constexpr uint64_t NEW_CARD_BYTES = 64ULL << 20;
    if (access(image.c_str(), F_OK) != 0 && !SdCard::create_new_card(image, NEW_CARD_BYTES))
        throw BoardError(image + ": cannot create the card image (is mkfs.fat installed?)");
    if (!sd_card.open(image)) throw BoardError(image + ": cannot open the card image");
    sd_card.attach(*ssi[0], gpio);
}

Board::~Board() {
    try {
        save();
    } catch (const BoardError& e) {
        std::fprintf(stderr, "velso_board: %s\n", e.what());
    }
    kernel.stop_firmware();
    g_board = nullptr;
}

void Board::start(Kernel::Entry entry) {
    if (start_hibernating_) {
        hib.start_powered_down();
        kernel.start_powered_down(&HibModel::next_wake, &HibModel::woke, &hib,
                                  ResetCause::hibernation_wake);
    }
    kernel.start_firmware(entry);
}

// Runs on the firmware's side (a store hook): a board directory that fails is reported, and the
// firmware goes on (exceptions never cross the firmware's frames).
void Board::stage(BoardStore::Target target, uint64_t offset, const void* data, size_t len) {
    ++stores_;
    if (!store_) return;
    try {
        // A full journal is committed first, with the output printed so far.
        if (!store_->room(len) && !committing_) commit();
        store_->stage(target, offset, data, len);
    } catch (const BoardError& e) {
        std::fprintf(stderr, "velso_board: %s\n", e.what());
    }
}

void Board::on_eeprom_store(void* self, uint32_t offset, uint32_t len) {
    auto* b = static_cast<Board*>(self);
    b->stage(BoardStore::EEPROM, offset, b->eeprom.bytes().data() + offset, len);
}

void Board::on_fram_store(void* self, uint32_t offset, uint32_t len) {
    auto* b = static_cast<Board*>(self);
    b->stage(BoardStore::FRAM, offset, b->fram.bytes().data() + offset, len);
}

StoredHib Board::hib_image(bool keep_wake) const {
    StoredHib h;
    h.state = hib.state();
    h.stored_wall_ns = BoardStore::wall_ns();
    h.awake_since_wake = !h.state.hibernating && awake_since_wake_ && keep_wake;
    return h;
}

void Board::commit() {
    if (!store_ || committing_) return;
    committing_ = true;
    try {
        // The output first: a journal that fills up while the card's blocks are staged commits
        // with it (output may go out with stores that come after it, never after them).
        const uint64_t mark = sink_ ? sink_->stage_output() : store_->committed_output();
        store_->set_output_mark(mark);
        sd_card.take_deferred([this](uint32_t sector, const uint8_t* data) {
            stage(BoardStore::CARD, uint64_t(sector) * 512, data, 512);
        });
        if (hib.changes() != hib_committed_) {
            store_->stage_hibernation(hib_image(true));
            hib_committed_ = hib.changes();
        }
        store_->commit(mark);
        if (ds3231.changes() != ds3231_committed_) { // DS3231 clock
            std::string ds3231_error;
            if (!ds3231.save(store_->dir(), ds3231_error)) throw BoardError(ds3231_error);
            ds3231_committed_ = ds3231.changes();
        }
        if (sink_) sink_->published(mark);
    } catch (...) {
        committing_ = false;
        throw;
    }
    committing_ = false;
}

void Board::save(bool keep_wake) {
    if (!store_) return;
    // Everything, also what a test wrote into a model directly.
    stage(BoardStore::EEPROM, 0, eeprom.bytes().data(), eeprom.bytes().size());
    stage(BoardStore::FRAM, 0, fram.bytes().data(), fram.bytes().size());
    store_->stage_hibernation(hib_image(keep_wake));
    hib_committed_ = hib.changes();
    ds3231_committed_ = ds3231.changes() + 1; // always written
    commit();
}

bool Board::console_waiting() {
    UartModel& u = *uarts[0];
    if (!kernel.only_background_timers() || !powered_ || kernel.powered_down() || !u.enabled() ||
        u.busy() || u.chars_avail())
        return false;
    SerialPeer& p = u.peer();
    return !p.sending() && p.queued() == 0 && console_routed(this, false);
}

// The firmware idles. Once it has waited for the console for REST_NS, with no output and no store
// meanwhile, it rests there (it waits for a person or a host): the board commits what it stored.
// A shorter idle is a pause inside a piece of work (reading the RTC twice, a short poll), which may
// print something and store its progress only afterwards: no commit may fall in between.
bool Board::on_idle(void* self) {
    auto* b = static_cast<Board*>(self);
    if ((!b->store_ && !b->idle_listener_)) return false;
    if (!b->kernel.only_background_timers()) {
        b->quiet_since_ = NEVER;
        return false;
    }
    const uint64_t activity = b->stores_ + b->hib.changes() + b->sd_card.stats().blocks_written +
                              b->uarts[0]->peer().received();
    if (activity != b->activity_seen_ || !b->console_waiting()) {
        b->activity_seen_ = activity;
        b->quiet_since_ = NEVER;
        return false;
    }
    const uint64_t now = b->kernel.now();
    if (b->quiet_since_ == NEVER) b->quiet_since_ = now;
    if (now - b->quiet_since_ < REST_NS) return false;
    if (b->store_ && (b->store_->staged() || b->hib.changes() != b->hib_committed_ ||
                      b->sd_card.has_deferred() || (b->sink_ && b->sink_->has_output()))) {
        try {
            b->commit();
        } catch (const BoardError& e) {
            std::fprintf(stderr, "velso_board: %s\n", e.what());
        }
    }
    return b->idle_listener_ && b->idle_listener_(b->idle_ctx_, true);
}

SsiModel* Board::ssi_port(uint32_t base) {
    for (int i = 0; i < 4; ++i)
        if (ssi_bases[i] == base) return ssi[i].get();
    return nullptr;
}

AdcModel* Board::adc_unit(uint32_t base) {
    if (base == ADC0_BASE) return adc[0].get();
    if (base == ADC1_BASE) return adc[1].get();
    return nullptr;
}

PwmModel* Board::pwm_unit(uint32_t base) {
    if (base == PWM0_BASE) return &pwm[0];
    if (base == PWM1_BASE) return &pwm[1];
    return nullptr;
}

void Board::unclocked_access(uint32_t periph, const char* operation) {
    char why[160];
    std::snprintf(why, sizeof why, "%s: %s %u accessed while its clock is %s", operation,
                  SysCtlModel::periph_name(periph), periph & 0xFF,
                  sysctl.enabled(periph) ? "not ready yet" : "not enabled");
    if (!kernel.firmware_running()) {
        std::fprintf(stderr, "sim: %s\n", why);
        std::abort();
    }
    kernel.hard_fault(why);
}

void Board::peripheral_reset(uint32_t periph) {
    uint32_t cls = periph >> 8, inst = periph & 0xFF;
    if (cls == SYSCTL_PERIPH_CLASS_UART && inst < 8)
        uarts[inst]->reset();
    else if (cls == SYSCTL_PERIPH_CLASS_SSI && inst < 4)
        ssi[inst]->reset();
    else if (cls == SYSCTL_PERIPH_CLASS_I2C && inst == 0)
        i2c.reset();
    else if (cls == SYSCTL_PERIPH_CLASS_ADC && inst < 2)
        adc[inst]->reset();
    else if (cls == SYSCTL_PERIPH_CLASS_PWM && inst < 2)
        pwm[inst].reset();
}

void Board::reset_peripherals() {
    sysctl.core_reset();
    gpio.reset();
    systick.reset();
    for (auto& u : uarts) u->reset();
    i2c.reset();
    for (auto& s : ssi) s->reset();
    for (auto& a : adc) a->reset();
    for (auto& p : pwm) p.reset();
}

void Board::on_reset(void* self, ResetCause cause) {
    auto* b = static_cast<Board*>(self);
    if (cause == ResetCause::hibernation_wake) b->awake_since_wake_ = true;
    if (cause == ResetCause::power_on) b->awake_since_wake_ = false;
    b->reset_peripherals();
    b->energy.set_core(EnergyModel::Core::awake);
    b->hib.on_core_reset();
    static constexpr uint32_t cause_bits[] = {SYSCTL_CAUSE_POR, SYSCTL_CAUSE_SW, SYSCTL_CAUSE_POR};
    uint32_t bits = cause_bits[static_cast<int>(cause)];
    // The TM4C123 reports a wake from hibernation as a power-on; the TM4C1290 has a cause of its
    // own.
    if (cause == ResetCause::hibernation_wake && b->config.tm4c129) bits = SYSCTL_CAUSE_HIB;
    b->sysctl.add_reset_cause(bits);
}

void Board::on_power_down(void* self) {
    auto* b = static_cast<Board*>(self);
    bool retained = (b->hib.read(HIB_CTL) & HIB_CTL_VDD3ON) != 0;
    bool keep_pins = retained && b->powered_;
    b->reset_peripherals();
    b->eeprom.power_lost(); // a program operation stops where it stands
    if (!keep_pins) {
        b->gpio.set_unpowered(true);
        b->sd_card.power_lost(); // its supply is a pin
    }
    b->energy.set_core(b->powered_ ? EnergyModel::Core::hibernating : EnergyModel::Core::unpowered);
}

// Hibernation: what the firmware stored and printed since it last came to rest is committed, then
// the core powers down until its wake.
void Board::on_hibernate(void* self) {
    auto* b = static_cast<Board*>(self);
    if (!b->kernel.firmware_running()) return;
    try {
        b->commit();
    } catch (const BoardError& e) {
        std::fprintf(stderr, "velso_board: %s\n", e.what());
    }
    if (b->sleep_listener_ && b->sleep_listener_(b->sleep_ctx_)) b->kernel.request_yield();
    b->kernel.power_down(&HibModel::next_wake, &HibModel::woke, &b->hib,
                         ResetCause::hibernation_wake);
}

uint64_t Board::power_next(void* self) {
    auto* b = static_cast<Board*>(self);
    return b->powered_ ? b->kernel.now() : NEVER;
}

bool Board::power_woke(void* self) {
    auto* b = static_cast<Board*>(self);
    if (b->powered_) b->hib.clear_hibernating();
    return b->powered_;
}

void Board::power_cut() {
    powered_ = false;
    kernel.request_power_down(&Board::power_next, &Board::power_woke, this, ResetCause::power_on);
}

void Board::power_restore() {
    powered_ = true;
}

// The console line reaches UART0 through PA0/PA1 in their UART function and the transceiver, which
// is off only while both enables (active low) are driven high.
bool Board::console_routed(void* self, bool tx) {
    auto* b = static_cast<Board*>(self);
    uint8_t pin = tx ? GPIO_PIN_1 : GPIO_PIN_0;
    if (b->gpio.mode(GPIO_PORTA_BASE, pin) != PinMode::uart ||
        b->gpio.function(GPIO_PORTA_BASE, pin) != 1)
        return false;
    bool enables_off = b->gpio.mode(GPIO_PORTL_BASE, GPIO_PIN_0) == PinMode::output &&
                       b->gpio.level(GPIO_PORTL_BASE, GPIO_PIN_0) &&
                       b->gpio.mode(GPIO_PORTL_BASE, GPIO_PIN_1) == PinMode::output &&
                       b->gpio.level(GPIO_PORTL_BASE, GPIO_PIN_1);
    return !enables_off;
}

bool Board::instrument_routed(void* self, bool tx) {
    const auto* r = static_cast<const UartRoute*>(self);
    if (r->port == 0) return false; // no pins: the UART reaches nothing
    const uint8_t pin = tx ? r->tx : r->rx;
    const GpioModel& g = r->board->gpio;
    return g.mode(r->port, pin) == PinMode::uart && g.function(r->port, pin) == 1;
}

void Board::set_scenario(const Scenario& scenario) {
    optode_port.reset();
    ctd_port.reset();
    aux_port.reset();
    energy.rebase(); // what ran so far, at the currents it ran at
    analog->set_scenario(scenario);
    energy.changed();
    const Scenario& s = analog->scenario();
    optode_port = make_instrument(s.instruments.optode_port, kernel, gpio, *uarts[3], s);
    ctd_port = make_instrument(s.instruments.ctd_port, kernel, gpio, *uarts[4], s);
    if (!config.tm4c129)
        aux_port = make_instrument(s.instruments.aux_port, kernel, gpio, *uarts[2], s);
}

} // namespace sim
