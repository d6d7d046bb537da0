// Profile log appenders of the float.
#include "float/apf_profile.h"

#include <cstdio>

#include "files/microsd.h"
#include "float/apf_errlog.h"
#include "float/apf_headers.h"
#include "float/apf_records.h"

// Both appenders terminate the log names in the configuration record before use, then pass the
// name and its size counter to the shared card logger, which updates the counter in place.
int appendVeskProfileDataToSDCard(const char* text) {
    apf_cfg_terminate_text(&apf_eeprom);
    return appendLogToSDCard(apf_eeprom.logVesk, text, &apf_fram.logVesk_fsize,
                             "appendVeskProfileDataToSDCard");
}

int appendKoltProfileDataToSDCard(const char* text) {
    apf_cfg_terminate_text(&apf_eeprom);
    return appendLogToSDCard(apf_eeprom.logKolt, text, &apf_fram.logKolt_fsize,
                             "appendKoltProfileDataToSDCard");
}

int apf_sample_log(int instrument, const char* text) {
    if (microSD_flg != 1) return 0;
    apf_cfg_terminate_text(&apf_eeprom);
    const bool vesk = instrument == APF_HEADER_VESK;
    const char* path = vesk ? apf_eeprom.logVesk : apf_eeprom.logKolt;
    uint32_t* size = vesk ? &apf_fram.logVesk_fsize : &apf_fram.logKolt_fsize;
    if (appendLogToSDCard(path, text, size, "apf_sample_log", false) == 1) return 1;
    char message[64];
    std::snprintf(message, sizeof message, "profile log not written: %s", path);
    LogErrorMsg(message, APF_ERR_PROFILE_LOG, apf_eeprom.sys_message_enable);
    return 0;
}
