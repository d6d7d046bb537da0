#include "records/presets.h"

#include <cstring>

#include "cmd/user_io.h"
#include "records/choose_list.h"
#include "state/records.h"

namespace {
constexpr int FLAGS = CFG_UART4_INST + 1;
using Flags = uint8_t[FLAGS];

// Switches in data_cfg order: sampnum, timestamp, vtherm, vtherm_std, tempc, vrsi, vrsi_std,
// ph_vrsi, vrse, vrse_std, ph_vrse, vrsi_b, vrsi_b_std, vrse_b, vrse_b_std, vk, vk_std, ik, ib,
// vbat, biaspos, biasneg, brdtemp, brdhumid, optode port, CTD port.
// clang-format off
constexpr Flags GLIDER     = {1,1, 0,0,0, 0,0,0, 1,1,0, 0,0,0,0, 1,1,1,1, 0,1,1,0,0, 0,5};
constexpr Flags WIREWALKER = {0,2, 0,0,0, 0,0,0, 1,1,0, 0,0,0,0, 1,1,1,1, 0,0,0,0,1, 0,5};
constexpr Flags KFET       = {1,1, 1,1,1, 1,1,1, 0,0,0, 0,0,0,0, 1,1,1,1, 1,1,1,1,1, 0,5};
constexpr Flags FENWO      = {1,1, 1,1,1, 0,0,0, 1,1,1, 0,0,0,0, 1,1,1,1, 1,1,0,1,1, 1,6};
constexpr Flags M2M_FENWO  = {1,0, 1,1,1, 1,1,1, 0,0,0, 1,0,0,0, 1,1,1,1, 1,1,1,1,1, 0,5};
constexpr Flags LUMBO      = {1,1, 1,1,1, 0,0,0, 1,1,0, 0,0,0,0, 1,1,1,1, 0,1,0,1,1, 0,5};
constexpr Flags ALL        = {1,1, 1,1,1, 1,1,1, 1,1,1, 1,1,1,1, 1,1,1,1, 1,1,1,1,1, 1,5};
constexpr Flags NONE       = {0,0, 0,0,0, 0,0,0, 0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0,0, 0,5};
// clang-format on

void set_flags(const Flags& f) {
    memcpy(sys_data.data_cfg, f, FLAGS);
}

// A preset's message: printed when asked; the line end always follows.
void say(int prnFlg, const char* text) {
    if (prnFlg == 1) uprintf("%s", text);
    prn_nl();
}

void converter_defaults(int prnFlg) {
    ads1248_sampling_defaults();
    say(prnFlg, "Default ADS1248 sps and trial settings");
}

void logging(int prnFlg, uint8_t on, const char* text) {
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = on;
    say(prnFlg, text);
}

void deploy_mode(int prnFlg, const char* text) {
    sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;
    say(prnFlg, text);
}

constexpr const char* DEPLOY_SAMPLING_MODE =
    "Deploy mode sampling mode enabled, sleep between samples";
constexpr const char* DEPLOY_SAMPLING = "Deploy mode sampling enabled, sleep between samples";
} // namespace

void ads1248_sampling_defaults(void) {
    systemData& d = sys_data;
    d.Vrsi_sps = 20, d.Vrsi_trials = 10;
    d.Vrse_sps = 20, d.Vrse_trials = 10;
    d.Vtherm_sps = 20, d.Vtherm_trials = 5;
    d.Ik_sps = 20, d.Ik_trials = 1;
    d.Vk_sps = 20, d.Vk_trials = 5;
    d.Ib_sps = 20, d.Ib_trials = 1;
    d.Vb_sps = 20, d.Vb_trials = 5;
    d.Vbias_sps = 40, d.Vbias_trials = 1;
}

void config_data_fields_glider(int prnFlg) {
    set_flags(GLIDER);
    converter_defaults(prnFlg);
    deploy_mode(prnFlg, DEPLOY_SAMPLING);
}

void config_data_fields_wirewalker(int prnFlg) {
    set_flags(WIREWALKER);
    systemData& d = sys_data;
    say(prnFlg, "Changes from default ADS1248 sps and trials:");
    struct Change {
        const char* fmt;
        uint32_t systemData::*field;
        uint32_t value;
    };
    static constexpr Change CHANGES[] = {
        {"   Vrse_sps = %u\r\n", &systemData::Vrse_sps, 20},
        {"   Vrse_trials = %u\r\n", &systemData::Vrse_trials, 5},
        {"   Vk_sps = %u\r\n", &systemData::Vk_sps, 320},
        {"   Vk_trials = %u\r\n", &systemData::Vk_trials, 3},
        {"   Ik_sps = %u\r\n", &systemData::Ik_sps, 160},
        {"   Ik_trials = %u\r\n", &systemData::Ik_trials, 1},
        {"   Ib_sps = %u\r\n", &systemData::Ib_sps, 160},
        {"   Ib_trials = %u\r\n", &systemData::Ib_trials, 1},
    };
    for (const Change& c : CHANGES) {
        d.*c.field = c.value;
        if (prnFlg == 1) uprintf(c.fmt, unsigned(c.value));
    }
    d.sampling_period = 2;
    if (prnFlg == 1) uprintf("Sampling period = %u\r\n", unsigned(d.sampling_period));
    logging(prnFlg, 0, "MicroSD data logging is Disabled");
    say(prnFlg, "Timestamp in Epoch millisec format");
    d.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_FASTSAMP;
    say(prnFlg, "Continuous sampling mode (databarf) enabled");
}

void config_data_fields_kfet(int prnFlg) {
    set_flags(KFET);
    converter_defaults(prnFlg);
    logging(prnFlg, 1, "MicroSD card enabled");
    deploy_mode(prnFlg, DEPLOY_SAMPLING);
}

void config_data_fields_fenwo(int prnFlg) {
    set_flags(FENWO);
    converter_defaults(prnFlg);
    logging(prnFlg, 1, "MicroSD data logging is enabled");
    sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = 1;
    say(prnFlg, "Console echo of deployment commands is enabled");
    deploy_mode(prnFlg, DEPLOY_SAMPLING_MODE);
    user_select_ctd();
}

void config_data_fields_m2m_fenwo(int prnFlg) {
    set_flags(M2M_FENWO);
    converter_defaults(prnFlg);
    logging(prnFlg, 0, "MicroSD data logging is Disabled");
    sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = 0;
    say(prnFlg, "Console echo of deployment commands is disabled");
    deploy_mode(prnFlg, DEPLOY_SAMPLING_MODE);
}

void config_data_fields_lumbo(int prnFlg) {
    set_flags(LUMBO);
    converter_defaults(prnFlg);
    logging(prnFlg, 0, "Data logging is Disabled");
    deploy_mode(prnFlg, DEPLOY_SAMPLING_MODE);
}

void config_data_fields_all(int prnFlg) {
    set_flags(ALL);
    converter_defaults(prnFlg);
    logging(prnFlg, 1, "MicroSD card enabled");
    deploy_mode(prnFlg, DEPLOY_SAMPLING);
    user_select_ctd();
}

void config_data_fields_none(void) {
    set_flags(NONE);
    sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;
}
