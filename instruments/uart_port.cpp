// The instrument UART driver. Each port's interrupt handler is the only writer of its receive
// write index and transmit read index; the foreground is the only writer of the other two. The
// flushes reset both indices of a ring with interrupts masked; the foreground primes the
// transmitter with the port's own interrupt kept out.
#include "instruments/uart_port.h"

#include "cmd/console.h"
#include "core/board_pins.h"
#include "core/board_util.h"
#include "core/wait.h"
#include "platform/platform.h"

// Finished replies and error texts, kept apart from the receive rings. The four Optode-port
// drivers share the first one, so opening any of them wipes the previous reply.
char uart3_prn_buf[UART_PRN_BUF_SIZE];
char uart4_prn_buf[UART_PRN_BUF_SIZE];

namespace {
constexpr uint8_t BACKSPACE = 0x08, ESCAPE = 0x1B;

// A board line and the level a port phase drives it to.
struct Line {
    BoardPin pin;
    bool high;
};
// What one phase of a port (init, open, close) does to the board.
struct Phase {
    // Driven in array order, and only the first `count` of them. UART2's open phase relies on this
    // to raise PIN_AUX_PWR3 before it moves the transceiver pair.
    Line lines[3];
    uint8_t count;
    bool echo_off; // the phase also turns the port's echo off
};

struct PortState {
    // Volatile because the handler and the foreground each watch an index the other one moves.
    // Equal indices mean empty, so one slot stays unused: a 256-byte ring holds 255.
    volatile uint32_t rx_write, rx_read, tx_write, tx_read;
    uint8_t echo_on;  // 0: bytes are stored as received
    bool last_was_cr; // echo line discipline: the previous received byte was CR
    uint8_t last_tx;  // the last byte queued, so that a CR LF pair is never doubled
    bool configured;  // uart_setup has run since reset
    // 0 until uart_setup() has run; uart_tx_bufr_flush() sizes its wait from it.
    uint32_t baud;
};

// The fixed wiring of one port. What changes at run time sits behind `state` and the ring
// pointers, so the table itself can be constant.
struct PortDesc {
    UartPort id;
    uint32_t base, periph, gpio_periph;
    BoardPin pins;         // receive and transmit pins; mask 0: not routed
    uint32_t rx_fn, tx_fn; // their pin functions
    uint32_t irq;
    uint8_t* rx_ring;
    uint8_t* tx_ring;
    uint32_t rx_size, tx_size; // powers of two
    Phase init, open, close;
    bool esc_ends_line; // a line read also ends at ESC (every port but UART3)
    PortState* state;
};

constexpr Phase NOTHING{{}, 0, false};

#if defined(VELSO_CHIP_TM4C1290)
uint8_t rx1[16], tx1[16], rx4[16], tx4[16], rx6[32], tx6[32];
PortState st1, st4, st6;
// UART4 has pin mask 0 on this chip, which makes uart_init() skip its pin set-up.
constexpr PortDesc PORTS[] = {
    {UartPort::uart1,
     UART1_BASE,
     SYSCTL_PERIPH_UART1,
     SYSCTL_PERIPH_GPIOB,
     PIN_UART1,
     GPIO_PB0_U1RX,
     GPIO_PB1_U1TX,
     INT_UART1,
     rx1,
     tx1,
     sizeof rx1,
     sizeof tx1,
     NOTHING,
     {{{PIN_SPARE_EN, true}}, 1, false},
     {{{PIN_SPARE_EN, false}}, 1, false},
     true,
     &st1},
    {UartPort::uart4, UART4_BASE, SYSCTL_PERIPH_UART4, 0, BoardPin{0, 0}, 0, 0, INT_UART4, rx4, tx4,
     sizeof rx4, sizeof tx4, NOTHING, NOTHING, NOTHING, true, &st4},
    {UartPort::uart6,
     UART6_BASE,
     SYSCTL_PERIPH_UART6,
     SYSCTL_PERIPH_GPIOP,
     PIN_UART6,
     GPIO_PP0_U6RX,
     GPIO_PP1_U6TX,
     INT_UART6,
     rx6,
     tx6,
     sizeof rx6,
     sizeof tx6,
     NOTHING,
     {{{PIN_SPARE_PORT, true}, {PIN_SPARE_EN, true}}, 2, false},
     {{{PIN_SPARE_PORT, false}, {PIN_SPARE_EN, false}}, 2, false},
     true,
     &st6},
};
#else
uint8_t rx2[128], tx2[128], rx3[256], tx3[128], rx4[256], tx4[128];
uint8_t rx5[128], tx5[128], rx6[128], tx6[128], rx7[128], tx7[128];
PortState st2, st3, st4, st5, st6, st7;

// The spare ports: PL7 and PK4 low at init, high while open.
constexpr Phase SPARE_IDLE{{{PIN_SPARE_PORT, false}, {PIN_SPARE_EN, false}}, 2, false};
// UART5, UART6 and UART7 share both lines, so initialising or closing one of them pulls the lines
// low for the other two as well.
constexpr Phase SPARE_OPEN{{{PIN_SPARE_PORT, true}, {PIN_SPARE_EN, true}}, 2, true};

// The aux port's transceiver pair always moves in opposite directions. Its init leaves auxiliary
// power 3 as it is (off from the boot's pin set-up): an instrument already powered there is not
// cut off by setting its port up again.
constexpr PortDesc PORTS[] = {
    {UartPort::uart2,
     UART2_BASE,
     SYSCTL_PERIPH_UART2,
     SYSCTL_PERIPH_GPIOG,
     PIN_UART2,
     GPIO_PG4_U2RX,
     GPIO_PG5_U2TX,
     INT_UART2,
     rx2,
     tx2,
     sizeof rx2,
     sizeof tx2,
     {{{PIN_AUX_XCVR_A, true}, {PIN_AUX_XCVR_B, false}}, 2, true},
     {{{PIN_AUX_PWR3, true}, {PIN_AUX_XCVR_A, false}, {PIN_AUX_XCVR_B, true}}, 3, false},
     {{{PIN_AUX_XCVR_A, true}, {PIN_AUX_XCVR_B, false}, {PIN_AUX_PWR3, false}}, 3, false},
     true,
     &st2},
    {UartPort::uart3,
     UART3_BASE,
     SYSCTL_PERIPH_UART3,
     SYSCTL_PERIPH_GPIOC,
     PIN_UART3,
     GPIO_PC6_U3RX,
     GPIO_PC7_U3TX,
     INT_UART3,
     rx3,
     tx3,
     sizeof rx3,
     sizeof tx3,
     {{{PIN_AUX_PWR1, false}}, 1, true},
     {{{PIN_OPTODE_PWR, true}}, 1, true},
     {{{PIN_OPTODE_PWR, false}}, 1, false},
     false,
     &st3},
    {UartPort::uart4,
     UART4_BASE,
     SYSCTL_PERIPH_UART4,
     SYSCTL_PERIPH_GPIOC,
     PIN_UART4,
     GPIO_PC4_U4RX,
     GPIO_PC5_U4TX,
     INT_UART4,
     rx4,
     tx4,
     sizeof rx4,
     sizeof tx4,
     {{{PIN_CTD_PWR, false}}, 1, true},
     NOTHING,
     NOTHING,
     true,
     &st4},
    {UartPort::uart5, UART5_BASE, SYSCTL_PERIPH_UART5, SYSCTL_PERIPH_GPIOE, PIN_UART5,
     GPIO_PE4_U5RX, GPIO_PE5_U5TX, INT_UART5, rx5, tx5, sizeof rx5, sizeof tx5, SPARE_IDLE,
     SPARE_OPEN, SPARE_IDLE, true, &st5},
    {UartPort::uart6, UART6_BASE, SYSCTL_PERIPH_UART6, SYSCTL_PERIPH_GPIOD, PIN_UART6,
     GPIO_PD4_U6RX, GPIO_PD5_U6TX, INT_UART6, rx6, tx6, sizeof rx6, sizeof tx6, SPARE_IDLE,
     SPARE_OPEN, SPARE_IDLE, true, &st6},
    {UartPort::uart7, UART7_BASE, SYSCTL_PERIPH_UART7, SYSCTL_PERIPH_GPIOE, PIN_UART7,
     GPIO_PE0_U7RX, GPIO_PE1_U7TX, INT_UART7, rx7, tx7, sizeof rx7, sizeof tx7, SPARE_IDLE,
     SPARE_OPEN, SPARE_IDLE, true, &st7},
};
#endif

// x & (x - 1) clears the lowest set bit: 128 gives 0 and passes, 96 gives 64 and stops the build.
template <size_t N> constexpr bool rings_are_powers_of_two(const PortDesc (&ports)[N]) {
    for (const PortDesc& p : ports)
        if ((p.rx_size & (p.rx_size - 1)) != 0 || (p.tx_size & (p.tx_size - 1)) != 0) return false;
    return true;
}

// A port that this chip's table lacks gives nullptr, which the callers turn into no action or a
// neutral result.
const PortDesc* find(UartPort id) {
    for (const PortDesc& p : PORTS)
        if (p.id == id) return &p;
    return nullptr;
}

// Unsigned subtraction and the mask take care of the wrap: write 3 and read 250 in a 256-byte ring
// give 9.
uint32_t used(uint32_t write, uint32_t read, uint32_t size) {
    return (write - read) & (size - 1);
}
bool rx_empty(const PortDesc& p) {
    return p.state->rx_write == p.state->rx_read;
}
// Full is one byte short of the size, since a completely filled ring would look empty: write 255
// with read 0 is full at 255 bytes.
bool rx_full(const PortDesc& p) {
    return ((p.state->rx_write + 1) & (p.rx_size - 1)) == p.state->rx_read;
}
bool tx_empty(const PortDesc& p) {
    return p.state->tx_write == p.state->tx_read;
}

void drive(const Phase& phase, const PortDesc& p) {
    for (uint8_t i = 0; i < phase.count; ++i) {
        const Line& l = phase.lines[i];
        const uint8_t level = l.high ? 0xFF : 0;
        GPIOPinWrite(l.pin.port, l.pin.mask, level); // level first: the pin never glitches
        GPIOPinTypeGPIOOutput(l.pin.port, l.pin.mask);
        GPIOPinWrite(l.pin.port, l.pin.mask, level);
    }
    // A phase can only turn the echo off; without the flag it leaves the setting as it was.
    if (phase.echo_off) p.state->echo_on = 0;
}

// Moves queued bytes into the hardware FIFO while it has room (handler, or foreground with the
// port's interrupt kept out).
void fill_fifo(const PortDesc& p) {
    PortState& s = *p.state;
    while (!tx_empty(p) && UARTSpaceAvail(p.base)) {
        const uint32_t r = s.tx_read;
        // A refused byte stays in the ring, because the read index moves only after the FIFO has
        // taken it.
        if (!UARTCharPutNonBlocking(p.base, p.tx_ring[r])) break;
        s.tx_read = (r + 1) & (p.tx_size - 1);
    }
}

// The transmit interrupt comes as the FIFO drains, so an idle transmitter has to get its first
// bytes from here. Before uart_setup() has run no UART register is touched, and bytes queued until
// then are discarded by its flush.
void prime(const PortDesc& p) {
    if (!p.state->configured || tx_empty(p)) return;
    // Holds off this port only; the other ports go on receiving.
    IntDisable(p.irq);
    fill_fifo(p);
    // Needed only for what did not fit into the FIFO; the handler sends the rest and turns the
    // interrupt off again.
    if (!tx_empty(p)) UARTIntEnable(p.base, UART_INT_TX);
    IntEnable(p.irq);
}

bool push_tx(const PortDesc& p, uint8_t byte) {
    PortState& s = *p.state;
    const uint32_t w = s.tx_write;
    const uint32_t next = (w + 1) & (p.tx_size - 1);
    if (next == s.tx_read) return false;
    // The byte goes in before the index moves, or the handler could send the slot's old content.
    p.tx_ring[w] = byte;
    s.tx_write = next;
    s.last_tx = byte;
    return true;
}

int pop_rx(const PortDesc& p) {
    PortState& s = *p.state;
    if (rx_empty(p)) return -1;
    const uint32_t r = s.rx_read;
    // Read before the index moves, since the handler may refill the slot from then on. The result
    // is 0 to 255, so a received 0xFF differs from the -1 for empty.
    const uint8_t byte = p.rx_ring[r];
    s.rx_read = (r + 1) & (p.rx_size - 1);
    return byte;
}

// ---- interrupt side ----

void store(const PortDesc& p, uint8_t byte, bool echo) {
    if (rx_full(p)) return; // dropped
    PortState& s = *p.state;
    const uint32_t w = s.rx_write;
    p.rx_ring[w] = byte;
    s.rx_write = (w + 1) & (p.rx_size - 1);
    if (echo) UARTputc(byte); // never waits: a full console ring drops the echo
}

// Echo on: console-style line discipline, shown on the console.
void receive_echoed(const PortDesc& p, uint8_t byte) {
    PortState& s = *p.state;
    const bool after_cr = s.last_was_cr;
    switch (byte) {
    case BACKSPACE:
        s.last_was_cr = false;
        if (rx_empty(p)) return;
        // Takes back the newest unread byte. The check above keeps the index from stepping behind
        // the reader, which would make an empty ring look full.
        s.rx_write = (s.rx_write - 1) & (p.rx_size - 1);
        UARTputc(BACKSPACE);
        UARTputc(' ');
        UARTputc(BACKSPACE);
        return;
    case '\n':
        // CR LF counts as one line end. Clearing the flag limits this to one LF: CR LF LF stores
        // two CRs.
        if (after_cr) {
            s.last_was_cr = false;
            return;
        }
        [[fallthrough]];
    case '\r':
    case ESCAPE:
        s.last_was_cr = byte == '\r';
        UARTputc('\n');
        store(p, '\r', true);
        return;
    default:
        s.last_was_cr = false;
        store(p, byte, true);
        return;
    }
}
} // namespace

