// The board quality-assurance procedure ("qa", "qa1"): an operator-guided pass over the EEPROM,
// the FRAM, the clock, the microSD card, the bias batteries and board sensors, the pH front end
// against the bench's analog simulator and the CTD and optode ports. The results go into `sys_qa`,
// which is stored in EEPROM, printed as a report and appended to the day's QA file on the card.
#pragma once
#include <cstdint>

// Bytes the records need in EEPROM (`sys_data` ahead of `sys_qa`).
inline constexpr uint32_t QA_EEPROM_NEEDED = 1216;
// Longest wait for the operator at any prompt or key; a wait that runs out goes on as if Enter
// had been pressed (the display and the analog test end as after a key).
inline constexpr uint32_t QA_OPERATOR_LIMIT_S = 180;
// Rows of the analog test follow each other after more than this many 10 ms ticks.
inline constexpr uint32_t QA_ROW_TICKS = 499;

// initFlg 1 ("qa1") first resets `sys_qa` and `sys_samp` to their defaults, checks the EEPROM
// and the FRAM and stores both records; 0 ("qa") repeats the checks on the current record.
// Always returns 1.
int board_qa_and_init(int initFlg);
// The five metadata prompts (data file name, user initials, board and DARI serial numbers, board
// fabrication note); an empty answer keeps the value.
void enter_qa_metadata(void);
// The QA report of `sys_qa` on the console.
void print_qa_report(void);
// The report of the record stored in EEPROM (the test menu); `sys_qa` in RAM is left as it was
// (`prnBuf` is used as scratch).
void print_stored_qa_report(void);
// "qa" and "qa1".
void cmdQAHandler(void);
