// Console-mode, loop-ending and acknowledgement handlers.
#include "cmd/handlers.h"

#include "cmd/console.h"
#include "cmd/receiver.h"
#include "core/main.h"

uint32_t helpCnt;

void cmdAckHandler(void) {}

void cmdHHHandler(void) {
    const char digit = rx0.buf[3];
    const uint32_t mult = (digit >= '2' && digit <= '4') ? static_cast<uint32_t>(digit - '0') : 1;
    cmd_h2m_mode_set(mult);
    uprintf("term time = %u msec", static_cast<unsigned>(cmd_h2m_timeout_get()));
    prn_nl();
    ++helpCnt;
}

void cmdH2mHandler(void) {
    const uint32_t was = cmd_h2m_timeout_get();
    uprintf("was term time = %u msec", static_cast<unsigned>(was));
    prn_nl();
    const uint32_t mult = was < 1000 ? 1 : was < 2000 ? 2 : was < 3000 ? 3 : 4;
    cmd_h2m_mode_set(mult);
    uprintf("now term time = %u msec", static_cast<unsigned>(cmd_h2m_timeout_get()));
    prn_nl();
}

void cmdYHandler(void) {
    uprintf("term time = %u", static_cast<unsigned>(cmd_h2m_timeout_get()));
    prn_nl();
}

void cmdSleepHandler(void) {
    if (databarFlg == 1) rx0.cmd = CMD_CODE_DATABAR_STOPPED; // stop printing, stay in the loop
    databarFlg = 0;
}
