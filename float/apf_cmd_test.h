// The float's test sub-commands ("test,<name>[,...]").
#pragma once

void apf_test_print_help(int, const char*);
// "test,arr,d" / "test,arr,r": the extinction row count made 255 (destroyed) or 256 (restored) in
// RAM; "test,arr": the coefficient arrays' summary.
void apf_test_arr_destroy(int, const char*);
void apf_test_arr_restore(int, const char*);
void apf_apfArray_debug(int, const char*);
// "test,fram,1": the FRAM block map; "test,fram": the FRAM soak test.
void apf_test_fram_size(int, const char*);
void apf_test_fram_soak(int, const char*);
// "test,file[,n]": the card hammer test.
void apf_test_file(int n, const char*);
// "test,iv,<name>", "test,ivt,<name>": the supply logger (with the environment for ivt); without a
// name, a reminder.
void apf_test_iv(int with_env, const char* name);
void apf_test_iv_no_name(int with_env, const char*);
// "test,log,<n>": 0 the error log's record count (recounted), 1 its size check, 2 the offload
// file's size check.
void apf_test_log(int n, const char*);
// "test,lamp": the lamp test with its file (float/apf_nitrate.h).
void apf_test_lamp(int, const char*);
// "test,var": every float variable.
void apf_apf_vars_debug(int, const char*);
// "test,wdog": stops petting the watchdog until it resets the board.
void apf_test_wdog(int, const char*);
