// The velocimeter's place in the Lumbo instrument: the console commands "adv" (wake it and show its
// clock, battery, mode and configuration) and "advburst" (record a burst of velocity data into a
// card file named from the date), its summary in a deployment's data file header, and the burst
// that may begin every deployment sample. The velocimeter is powered on the aux port only while
// one of these runs; every ending, failed or not, asks it to power down and switches its supply
// off.
//
// The settings live in sys_data.app_cfg: `velocimeter` (1: one is fitted) and `velburst` (seconds
// of velocity data recorded at each deployment sample; 0, the default, records none).
#pragma once
#include <cstdint>

// "adv".
void cmd_adv_info(void);
// "advburst,<seconds>" or "advburst,<records>r".
void cmd_adv_burst(void);

// The "Communicate with Instrument" row: powers the velocimeter, greets it (break, its answer, its
// configuration) and switches it off again.
void adv_comm_check(void);

// The data file's velocimeter lines when one is fitted (console and file); nothing otherwise.
void adv_deploy_summary(void);
// The burst at a deployment sample, when one is fitted, `velburst` is not 0 and the card logs.
void adv_sample_burst(void);

// Records a burst: `amount` seconds, or velocity records when `by_records`, appended to the card
// file named from today's date (vMMDDYY.txt). Prints how it ended; true when recorded in full.
// `records` (optional): the velocity records written.
bool adv_burst(uint32_t amount, bool by_records, uint32_t* records);
// The burst file's name for a system time ("v121826.txt"), into `out` (ADV_BURST_NAME_SIZE bytes).
inline constexpr unsigned ADV_BURST_NAME_SIZE = 16;
void adv_burst_file_name(uint32_t systime, char* out);
