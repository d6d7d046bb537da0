#include "records/record_cmds.h"

#include <cstring>

#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "core/hib.h"
#include "records/data_header.h"
#include "records/output.h"
#include "records/presets.h"
#include "state/eeprom_store.h"
#include "state/records.h"

namespace {
constexpr size_t PRESET_POS = 7; // after "config,"

struct Preset {
    const char* name;
    size_t len; // characters compared
    char alias; // single-character form, 0 none
    void (*run)(int prnFlg);
};

constexpr Preset PRESETS[] = {
    {"glider", 4, 0, config_data_fields_glider},
    {"wirewalker", 6, 0, config_data_fields_wirewalker},
    {"kfet", 4, 0, config_data_fields_kfet},
    {"fenwo", 5, 0, config_data_fields_fenwo},
    {"m2m fenwo", 8, 0, config_data_fields_m2m_fenwo},
    {"lumbo", 4, 0, config_data_fields_lumbo},
    {"all", 3, '1', config_data_fields_all},
    {"none", 4, '0', [](int) { config_data_fields_none(); }},
};

// "config" listing: switch name and data_cfg index, in listing order.
struct Listed {
    const char* fmt;
    uint8_t index;
};
constexpr Listed LISTED[] = {
    {"vbat=%u\r\n", CFG_VBAT},
    {"biaspos=%u\r\n", CFG_BIASPOS},
    {"biasneg=%u\r\n", CFG_BIASNEG},
    {"brdtemp=%u\r\n", CFG_BRDTEMP},
    {"brdhumid=%u\r\n", CFG_BRDHUMID},
    {"vtherm=%u\r\n", CFG_VTHERM},
    {"vtherm_std=%u\r\n", CFG_VTHERM_STD},
    {"tempc=%u\r\n", CFG_TEMPC},
    {"vrsi=%u\r\n", CFG_VRSI},
    {"vrsi_std=%u\r\n", CFG_VRSI_STD},
    {"ph_vrsi=%u\r\n", CFG_PH_VRSI},
    {"vrse=%u\r\n", CFG_VRSE},
    {"vrse_std=%u\r\n", CFG_VRSE_STD},
    {"ph_vrse=%u\r\n", CFG_PH_VRSE},
    {"vk=%u\r\n", CFG_VK},
    {"vk_std=%u\r\n", CFG_VK_STD},
    {"ik=%u\r\n", CFG_IK},
    {"ib=%u\r\n", CFG_IB},
};

void print_exec_mode(bool with_eddy) {
    switch (sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI]) {
    case EXEC_DEPLOY:
        uprintf("app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY");
        prn_nl();
        break;
    case EXEC_EDDY_COVARIANCE:
        if (!with_eddy) break;
        uprintf("app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_EDDY_COVARIANCE");
        prn_nl();
        break;
    case EXEC_FASTSAMP:
        uprintf("app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_FASTSAMP");
        prn_nl();
        break;
    default:
        break;
    }
}

void print_app(const char* fmt, uint8_t index) {
    uprintf(fmt, unsigned(sys_data.app_cfg[index]));
}
} // namespace

void cmd_get_header(void) {
    get_header();
}

void getMetaHeaderHandler(void) {
    print_metadata_header(read_hib_rtcc());
}

void print_config(void) {
    const systemData& d = sys_data;
    uprintf("sampnum=%u\r\n", unsigned(d.data_cfg[CFG_SAMPNUM]));
    if (d.data_cfg[CFG_TIMESTAMP] <= 2)
        uprintf("timestamp=%u\r\n", unsigned(d.data_cfg[CFG_TIMESTAMP]));
    for (const Listed& l : LISTED) {
        uprintf(l.fmt, unsigned(d.data_cfg[l.index]));
        wait_consoleTx();
    }
    print_exec_mode(false);
    print_app("app_cfg[APPCFG_SAMPLING_DIAG] = %u\r\n", APPCFG_SAMPLING_DIAG);
    print_app("app_cfg[APPCFG_TEMPC_SH_ALG] = %u\r\n", APPCFG_TEMPC_SH_ALG);
    print_app("app_cfg[APPCFG_MICROSD_ENABLE] = %u\r\n", APPCFG_MICROSD_ENABLE);
    print_app("app_cfg[APPCFG_MENU_LEVEL] = %u\r\n", APPCFG_MENU_LEVEL);
    print_app("app_cfg[APPCFG_DEPLOY_UARTECHO] = %u\r\n", APPCFG_DEPLOY_UARTECHO);
    print_exec_mode(true);
    print_app("app_cfg[APPCFG_DEPLOY_UARTECHO] = %u\r\n", APPCFG_DEPLOY_UARTECHO);
    print_app("app_cfg[APPCFG_FLOATMODE] = %u\r\n", APPCFG_FLOATMODE);
    print_app("app_cfg[APPCFG_SER_LINETERM_MODE] = %u\r\n", APPCFG_SER_LINETERM_MODE);
    print_app("app_cfg[APPCFG_SAMPLING_DIAG] = %u\r\n", APPCFG_SAMPLING_DIAG);
    uprintf("terminal_mode = %u\r\n", unsigned(d.terminal_mode));
    uprintf("autoSleepSec = %u\r\n", unsigned(d.autoSleepSec));
    uprintf("echo_flag = %u\r\n", unsigned(d.echo_flag));
}

void cmd_config_help(void) {
    uprintf("cmd_config_help Imp Es Nada");
    prn_nl();
}

void cmd_config_set(void) {
    const char* arg = rx0.buf + PRESET_POS;
    if (text_len(rx0.buf, PRESET_POS) < PRESET_POS) arg = "";
    for (const Preset& p : PRESETS) {
        const bool by_alias = p.alias != 0 && arg[0] == p.alias;
        if (!by_alias && strncmp(arg, p.name, p.len) != 0) continue;
        p.run(0);
        eeprom_sys_data_store(); // the choice survives the next sleep
        return;
    }
    uprintf(strncmp(arg, "test", 4) == 0 ? "not available" : "NAK");
    prn_nl();
}
