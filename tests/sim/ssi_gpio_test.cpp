// The SPI port and the GPIO pins as models, driven directly on a core of their own: each SPI word
// reaches its device when it starts and ends one word time later (alone or queued behind another,
// also when nobody looks at the port meanwhile), and keeps the board busy until then; pin levels
// follow the electrical rules and observers hear of every change of their pin, and of nothing else.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gpio.h"
#include "platform/memmap.h"
#include "sim/board_config.h"
#include "sim/gpio_model.h"
#include "sim/kernel.h"
#include "sim/ssi_model.h"

namespace {

using sim::NS_PER_US;

// Answers each byte with its complement and notes when it came.
class Recorder : public sim::SpiDevice {
public:
    explicit Recorder(sim::Kernel& k) : kernel_(k) {}
    uint8_t exchange(uint8_t mosi) override {
        seen.push_back({kernel_.now(), mosi});
        return static_cast<uint8_t>(~mosi);
    }
    struct Byte {
        uint64_t t;
        uint8_t value;
    };
    std::vector<Byte> seen;

private:
    sim::Kernel& kernel_;
};

constexpr sim::BoardPin NO_PINS[] = {{"none", GPIO_PORTA_BASE, 0, -1}};
constexpr sim::BoardConfig BARE = {
    sim::BoardKind::fenwo, "bare", "chip", false, 0, 0, 0, false, NO_PINS};

class SpiPort : public ::testing::Test {
protected:
    SpiPort() : gpio_(BARE), ssi_(kernel_, gpio_, 2), dev_(kernel_) {
        ssi_.attach(&dev_, sim::SsiModel::FRAME_SIGNAL, 0);
        ssi_.configure(50000000, 0, 1000000, 8); // 1 MHz: a word takes 8 us
        ssi_.enable(true);
    }
    void run_to(uint64_t t) { kernel_.run_until(t); }
    sim::Kernel kernel_;
    sim::GpioModel gpio_;
    sim::SsiModel ssi_;
    Recorder dev_;
    static constexpr uint64_t WORD = 8 * NS_PER_US;
};

TEST_F(SpiPort, AWordReachesItsDeviceAtOnceAndEndsOneWordTimeLater) {
    run_to(100 * NS_PER_US);
    const uint64_t t0 = kernel_.now();
    ASSERT_TRUE(ssi_.put(0x5A));
    ASSERT_EQ(dev_.seen.size(), 1u);
    EXPECT_EQ(dev_.seen[0].t, t0);
    uint32_t in = 0;
    run_to(t0 + WORD - 1);
    EXPECT_TRUE(ssi_.busy());
    EXPECT_FALSE(ssi_.get(in));
    EXPECT_FALSE(kernel_.only_background_timers()); // the word keeps the board busy
    EXPECT_EQ(ssi_.word_done_at(), t0 + WORD);
    run_to(t0 + WORD);
    EXPECT_TRUE(kernel_.only_background_timers());
    EXPECT_FALSE(ssi_.busy());
    ASSERT_TRUE(ssi_.get(in));
    EXPECT_EQ(in, 0xA5u);
    EXPECT_EQ(ssi_.word_done_at(), sim::NEVER);
}

TEST_F(SpiPort, QueuedWordsFollowBackToBackWhileNobodyLooks) {
    const uint64_t t0 = kernel_.now();
    for (uint8_t b : {1, 2, 3}) ASSERT_TRUE(ssi_.put(b));
    run_to(t0 + 10 * WORD); // no call to the port in between
    ASSERT_EQ(dev_.seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dev_.seen[i].t, t0 + i * WORD) << i;
        EXPECT_EQ(dev_.seen[i].value, i + 1) << i;
    }
    uint32_t in = 0;
    for (uint32_t b : {1u, 2u, 3u}) {
        ASSERT_TRUE(ssi_.get(in));
        EXPECT_EQ(in, (~b) & 0xFFu);
    }
    EXPECT_FALSE(ssi_.get(in));
}

TEST_F(SpiPort, AWordPutDuringAnotherStartsWhenItEnds) {
    const uint64_t t0 = kernel_.now();
    ASSERT_TRUE(ssi_.put(0x11));
    run_to(t0 + WORD / 2);
    ASSERT_TRUE(ssi_.put(0x22));
    EXPECT_EQ(dev_.seen.size(), 1u);
    run_to(t0 + WORD);
    ASSERT_EQ(dev_.seen.size(), 2u);
    EXPECT_EQ(dev_.seen[1].t, t0 + WORD);
    EXPECT_EQ(ssi_.word_done_at(), t0 + 2 * WORD);
    run_to(t0 + 2 * WORD);
    EXPECT_FALSE(ssi_.busy());
}

