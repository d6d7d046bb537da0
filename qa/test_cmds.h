// The single-channel test commands ("test,<name>"): each powers the isolated converter, prints one
// or a few readings of one channel and powers it down; the battery and board-sensor display.
#pragma once
#include <cstdint>

using tTestCmdFn = void (*)(void);
struct tTestCmdRec {
    const char* keyword;
    uint8_t kwdLen; // leading characters compared; 0 ends the table
    tTestCmdFn func;
    const char* helpText;
};
// Tried in order; a row whose keyword begins another row's keyword stands after it.
extern const tTestCmdRec testCmd[];

// Arguments: readings, standard-deviation flag, ADC trials (0 = configured), ADC rate
// (0 = configured), pause between readings in ms.
void test_vtherm(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_tempc(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_vrsi(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_vrse(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_vk(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_ik(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_ib(uint32_t num, uint32_t stdFlg, uint32_t trials, uint32_t sps, uint32_t msec);
void test_bias_bat(uint32_t num, uint32_t negFlg, uint32_t posFlg, uint32_t msec);
// Battery, humidity, water, board temperature and bias batteries every 500 ms until a key.
void display_battery_boardSensors(void);
// The same display, ending also when `limit_s` seconds (0: no limit) passed without a key; the
// key's line is taken only when its line end follows within a moment. True when a key ended it.
bool display_battery_boardSensors_for(uint32_t limit_s);

// "test,<name>": runs the first row of testCmd matching the text after "test,"; no match is silent.
void cmdTestHandler(void);
// "test" and "test,h[,<name>]": the rows' help texts.
void cmdTestHelp(void);
