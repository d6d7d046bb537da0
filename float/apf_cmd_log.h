// The float's error-log commands: the counters by source, the records fetched one by one, and the
// test entries the float adds.
#pragma once

// Codes of the entries the float adds with "test,error", "test,errorv", "test,errork".
inline constexpr int APF_TEST_ERROR_SYS = -100;
inline constexpr int APF_TEST_ERROR_VESK = -200;
inline constexpr int APF_TEST_ERROR_KOLT = -300;

// "e": the counters of the sensor mode's source (1 Vesk, 2 Kolt, else the system); "e1", "e2"
// set the sensor mode first (`mode` 1 or 2; 0 leaves it).
void apf_err_get(int mode, const char*);
// "se": the next record of the log, as it stands in the log; "EOF" when none is left.
void apf_se_xfer(int, const char*);
// "se,?", "se?": records waiting, read position and log size.
void apf_se_get(int, const char*);
// "test,error,<text>", "test,errorv,<text>", "test,errork,<text>": one entry of that source.
void apf_error_log_add(int, const char* text);
void apf_error_log_vesk_add(int, const char* text);
void apf_error_log_kolt_add(int, const char* text);