TEST_F(SpiPort, AStalledShifterSendsWhatWaitsWhenReleased) {
    ssi_.set_stalled(true);
    ASSERT_TRUE(ssi_.put(0x33));
    run_to(kernel_.now() + 5 * WORD);
    EXPECT_TRUE(dev_.seen.empty());
    EXPECT_TRUE(ssi_.busy());
    const uint64_t t1 = kernel_.now();
    ssi_.set_stalled(false);
    ASSERT_EQ(dev_.seen.size(), 1u);
    EXPECT_EQ(dev_.seen[0].t, t1);
    run_to(t1 + WORD);
    EXPECT_FALSE(ssi_.busy());
}

// ---------------------------------------------------------------------------------------------------
class Pins : public ::testing::Test {
protected:
    Pins() : gpio_(BARE) {}
    bool level() const { return gpio_.level(GPIO_PORTK_BASE, GPIO_PIN_2); }
    sim::GpioModel gpio_;
};

TEST_F(Pins, LevelsFollowTheModeTheRegisterThePullAndWhatDrivesThem) {
    enum Drive { none, low, high };
    struct Case {
        sim::PinMode mode;
        bool data;
        uint32_t pad;
        Drive drive;
        bool level;
    };
    using M = sim::PinMode;
    const uint32_t STD = GPIO_PIN_TYPE_STD, UP = GPIO_PIN_TYPE_STD_WPU,
                   DOWN = GPIO_PIN_TYPE_STD_WPD;
    const Case cases[] = {
        {M::output, true, STD, low, true},      // an output drives its register bit
        {M::output, false, UP, high, false},    //
        {M::output_od, true, UP, none, true},   // open drain released: the others and the pull-up
        {M::output_od, true, STD, low, false},  //   another pulls low
        {M::output_od, false, UP, high, false}, // we pull low
        {M::i2c, false, UP, none, true},        // a bus line released by the controller
        {M::i2c, false, UP, low, false},        //   held low by a device
        {M::input, false, UP, low, false},      // a driven input follows its driver
        {M::input, false, DOWN, high, true},    //
        {M::input, false, UP, none, true},      // else its pull
        {M::input, true, DOWN, none, false},    //
        {M::input, false, STD, none, false},    // floating: reads 0
        {M::uart, false, STD, none, true},      // an idle serial line is high
        {M::ssi, false, STD, none, false},      //
    };
    for (const Case& c : cases) {
        gpio_.reset();
        gpio_.set_mode(GPIO_PORTK_BASE, GPIO_PIN_2, c.mode);
        gpio_.set_pad(GPIO_PORTK_BASE, GPIO_PIN_2, c.pad);
        gpio_.write(GPIO_PORTK_BASE, GPIO_PIN_2, c.data ? 0xFF : 0);
        if (c.drive != none) gpio_.drive(GPIO_PORTK_BASE, GPIO_PIN_2, c.drive == high);
        EXPECT_EQ(level(), c.level) << "case " << (&c - cases);
        gpio_.release(GPIO_PORTK_BASE, GPIO_PIN_2);
    }
}

TEST_F(Pins, ObserversHearOfTheirPinsChangesOnly) {
    std::vector<int> heard;
    static std::vector<int>* log = nullptr;
    log = &heard;
    auto note = [](void* ctx, bool level) {
        log->push_back(static_cast<int>(reinterpret_cast<intptr_t>(ctx)) * 10 + level);
    };
    gpio_.set_mode(GPIO_PORTK_BASE, GPIO_PIN_2 | GPIO_PIN_3, sim::PinMode::output);
    gpio_.set_mode(GPIO_PORTB_BASE, GPIO_PIN_2, sim::PinMode::output);
    gpio_.observe(GPIO_PORTK_BASE, GPIO_PIN_2, note, reinterpret_cast<void*>(1));
    gpio_.observe(GPIO_PORTB_BASE, GPIO_PIN_2, note, reinterpret_cast<void*>(2));
    gpio_.observe(GPIO_PORTK_BASE, GPIO_PIN_3, note, reinterpret_cast<void*>(3));
    gpio_.write(GPIO_PORTK_BASE, GPIO_PIN_2, 0xFF); // K2 rises
    gpio_.write(GPIO_PORTK_BASE, GPIO_PIN_2, 0xFF); // no change
    gpio_.write(GPIO_PORTB_BASE, GPIO_PIN_2, 0xFF); // B2 rises (same pin, other port)
    gpio_.write(GPIO_PORTK_BASE, GPIO_PIN_2 | GPIO_PIN_3, GPIO_PIN_3); // K2 falls, K3 rises
    gpio_.set_unpowered(true);                                         // everything low
    EXPECT_EQ(heard, (std::vector<int>{11, 21, 10, 31, 20, 30}));
    gpio_.unobserve(reinterpret_cast<void*>(1));
    heard.clear();
    gpio_.set_unpowered(false);
    EXPECT_EQ(heard, (std::vector<int>{21, 31})); // in the order they were registered
}

} // namespace
