#include "state/init_defaults.h"

#include "state/records.h"

void apf_min_defaults_to_run(void) {
    sys_samp.state = IDLE;
    sys_data.debug_flag = 0;
    sys_data.dralo_op = 0;
    sys_data.echo_flag = 0;
    sys_data.autoSleepSec = 30;
    sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;
    sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 0;
    sys_data.app_cfg[APPCFG_MENU_LEVEL] = 0;
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    sys_data.terminal_mode = 1; // machine host
}
