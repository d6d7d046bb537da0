// The console modes of the float link, its help texts, the main menu from the command line and the
// commands that end the command loop.
//
// Human mode ("h", "hh", "h2m"): prompt, echo, a line ends after `mult` x 50 s without a byte.
// Machine mode ("m2m", and every start of the command loop): no prompt, no echo, a line ends after
// `mult` x 250 ms without a byte, so the float can send whole lines.
#pragma once

#include <cstdint>

inline constexpr uint32_t APF_H2M_STEP_MS = 50000;
inline constexpr uint32_t APF_M2M_STEP_MS = 250;

// Multiplier 0 is taken as 1 (a line time-out of 0 would end every line after its first byte).
void apf_h2m_mode_set(uint32_t mult);
void apf_m2m_mode_set(uint32_t mult);
// The line time-out now, ms.
uint32_t apf_h2m_timeout_get(void);
// True in human mode: replies are sentences, not the machine line.
bool apf_human(void);

// Handlers of the dispatcher (arg and text as float/apf_call.h).
void apf_cmd_h(int, const char*);           // "h": human mode x1, help
void apf_cmd_hh(int mult, const char*);     // "hh", "hhh", "hhhh": human mode x2..x4, the reference
void apf_cmd_h2m(int, const char*);         // "h2m": human mode, multiplier from the time-out
void apf_cmd_m2m(int mult, const char*);    // "m2m[,1-9]": machine mode
void apf_cmd_m(int, const char*);           // "m": the main menu (human mode only)
void apf_cmd_y(int, const char*);           // "y": the line time-out
void cmd_help_all(int, const char*);        // "help,all": every command with its description
void print_cmd_file_help(int, const char*); // "help,f...": the file commands
void apf_sleep_group(int,
                     const char*);    // "sleep" and its aliases: stop background sampling or sleep
void apf_slp_sleep(int, const char*); // "slp": the float puts the board to sleep
void apf_off(int, const char*);       // "off": every supply off, then sleep

// "h" help: the line time-out, and on the first "h" since reset a hint at the help commands.
void apf_print_help(uint32_t count);
// The command reference, grouped ("hh").
void print_cmd_big_help(void);
// The receiver's menu state and "m": switches off a spectrometer or lamp left on (and says so),
// then runs the main menu.
void apf_enter_main_menu(void);
