// The pH sensor's calibration coefficients on the console: "gc" prints them as one tab-separated
// line for a host, "ec" prints them in the cal-file format; a cal file is read back (over YMODEM
// from the calibration dialogue), and the calibration dialogue of the configuration menu edits
// them.
#pragma once
#include <cstddef>

void get_pH_sensor_cal_coeff(void);
void export_pH_sensor_cal_coeff(void);

// Result of reading a cal file: `line` 0 when every value was taken; otherwise the number of the
// first line of the text that is missing or not "name,value" for the value expected there
// (`name`; `number` when it is a number), and nothing was changed.
struct CalParse {
    int line;
    const char* name;
    bool number;
};
// Reads the 20 lines of a cal file from `text` (`len` bytes; ends early at a NUL or a 0x1A fill
// byte) in their fixed order and sets the coefficients in RAM (not in EEPROM) only when every line
// matched. Blank lines are skipped, and so is the title line that "ec" prints first. Lines are cut
// at 32 characters (a cut number is refused); serial numbers keep 7 characters, dates 10, the rest
// of each text field is zero.
CalParse parse_cal_packet(const char* text, size_t len);
// Stores at most 47 characters of `name` as the last calibration file taken.
void set_cal_filename(const char* name);
// Asks whether to take a cal file over YMODEM, receives it and reads it; says what it did.
void import_ymodem_cal_coeff(void);
// The calibration dialogue (configuration menu key 4): the pH constants, the thermistor
// coefficients, the YMODEM import, the cal-file fields; then stores sys_data in EEPROM (true when
// the stored record reads back as it is; a failure is reported).
bool enter_pH_sensor_cal_coeff(void);
