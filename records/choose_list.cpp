/*
 * Asks the user to pick one entry of a short list by a single digit and returns that entry's
 * stored value, which the callers write into sys_data.data_cfg. Entry 0 of each list is not
 * offered; it supplies the base value and the answer for leaving without a choice.
 */
#include "records/choose_list.h"

#include <cstdio>

#include "cmd/user_io.h"
#include "records/output.h"
#include "state/records.h"

const tChooseList OPTodeList[5] = {{"Uart3 driver not", 0},
                                   {"Aanderaa Optode", 1},
                                   {"Seabird OCR-504", 2},
                                   {"Lumbo", 3},
                                   {"Pico pH", 4}};
// The values follow on from the base value 5, so a stored 7 shows as [2], the number the user
// would press for it.
const tChooseList CTDList[3] = {{"type not", 5}, {"SBE37 MicroCat", 6}, {"Aanderaa 5860", 7}};
const tChooseList TimeStampList[3] = {
    {"MM/DD/YYYY HH:MM:SS", 1}, {"MM/DD/YYYY HH:MM:SS", 1}, {"Epoch millisec", 2}};

namespace {
constexpr char CTRL_X = 0x18;
constexpr size_t TEXT_SIZE = 256;

// Bounded append of one formatted piece.
template <class... Args> void append(char* buf, size_t& len, const char* fmt, Args... args) {
    // len never passes TEXT_SIZE - 1: snprintf returns the untruncated length, so a cut piece sets
    // len to 255 and later pieces are dropped.
    if (len >= TEXT_SIZE - 1) return;
    const int n = snprintf(buf + len, TEXT_SIZE - len, fmt, args...);
    if (n > 0) len = len + size_t(n) < TEXT_SIZE ? len + size_t(n) : TEXT_SIZE - 1;
}
} // namespace

int user_select_from_list(const char* title, int numItems, const tChooseList* cList,
                          int initialIdx) {
    char line[TEXT_SIZE];
    size_t len = 0;
    append(line, len, "Select %s[%u]:", title, unsigned(initialIdx - cList[0].val));
    for (int i = 1; i <= numItems; ++i) append(line, len, " %d->%s,", i, cList[i].lbl);
    if (len > 0 && line[len - 1] == ',') line[len - 1] = ' ';
    console_write_all(line, len);

    char hint[TEXT_SIZE];
    size_t hlen = 0;
    append(hint, hlen, "%s", "Enter ");
    for (int i = 1; i <= numItems; ++i) append(hint, hlen, " %d or", i);
    append(hint, hlen, "%s", " Ctrl-X <enter> to exit ");

    int chosen = -1;
    while (chosen < 0) {
        // numItems has to be 9 at most, because the answer is one character, and cList needs
        // numItems + 1 entries. '0' and Ctrl-X both give entry 0, and another key repeats the
        // hint.
        const char key = static_cast<char>(get_key());
        prn_nl();
        if (key == CTRL_X)
            chosen = 0;
        else if (key >= '0' && key <= '0' + numItems)
            chosen = key - '0';
        else
            console_write_all(hint, hlen);
    }
    // Entry 0 of the CTD list then reads "type not selected".
    uprintf("%s %s selected", title, cList[chosen].lbl);
    prn_nl();
    return cList[chosen].val;
}

void user_select_timestamp(void) {
    sys_data.data_cfg[CFG_TIMESTAMP] = static_cast<uint8_t>(user_select_from_list(
        "Timestamp type", 2, TimeStampList, sys_data.data_cfg[CFG_TIMESTAMP]));
}

void user_select_optode(void) {
    sys_data.data_cfg[CFG_UART3_INST] = static_cast<uint8_t>(user_select_from_list(
        "Optode port Uart3 Instrument driver", 4, OPTodeList, sys_data.data_cfg[CFG_UART3_INST]));
}

void user_select_ctd(void) {
    sys_data.data_cfg[CFG_UART4_INST] = static_cast<uint8_t>(user_select_from_list(
        "CTD port Uart4 Instrument driver", 2, CTDList, sys_data.data_cfg[CFG_UART4_INST]));
}
