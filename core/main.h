// The foreground: reset entry, initialisation, wake dispatch and the console command loop.
#pragma once
#include <cstdint>

extern int gBootError;
extern uint8_t initErr_eepromSysData_Read_Fail;
extern uint8_t initErr_eepromSysData_Verify_Fail;
extern uint8_t initErr_framInitFail;
extern uint8_t initErr_FRAM_not_initialized;
extern uint8_t initErr_framSysSamp_Verify_Fail;
extern int microSD_flg;
extern unsigned databarFlg;
extern unsigned barfSampleTime;

int init(void);
int check_silicon_revision_matches_tiva_build(void);
void exec_main_loop(void);
void print_pwron_msg(void);
