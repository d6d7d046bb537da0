// The INA260 driver: register counts to units, big-endian registers on the bus, and the readings
// of the system and lamp supplies following the supplies the expander switches.
#include <cmath>

#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/delay.h"
#include "dev_fixture.h"
#include "sim/analog_front_end.h"
#include "tests/common/status_print.h"

namespace {
using devtest::DevBoard;
using devtest::MS;
using devtest::S;
using Line = sim::Pcal6416Model::Line;

// The table holds the conversion to 1.25 mV, 1.25 mA and 10 mW a count. Raw 0x2580 is 9600, which
// gives 12 V, 12 A and 96 W. Voltage and power take the full unsigned 16 bits, so 0xFFFF is 65535
// counts there but minus one count as a current.
TEST(Ina260Units, RegisterCountsToVoltsAmperesAndWatts) {
    struct Row {
        uint16_t raw;
        float volts, amps, watts;
    };
    const Row rows[] = {
        {0x0000, 0.0f, 0.0f, 0.0f},
        {0x0001, 0.00125f, 0.00125f, 0.010f},
        {0xFFFF, 81.91875f, -0.00125f, 655.35f}, // the current register is signed
        {0x8000, 40.96f, -40.96f, 327.68f},
        {0x2580, 12.0f, 12.0f, 96.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.raw);
        EXPECT_FLOAT_EQ(ina260_calc_voltage(r.raw), r.volts);
        EXPECT_FLOAT_EQ(ina260_calc_current(r.raw), r.amps);
        // Power is held to 1 mW, a tenth of its 10 mW count, so an error of one count still fails.
        EXPECT_NEAR(ina260_calc_power(r.raw), r.watts, 1e-3);
    }
}

// The job reads both monitors with the expander's port 0 set to each value of the table.
constexpr uint8_t PORT0_STEPS[] = {0x00,
                                   PCAL6416_SPEC_PWR,
                                   PCAL6416_SPEC_PWR | PCAL6416_PUMP_PWR,
                                   PCAL6416_LAMP_PWR,
                                   PCAL6416_LAMP_PWR | PCAL6416_LAMP_TUNGSTEN,
                                   PCAL6416_LAMP_PWR | PCAL6416_LAMP_DEUTERIUM};
// This counts elements only because each one is a single byte; a wider element type needs
// std::size.
constexpr size_t STEPS = sizeof PORT0_STEPS;
float g_sys_v[STEPS], g_sys_a[STEPS], g_lamp_v[STEPS], g_lamp_a[STEPS];
Status g_status[STEPS];

// Runs as the board's job and leaves one slot per step in the arrays; the test compares them after
// the job has finished.
void read_each_step() {
    for (size_t k = 0; k < STEPS; ++k) {
        // The second write only turns bits on, so the port is cleared first. Without this, the
        // spectrometer and pump of the third step would still draw current in the lamp steps.
        pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 0xFF, 0);
        pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, PORT0_STEPS[k], 1);
        delay_msec(100); // past the lamp's warm-up
        Status s = ina260_system_voltageCurrent(&g_sys_v[k], &g_sys_a[k]);
        // The lamp monitor is read only after a good system reading, so the stored status is that
        // of the first read that failed.
        if (is_ok(s)) s = ina260_lamp_voltageCurrent(&g_lamp_v[k], &g_lamp_a[k]);
        g_status[k] = s;
    }
    pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 0xFF, 0);
}

using Ina260Board = DevBoard;

TEST_F(Ina260Board, ReadingsFollowTheSuppliesSwitchedOn) {
    start(read_each_step);
    finish(5 * S);
    const sim::Scenario::Supplies sup; // the default currents
    // The board and module draw this in every step, with all switches off too, so each row's
    // system current starts from it.
    const double base = sup.system_a + sup.module_a;
    struct Expect {
        double sys_a, lamp_v, lamp_a;
    };
    // Whatever the lamp monitor sees also passes through the system monitor, so the lamp currents
    // appear in both columns. The spectrometer and pump load only the system side, and the lamp
    // supply reads 0 V until its own switch is on.
    const Expect expect[STEPS] = {
        {base, 0, 0},
        {base + sup.spectrometer_a, 0, 0},
        {base + sup.spectrometer_a + sup.pump_a, 0, 0},
        {base + sup.lamp_supply_a, 14.0, sup.lamp_supply_a},
        {base + sup.lamp_supply_a + sup.tungsten_a, 14.0, sup.lamp_supply_a + sup.tungsten_a},
        {base + sup.lamp_supply_a + sup.deuterium_a, 14.0, sup.lamp_supply_a + sup.deuterium_a},
    };
    for (size_t k = 0; k < STEPS; ++k) {
        SCOPED_TRACE(int(PORT0_STEPS[k]));
        // A failed read leaves nothing worth comparing, so the test stops here. The tolerances
        // below are one register count, 1.25 mV or 1.25 mA.
        ASSERT_EQ(g_status[k], Status::ok);
        EXPECT_NEAR(g_sys_v[k], 14.0, 0.00125);
        EXPECT_NEAR(g_sys_a[k], expect[k].sys_a, 0.00125);
        EXPECT_NEAR(g_lamp_v[k], expect[k].lamp_v, 0.00125);
        EXPECT_NEAR(g_lamp_a[k], expect[k].lamp_a, 0.00125);
    }
}

