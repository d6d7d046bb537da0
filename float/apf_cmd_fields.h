// The data-field commands of the float link: "<field>,set,c" switches the field's column on (c 1)
// or off (c 0) and stores it, "<field>,get" reports the switch, the field alone (or with any other
// selector) measures the quantity once. Fields: biasneg biaspos ib ik tempc vbat vk vk_std vrsi
// vrsi_std vrse vrse_std vtherm vtherm_std timestamp sampnum.
#pragma once

// Switch of a field through the variable table: `arg` the character c of "<field>,set,c".
// `text` names the variable.
void apf_field_set(int c, const char* var);
void apf_field_get(int, const char* var);

// One measurement of the quantity (`count` readings where the field takes a count).
void cmd_test_biasneg(int, const char*);
void cmd_test_biaspos(int, const char*);
void cmd_test_ib(int, const char*);
void cmd_test_ik(int, const char*);
void cmd_test_vk(int, const char*);
void cmd_test_vk_std(int, const char*);
void cmd_test_vtherm(int, const char*);
void cmd_test_vtherm_std(int, const char*);
void cmd_test_tempc(int, const char*);
void cmd_test_vrsi(int, const char*);
void cmd_test_vrsi_std(int, const char*);
void cmd_test_vrse(int, const char*);
void cmd_test_vrse_std(int count, const char*);
void cmd_test_vbat(int, const char*);
void cmd_timestamp_test(int, const char*);
void cmd_sampnum_test(int, const char*);
// "sampnum,<anything longer>": the sample number back to 0, stored.
void cmd_sampnum_set(int, const char*);
void cmd_vrse_std_help(int, const char*);
