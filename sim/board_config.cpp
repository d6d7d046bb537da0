#include "sim/board_config.h"

#include "platform/memmap.h"

namespace sim {
namespace {

// The Fenwo board's pin table; Lumbo uses the same board. Inputs nobody drives read their idle
// level.
constexpr BoardPin fenwo_pins[] = {
    {"i2c0_scl", GPIO_PORTB_BASE, GPIO_PIN_2, 1},
    {"i2c0_sda", GPIO_PORTB_BASE, GPIO_PIN_3, 1},
    {"ctd_power", GPIO_PORTD_BASE, GPIO_PIN_0, -1},
    {"aux_power_1", GPIO_PORTD_BASE, GPIO_PIN_1, -1},
    {"aux_power_2", GPIO_PORTD_BASE, GPIO_PIN_2, -1},
    {"aux_power_3", GPIO_PORTD_BASE, GPIO_PIN_3, -1},
    {"led_green", GPIO_PORTE_BASE, GPIO_PIN_3, -1},
    {"led_red", GPIO_PORTP_BASE, GPIO_PIN_2, -1},
    {"solenoid_power_a", GPIO_PORTG_BASE, GPIO_PIN_1, -1},
    {"solenoid_power_b", GPIO_PORTG_BASE, GPIO_PIN_3, -1},
    {"adc_cs", GPIO_PORTH_BASE, GPIO_PIN_1, -1},
    {"iso_power", GPIO_PORTK_BASE, GPIO_PIN_2, -1},
    {"console_enable_a", GPIO_PORTL_BASE, GPIO_PIN_0, -1}, // active low
    {"console_enable_b", GPIO_PORTL_BASE, GPIO_PIN_1, -1}, // active low
    {"card_detect", GPIO_PORTL_BASE, GPIO_PIN_5, 1},       // low = card present
    {"spare_port", GPIO_PORTL_BASE, GPIO_PIN_7, -1},
    {"optode_power", GPIO_PORTL_BASE, GPIO_PIN_2, -1},
    {"pressure_power", GPIO_PORTM_BASE, GPIO_PIN_5, -1},
    {"noniso_power", GPIO_PORTM_BASE, GPIO_PIN_4, -1},
    {"vbat_monitor", GPIO_PORTM_BASE, GPIO_PIN_6, -1},
    {"env_power", GPIO_PORTM_BASE, GPIO_PIN_7, -1},
    {"adc_data_ready", GPIO_PORTN_BASE, GPIO_PIN_3, 1}, // low = result ready
    {"adc_reset", GPIO_PORTN_BASE, GPIO_PIN_5, -1},
    {"adc_start", GPIO_PORTN_BASE, GPIO_PIN_6, -1},
    {"card_cs", GPIO_PORTA_BASE, GPIO_PIN_3, -1},
};

// The Dralo3 baseboard: the same supply names where it has them, plus its watchdog and flow
// control.
constexpr BoardPin dralo3_pins[] = {
    {"i2c0_scl", GPIO_PORTB_BASE, GPIO_PIN_2, 1},
    {"i2c0_sda", GPIO_PORTB_BASE, GPIO_PIN_3, 1},
    {"led_green", GPIO_PORTE_BASE, GPIO_PIN_3, -1},
    {"led_red", GPIO_PORTP_BASE, GPIO_PIN_2, -1},
    {"flash_power", GPIO_PORTG_BASE, GPIO_PIN_2, -1},
    {"nand_power", GPIO_PORTG_BASE, GPIO_PIN_3, -1},
    {"nand_cs", GPIO_PORTG_BASE, GPIO_PIN_6, -1},
    {"expander_reset", GPIO_PORTA_BASE, GPIO_PIN_7, -1},
    {"host_rts", GPIO_PORTH_BASE, GPIO_PIN_0, -1},
    {"host_cts", GPIO_PORTH_BASE, GPIO_PIN_1, 1},
    {"console_enable_a", GPIO_PORTL_BASE, GPIO_PIN_0, -1},
    {"console_enable_b", GPIO_PORTL_BASE, GPIO_PIN_1, -1},
    {"card_detect", GPIO_PORTL_BASE, GPIO_PIN_5, 1},
    // The supervisor's inputs are pulled up: a reset that releases the lines is no pet and no
    // monitor reset.
    {"wdog_pet", GPIO_PORTM_BASE, GPIO_PIN_5, 1},
    {"wdog_monitor_reset", GPIO_PORTM_BASE, GPIO_PIN_6, 1},
    {"wdog_monitor", GPIO_PORTM_BASE, GPIO_PIN_7, 0},
    {"card_cs", GPIO_PORTA_BASE, GPIO_PIN_3, -1},
};

// The first row doubles as board_config()'s fallback, so the order matters. The fenwo and lumbo
// rows differ only in kind and name and share fenwo_pins, so a pin changed there changes on both.
// The 512-byte FRAMs just fit 9-bit addresses (2^9 = 512); the 32768-byte one needs two address
// bytes.
constexpr BoardConfig configs[] = {
    {BoardKind::fenwo, "fenwo", "TM4C123GH6PGE", false, 0x10050101, 2048, 512, false, fenwo_pins},
    {BoardKind::dralo3, "dralo3", "TM4C1290", true, 0x100A0101, 6144, 32768, true, dralo3_pins},
    {BoardKind::lumbo, "lumbo", "TM4C123GH6PGE", false, 0x10050101, 2048, 512, false, fenwo_pins},
};

} // namespace

const BoardConfig& board_config(BoardKind kind) {
    for (const BoardConfig& c : configs)
        if (c.kind == kind) return c;
    return configs[0];
}

// Compares the text exactly, case included: "lumbo" gives BoardKind::lumbo, "Lumbo" gives nullopt.
std::optional<BoardKind> board_kind_from_name(std::string_view name) {
    for (const BoardConfig& c : configs)
        if (name == c.name) return c.kind;
    return std::nullopt;
}

BoardKind build_board_kind() {
#ifdef VELSO_SIM_BOARD
    // A VELSO_SIM_BOARD that matches no row is no error: the lookup gives nullopt and control
    // falls through to fenwo.
    if (auto kind = board_kind_from_name(VELSO_SIM_BOARD)) return *kind;
#endif
    return BoardKind::fenwo;
}

const BoardPin* find_board_pin(const BoardConfig& config, std::string_view name) {
    for (const BoardPin& p : config.pins)
        if (name == p.name) return &p;
    // Null is an ordinary answer for a pin the board lacks: "ctd_power" is in fenwo's table but
    // not in dralo3's, so the result must be tested.
    return nullptr;
}

} // namespace sim
