// SSI (SPI master) operations on the simulated board.
#include "platform/memmap.h"
#include "platform/ssi.h"
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

namespace {

sim::SsiModel& ssi(sim::Board& b, uint32_t base, const char* op) {
    // The four ports are 4 KiB apart from SSI0.
    const uint32_t i = (base - SSI0_BASE) >> 12;
    if (i >= 4 || base != SSI0_BASE + (i << 12))
        b.kernel.hard_fault("SSI operation on an address that is no SSI port");
    b.require(sysctl_periph(SYSCTL_PERIPH_CLASS_SSI, i), op);
    return *b.ssi[i];
}

sim::SsiModel& ssi(uint32_t base, const char* op) {
    return ssi(board(), base, op);
}

} // namespace

void SSIConfigSetExpClk(uint32_t base, uint32_t ssi_clock_hz, uint32_t protocol, uint32_t,
                        uint32_t bit_rate, uint32_t data_width) {
    enter();
    // The divisor comes from the clock the caller names; the bits run from the real clock.
    uint32_t real = board().sysctl.clock_hz();
    // Asking for 1 Mbit/s while naming 16 MHz on a real 80 MHz clock gives 5 Mbit/s. That product
    // exceeds 32 bits, hence the widening; a named clock of 0 skips the division.
    uint64_t rate = ssi_clock_hz ? uint64_t(bit_rate) * real / ssi_clock_hz : bit_rate;
    ssi(base, "SSIConfigSetExpClk")
        .configure(real, protocol, static_cast<uint32_t>(rate), data_width);
}

void SSIEnable(uint32_t base) {
    enter();
    ssi(base, "SSIEnable").enable(true);
}

void SSIDisable(uint32_t base) {
    enter();
    ssi(base, "SSIDisable").enable(false);
}

void SSIDataPut(uint32_t base, uint32_t data) {
    sim::Board& b = board();
    b.kernel.call();
    sim::SsiModel& s = ssi(b, base, "SSIDataPut");
    while (!s.put(data)) b.kernel.idle_wait();
}

int32_t SSIDataPutNonBlocking(uint32_t base, uint32_t data) {
    enter();
    return ssi(base, "SSIDataPutNonBlocking").put(data) ? 1 : 0;
}

void SSIDataGet(uint32_t base, uint32_t* data) {
    sim::Board& b = board();
    b.kernel.call();
    sim::SsiModel& s = ssi(b, base, "SSIDataGet");
    // Time runs to the end of the word on the line (or to the next event before it).
    while (!s.get(*data)) {
        const uint64_t now = b.kernel.now(), done = s.word_done_at();
        b.kernel.idle_wait(done > now && done - now < sim::NS_PER_MS ? done - now : sim::NS_PER_MS);
    }
}

int32_t SSIDataGetNonBlocking(uint32_t base, uint32_t* data) {
    uint64_t s = enter();
    int32_t got = ssi(base, "SSIDataGetNonBlocking").get(*data) ? 1 : 0;
    return polled(s, key(Op::ssi_get, base), got);
}

bool SSIBusy(uint32_t base) {
    uint64_t s = enter();
    sim::SsiModel& m = ssi(base, "SSIBusy");
    const bool busy = polled(s, key(Op::ssi_busy, base), m.busy());
    // The answer is already fixed, so waiting here cannot turn it into false.
    if (busy) await_near(m.word_done_at());
    return busy;
}
