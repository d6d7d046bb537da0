// The choice-list selector and its three lists (time-stamp type, Optode-port and CTD-port
// instruments): a one-key answer picks an entry, Ctrl-X or '0' keeps none.
#pragma once
#include <cstdint>

struct tChooseList {
    const char* lbl;
    int32_t val; // entry 0: the list's base value (no selection)
};

extern const tChooseList OPTodeList[5];
extern const tChooseList CTDList[3];
extern const tChooseList TimeStampList[3];

int user_select_from_list(const char* title, int numItems, const tChooseList* cList,
                          int initialIdx);
void user_select_timestamp(void);
void user_select_optode(void);
void user_select_ctd(void);
