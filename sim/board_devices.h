// The Dralo3 baseboard's I2C and SPI devices and how they see the board: the BME280 reads the
// scenario's board temperature, humidity and pressure; the PCAL6416's port-0 lines switch the
// spectrometer, pump, lamp supply and lamps; the three INA260 monitors see the battery and the
// currents of the supplies switched on (system supply 0x4F, lamp supply 0x4C, processor module
// 0x40); a PCA6408A answers at 0x21; the SPI NAND flash sits on SSI2 (select PG6, supply PG3); the
// external watchdog supervisor watches PM5 and reports on PM7; the nitrate instrument's
// spectrometer answers on UART6 and its lamp lights behind the expander's lines.
#pragma once
#include <cstdint>

#include "sim/bme280_model.h"
#include "sim/ext_watchdog_model.h"
#include "sim/ina260_model.h"
#include "sim/io_expander_model.h"
#include "sim/spectrometer_model.h"
#include "sim/spi_nand_model.h"
#include "sim/supply_table.h"

namespace sim {

class AnalogFrontEnd;
class GpioModel;
class I2cModel;
class SsiModel;
class UartModel;

class BoardDevices {
public:
    static constexpr uint8_t INA_SYSTEM = 0x4F, INA_LAMP = 0x4C, INA_MODULE = 0x40;

    BoardDevices(Kernel& kernel, GpioModel& gpio, I2cModel& i2c, SsiModel& ssi2, UartModel& uart6,
                 const AnalogFrontEnd& analog);
    ~BoardDevices();
    BoardDevices(const BoardDevices&) = delete;
    BoardDevices& operator=(const BoardDevices&) = delete;

    Bme280Model& bme280() { return bme280_; }
    Ina260Model& ina_system() { return ina_system_; }
    Ina260Model& ina_lamp() { return ina_lamp_; }
    Ina260Model& ina_module() { return ina_module_; }
    Pcal6416Model& expander() { return expander_; }
    Pca6408aModel& module_expander() { return module_expander_; }
    SpiNandModel& nand() { return nand_; }
    ExtWatchdogModel& watchdog() { return watchdog_; }
    SpectrometerModel& spectrometer() { return spectrometer_; }

    // What the monitors measure now: the supplies switched on, at the currents of the supply table
    // (sim/supply_table.h) or the scenario's.
    Ina260Model::Reading system_supply() const;
    Ina260Model::Reading lamp_supply() const;
    Ina260Model::Reading module_supply() const;
    // Called after every change of the expander's supply lines (the energy model's).
    void set_supply_listener(void (*fn)(void* ctx), void* ctx) {
        supply_listener_ = fn;
        supply_ctx_ = ctx;
    }

private:
    double amps(Load load) const;
    double t_s() const;
    double battery_v() const;
    // 0 before `since_ns`, rising linearly to 1 over `rise_ms`.
    double ramp(uint64_t since_ns, double rise_ms) const;
    void on_lines(uint8_t lines);

    Kernel& kernel_;
    I2cModel& i2c_;
    SsiModel& ssi2_;
    const AnalogFrontEnd& analog_;
    Bme280Model bme280_;
    Ina260Model ina_system_, ina_lamp_, ina_module_;
    Pcal6416Model expander_;
    Pca6408aModel module_expander_;
    SpiNandModel nand_;
    ExtWatchdogModel watchdog_;
    SpectrometerModel spectrometer_;
    // When the lamp supply, and the deuterium lamp with it, were last switched on.
    uint64_t lamp_on_ns_ = NEVER, deuterium_on_ns_ = NEVER;
    void (*supply_listener_)(void*) = nullptr;
    void* supply_ctx_ = nullptr;
};

} // namespace sim