static_assert(rings_are_powers_of_two(PORTS), "ring positions wrap by masking");

void uart_isr(UartPort port) {
    const PortDesc* p = find(port);
    if (!p) return;
    const uint32_t status = UARTIntStatus(p->base, true);
    // Cleared before the work, so that a byte arriving meanwhile raises the interrupt again.
    UARTIntClear(p->base, status);
    if (status & UART_INT_TX) {
        fill_fifo(*p);
        if (tx_empty(*p)) UARTIntDisable(p->base, UART_INT_TX);
    }
    // The receive time-out covers bytes too few to reach the FIFO level, such as the last byte of
    // a reply; without it they would sit in the FIFO until more came.
    if (status & (UART_INT_RX | UART_INT_RT)) {
        while (UARTCharsAvail(p->base)) {
            const int32_t byte = UARTCharGetNonBlocking(p->base);
            if (byte < 0) break;
            if (!p->state->echo_on)
                store(*p, static_cast<uint8_t>(byte), false);
            else
                receive_echoed(*p, static_cast<uint8_t>(byte));
        }
        fill_fifo(*p);
        if (!tx_empty(*p)) UARTIntEnable(p->base, UART_INT_TX);
    }
}

#if defined(VELSO_CHIP_TM4C1290)
// C linkage keeps the plain symbol name. The hardware passes no argument, so each handler names
// its own port.
extern "C" void UART1IntHandler(void) {
    uart_isr(UartPort::uart1);
}
extern "C" void UART4IntHandler(void) {
    uart_isr(UartPort::uart4);
}
extern "C" void UART6IntHandler(void) {
    uart_isr(UartPort::uart6);
}
#else
extern "C" void UART2IntHandler(void) {
    uart_isr(UartPort::uart2);
}
extern "C" void UART3IntHandler(void) {
    uart_isr(UartPort::uart3);
}
extern "C" void UART4IntHandler(void) {
    uart_isr(UartPort::uart4);
}
extern "C" void UART5IntHandler(void) {
    uart_isr(UartPort::uart5);
}
extern "C" void UART6IntHandler(void) {
    uart_isr(UartPort::uart6);
}
extern "C" void UART7IntHandler(void) {
    uart_isr(UartPort::uart7);
}
#endif

