// The BME280 driver: the data sheet's compensation, and measurements through the sensor model
// equal to the environment the board sees, for the humidity chip and its pressure-only relatives;
// a sensor that never finishes or does not answer is reported within the bound.
#include <cmath>

#include "board/i2c_bme280.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "dev_fixture.h"
#include "sim/analog_front_end.h"
#include "tests/common/status_print.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;

// The example calibration of the data sheet (the model's chip carries it too).
bme280_data example_calibration() {
    bme280_data d{};
    const auto& c = sim::Bme280Model::CALIBRATION;
    d.dig_t1 = c.t1, d.dig_t2 = c.t2, d.dig_t3 = c.t3;
    d.dig_p1 = c.p1, d.dig_p2 = c.p2, d.dig_p3 = c.p3, d.dig_p4 = c.p4, d.dig_p5 = c.p5;
    d.dig_p6 = c.p6, d.dig_p7 = c.p7, d.dig_p8 = c.p8, d.dig_p9 = c.p9;
    d.dig_h1 = c.h1, d.dig_h2 = c.h2, d.dig_h3 = c.h3, d.dig_h4 = c.h4, d.dig_h5 = c.h5;
    d.dig_h6 = c.h6;
    d.chip_id = BME280_CHIP_ID;
    return d;
}

TEST(Bme280Compensation, DataSheetExample) {
    bme280_data d = example_calibration();
    EXPECT_EQ(bme280_compensate_temperature(&d, 519888), 2508); // 25.08 degrees C
    EXPECT_EQ(d.t_fine, 128422);
    // 1006.53 hPa (Pa x 256), as the data sheet's floating-point form gives within 0.01 Pa.
    EXPECT_NEAR(bme280_compensate_pressure(&d, 415148) / 256.0, 100653.26, 0.01);
}

TEST(Bme280Compensation, EdgesOfTheFormulas) {
    bme280_data d = example_calibration();
    bme280_compensate_temperature(&d, 519888);
    // Humidity is held to 0 ... 100 %RH at both ends of the raw range.
    EXPECT_EQ(bme280_compensate_humidity(&d, 0), 0u);
    EXPECT_EQ(bme280_compensate_humidity(&d, 0xFFFF), 100u * 1024);
    // A zero divisor (dig_p1 = 0) gives pressure 0, not a division by zero.
    d.dig_p1 = 0;
    EXPECT_EQ(bme280_compensate_pressure(&d, 415148), 0u);
}

// The job measures once per key and keeps what it got.
Status g_status;
bme280_data g_result;
uint64_t g_took_ns;

void measure_on_key() {
    for (;;) {
        while (UARTRxBytesAvail() == 0) console_idle();
        const char key = static_cast<char>(getChar());
        if (key == 'q') return;
        const uint64_t t0 = sim::current_board().kernel.now();
        if (key == 'i') bme280_dev.chip_id = 0; // identify the chip again
        g_status = bme280_read_data();
        g_took_ns = sim::current_board().kernel.now() - t0;
        g_result = bme280_dev;
        uprintf("[measured]");
    }
}

class Bme280Board : public DevBoard {
protected:
    void measure(char key = 'm') {
        send(std::string(1, key));
        until("[measured]", 2 * S);
    }
};

TEST_F(Bme280Board, MeasurementsEqualTheBoardsEnvironment) {
    struct Row {
        double temp_c, humidity_pct, pressure_hpa;
    };
    const Row rows[] = {
        {20.0, 40.0, 1013.25}, {-2.5, 95.0, 850.0}, {35.73, 5.5, 1100.0}, {0.0, 100.0, 300.0}};
    start(measure_on_key);
    const uint32_t before = dev().bme280().measurements(); // the start-up's set-up takes one
    for (const Row& r : rows) {
        SCOPED_TRACE(r.temp_c);
        sim::Scenario s;
        s.board_temp_c = r.temp_c;
        s.humidity_pct = r.humidity_pct;
        s.pressure_hpa = r.pressure_hpa;
        board().board().analog->set_scenario(s);
        measure();
        ASSERT_EQ(g_status, Status::ok);
        EXPECT_EQ(g_result.comp_temp, std::lround(r.temp_c * 100));
        EXPECT_NEAR(g_result.comp_humidity / 1024.0, r.humidity_pct, 0.01);
        EXPECT_NEAR(g_result.comp_press / 256.0 / 100.0, r.pressure_hpa, 0.005);
    }
    // One forced measurement per fetch, read only after it finished (about 9 ms at x1).
    EXPECT_EQ(dev().bme280().measurements() - before, std::size(rows));
    EXPECT_GT(g_took_ns, 9 * MS);
    EXPECT_LT(g_took_ns, 20 * MS);
}

TEST_F(Bme280Board, PressureOnlyChipsLeaveHumidityAlone) {
    struct Row {
        uint8_t chip_id;
        Status init;
        bool humidity;
    };
    const Row rows[] = {{0x60, Status::ok, true},
                        {0x58, Status::ok, false},
                        {0x56, Status::ok, false},
                        {0x61, Status::not_ready, false}};
    start(measure_on_key);
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.chip_id));
        dev().bme280().set_chip_id(r.chip_id);
        bme280_dev.comp_humidity = 12345; // what an earlier reading left
        measure('i');
        EXPECT_EQ(g_status, r.init);
        if (r.init != Status::ok) continue;
        EXPECT_EQ(g_result.chip_id, r.chip_id);
        EXPECT_EQ(g_result.comp_temp, 2000);
        EXPECT_NEAR(g_result.comp_press / 25600.0, 1013.25, 0.005);
        if (r.humidity)
            EXPECT_NEAR(g_result.comp_humidity / 1024.0, 40.0, 0.01);
        else
            EXPECT_EQ(g_result.comp_humidity, 12345u);
    }
}

TEST_F(Bme280Board, ASensorThatNeverFinishesOrIsAbsentIsReportedWithinTheBound) {
    start(measure_on_key);
    measure();
    ASSERT_EQ(g_status, Status::ok);
    const bme280_data good = g_result;

    dev().bme280().set_stuck_measuring(true);
    board().board().analog->set_scenario([] {
        sim::Scenario s;
        s.board_temp_c = 30.0;
        return s;
    }());
    measure();
    EXPECT_EQ(g_status, Status::timeout);
    EXPECT_GE(g_took_ns, 100 * MS);
    EXPECT_LT(g_took_ns, 150 * MS);
    EXPECT_EQ(g_result.comp_temp, good.comp_temp) << "the last good results stay";

    dev().bme280().set_stuck_measuring(false);
    dev().bme280().set_absent(true);
    measure();
    EXPECT_EQ(g_status, Status::no_ack);
    EXPECT_LT(g_took_ns, 5 * MS);
    EXPECT_EQ(g_result.comp_temp, good.comp_temp);
}

} // namespace
