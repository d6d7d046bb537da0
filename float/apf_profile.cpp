// Profile log appenders of the float.
#include "float/apf_profile.h"

#include "files/microsd.h"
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