uint16_t g_config, g_mfg, g_alert_back, g_mode_off, g_mode_on;
float g_amps;
uint16_t g_current_raw;
Status g_probe_lamp, g_probe_absent;
float g_kept_v, g_kept_a;
Status g_absent_read;

// The order matters: the lamp monitor is shut down, restarted and probed while it still answers,
// and is taken off the bus only for the last read.
void registers_job() {
    ina260_read_register(INA260_SYS_I2C_ADDR, INA260_REG_CONFIG, &g_config);
    ina260_read_register(INA260_SYS_I2C_ADDR, INA260_REG_MANUFACTURER_ID, &g_mfg);
    ina260_write_register(INA260_SYS_I2C_ADDR, INA260_REG_ALERT_LIMIT, 0x1234);
    ina260_read_register(INA260_SYS_I2C_ADDR, INA260_REG_ALERT_LIMIT, &g_alert_back);
    ina260_shutdown(INA260_LAMP_I2C_ADDR);
    ina260_read_register(INA260_LAMP_I2C_ADDR, INA260_REG_CONFIG, &g_mode_off);
    ina260_continuous(INA260_LAMP_I2C_ADDR);
    ina260_read_register(INA260_LAMP_I2C_ADDR, INA260_REG_CONFIG, &g_mode_on);
    float v = 0;
    ina260_system_voltageCurrent(&v, &g_amps);
    ina260_read_register(INA260_SYS_I2C_ADDR, INA260_REG_CURRENT, &g_current_raw);
    g_probe_lamp = ina260_probe(INA260_LAMP_I2C_ADDR);
    g_probe_absent = ina260_probe(0x45);
    // Known values are planted in the shared lamp record, with copies kept, so that a failed read
    // that overwrote them would show.
    g_kept_v = dralo_lamp.fVoltage = 1.5f;
    g_kept_a = dralo_lamp.fCurrent = 0.25f;
    float a = 0;
    v = 0;
    sim::current_board().devices->ina_lamp().set_absent(true);
    g_absent_read = ina260_lamp_voltageCurrent(&v, &a);
}

TEST_F(Ina260Board, RegistersAreBigEndianAndACurrentOfMinusOneCountReadsMinus1_25mA) {
    start(registers_job, [](sim::SimBoard& b) {
        sim::Scenario s;
        // The module's current is subtracted here because the monitor sees the sum of both. What
        // remains is -1.25 mA, one negative count, or 0xFFFF in the register.
        s.supplies.system_a = -0.00125 - s.supplies.module_a; // a current flowing back
        b.board().analog->set_scenario(s);
    });
    finish(5 * S);
    EXPECT_EQ(g_config, 0x6127);
    EXPECT_EQ(g_mfg, 0x5449);
    EXPECT_EQ(g_alert_back, 0x1234);
    // A driver that swapped the bytes on both write and read would still read back 0x1234, so the
    // model's own register is checked too.
    EXPECT_EQ(dev().ina_system().reg(INA260_REG_ALERT_LIMIT), 0x1234) << "most significant first";
    // Shutdown clears the low three bits of the configuration, 0x6127 to 0x6120, and continuous
    // mode sets them again; the other bits must survive both.
    EXPECT_EQ(g_mode_off, 0x6120);
    EXPECT_EQ(g_mode_on, 0x6127);
    EXPECT_EQ(g_current_raw, 0xFFFF);
    EXPECT_FLOAT_EQ(g_amps, -0.00125f);
    EXPECT_EQ(g_probe_lamp, Status::ok);
    EXPECT_EQ(g_probe_absent, Status::no_ack);
    // A monitor that does not answer leaves its last readings.
    EXPECT_EQ(g_absent_read, Status::no_ack);
    EXPECT_FLOAT_EQ(dralo_lamp.fVoltage, g_kept_v);
    EXPECT_FLOAT_EQ(dralo_lamp.fCurrent, g_kept_a);
}

} // namespace