// ---- foreground ----

void uart_init(UartPort port) {
    const PortDesc* p = find(port);
    if (!p) return;
    if (p->pins.mask != 0) {
        // The GPIO block needs its clock before its registers can be written.
        periph_enable_wait(p->gpio_periph);
        periph_enable_wait(p->periph);
        GPIOPinConfigure(p->rx_fn);
        GPIOPinConfigure(p->tx_fn);
        GPIOPinTypeUART(p->pins.port, p->pins.mask);
    }
    // On the larger table this pulls PIN_CTD_PWR low for UART4 and both spare lines for UART5 to
    // UART7, so it has to come before the instrument is powered. UART3's init leaves
    // PIN_OPTODE_PWR alone.
    drive(p->init, *p);
    // The baud generator now runs from the internal oscillator, so the clock rate given to
    // uart_setup() has to be that oscillator's, not the system clock's.
    if (periph_enable_wait(p->periph)) UARTClockSourceSet(p->base, UART_CLOCK_PIOSC);
    p->state->echo_on = 0;
}

void uart_setup(UartPort port, uint32_t baud, uint32_t src_clock_hz) {
    const PortDesc* p = find(port);
    if (!p || baud == 0) return;
    if (!periph_enable_wait(p->periph)) return;
    // The handler stays out while the line settings, rings and interrupt sources change.
    IntDisable(p->irq);
    UARTConfigSetExpClk(p->base, src_clock_hz, baud,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    UARTFIFOEnable(p->base);
    UARTFIFOLevelSet(p->base, UART_FIFO_TX1_8, UART_FIFO_RX1_8);
    p->state->configured = true;
    p->state->baud = baud;
    uart_rx_bufr_flush(port);
    uart_tx_bufr_flush(port, 1);
    UARTIntDisable(p->base, 0xFFFFFFFF);
    // Transmit is left out because nothing is queued yet; prime() enables it on demand.
    UARTIntEnable(p->base, UART_INT_RX | UART_INT_RT);
    IntEnable(p->irq);
    UARTEnable(p->base);
}

void uart_port_open(UartPort port) {
    if (const PortDesc* p = find(port)) drive(p->open, *p);
}

void uart_port_close(UartPort port) {
    if (const PortDesc* p = find(port)) drive(p->close, *p);
}

int uart_write(UartPort port, const char* bytes, uint32_t len) {
    const PortDesc* p = find(port);
    if (!p || !bytes) return 0;
    uint32_t count = 0;
    for (; count < len; ++count) {
        const uint8_t b = static_cast<uint8_t>(bytes[count]);
        // A bare LF gets a CR in front: "a\nb" queues four bytes and returns 3. If the CR fits but
        // the LF does not, `last_tx` is CR, so a retry from the returned position adds no second
        // one.
        if (b == '\n' && p->state->last_tx != '\r' && !push_tx(*p, '\r')) break;
        if (!push_tx(*p, b)) break;
    }
    prime(*p);
    // Never waits for room; a result below `len` tells the caller where to go on.
    return static_cast<int>(count);
}

bool uart_tx_byte(UartPort port, uint8_t byte) {
    const PortDesc* p = find(port);
    // Goes out as it is, without a CR added before an LF.
    if (!p || !push_tx(*p, byte)) return false;
    prime(*p);
    return true;
}

bool uart_tx_bufr_flush(UartPort port, int discard) {
    const PortDesc* p = find(port);
    if (!p) return true;
    if (discard == 0) {
        // Every byte of a full ring at the line rate (10 bits each), with 100 ms to spare.
        const uint32_t baud = p->state->baud ? p->state->baud : 1;
        // For a 128-byte ring at 9600 baud: 1280000 / 9600 = 133, plus 100 makes 233 ms.
        const uint32_t limit_ms = p->tx_size * 10u * 1000u / baud + 100u;
        // True means that the ring is empty; the last bytes may still be in the hardware FIFO.
        return wait_until([p] { return tx_empty(*p); }, Deadline::ms(limit_ms));
    }
    // Both indices have to change together, or the handler could see a half-reset ring. Interrupts
    // come back on only if they were on before, so a caller's own masked section stays masked.
    const bool was_masked = IntMasterDisable();
    p->state->tx_read = 0;
    p->state->tx_write = 0;
    if (!was_masked) IntMasterEnable();
    return true;
}

int uart_tx_bufr_bytes_free(UartPort port) {
    const PortDesc* p = find(port);
    if (!p) return 0;
    return static_cast<int>(p->tx_size - used(p->state->tx_write, p->state->tx_read, p->tx_size));
}

void uart_rx_bufr_flush(UartPort port) {
    const PortDesc* p = find(port);
    if (!p) return;
    const bool was_masked = IntMasterDisable();
    p->state->rx_read = 0;
    p->state->rx_write = 0;
    if (!was_masked) IntMasterEnable();
}

int uart_rx_bytes_avail(UartPort port) {
    const PortDesc* p = find(port);
    if (!p) return 0;
    return static_cast<int>(used(p->state->rx_write, p->state->rx_read, p->rx_size));
}

int uart_rx_byte(UartPort port, uint32_t wait_ms) {
    const PortDesc* p = find(port);
    if (!p) return -1;
    if (rx_empty(*p) &&
        (wait_ms == 0 || !wait_until([p] { return !rx_empty(*p); }, Deadline::ms(wait_ms))))
        return -1;
    return pop_rx(*p);
}

int uart_rx_str(UartPort port, char* buf, uint32_t len, uint32_t wait_ms) {
    const PortDesc* p = find(port);
    uint32_t count = 0;
    if (p) {
        // One deadline covers the whole line and is not restarted by each byte.
        Deadline deadline = Deadline::ms(wait_ms);
        for (;;) {
            if (!wait_until([p] { return !rx_empty(*p); }, deadline)) break;
            const int byte = pop_rx(*p);
            if (byte == '\r' || byte == '\n' || (byte == ESCAPE && p->esc_ends_line)) break;
            // Bytes beyond `len` - 1 are read and dropped until the line ends, so the rest of a
            // long line does not turn up in the next read. With `len` 4, three are kept.
            if (byte >= 0 && count + 1 < len) buf[count++] = static_cast<char>(byte);
        }
    }
    if (len > 0) buf[count] = '\0';
    return static_cast<int>(count);
}

int uart_rx_bufr_peek(UartPort port, uint8_t byte) {
    const PortDesc* p = find(port);
    if (!p) return -1;
    // Works on a snapshot and takes nothing out of the ring; the result counts from the next
    // unread byte, so 0 means that byte itself.
    const uint32_t read = p->state->rx_read;
    const uint32_t count = used(p->state->rx_write, read, p->rx_size);
    for (uint32_t i = 0; i < count; ++i)
        if (p->rx_ring[(read + i) & (p->rx_size - 1)] == byte) return static_cast<int>(i);
    return -1;
}

// uart_init() and open phases that carry `echo_off` turn the echo off again, so enable it after
// them.
void uart_echo_set(UartPort port, int enable) {
    if (const PortDesc* p = find(port)) p->state->echo_on = enable ? 1 : 0;
}

uint32_t uart_rx_ring_size(UartPort port) {
    const PortDesc* p = find(port);
    return p ? p->rx_size : 0;
}

uint32_t uart_tx_ring_size(UartPort port) {
    const PortDesc* p = find(port);
    return p ? p->tx_size : 0;
}

uint32_t uart_baud(UartPort port) {
    const PortDesc* p = find(port);
    return p ? p->state->baud : 0;
}
