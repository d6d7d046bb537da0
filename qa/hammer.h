// The card, lamp and monitor stress test ("test,file[,n]"). A first phase chosen by `testNum`
// (0: the monitor loop, switching the lamp every tenth reading; 1: the idle loop, or on Dralo3 a
// big log appended line after line; other values: none), then the file phase: files
// TEST3\pooBear0000.txt ... 9999, each with lamp rise-time measurements and lamp cycles whose
// readings are written to the file. A key during the lamp cycles ends the current file; a key
// at the start of a file (or in the first phase) ends the test.
#pragma once

#include <cstdint>

inline constexpr char HAMMER_DIR[] = "TEST3";
inline constexpr uint32_t HAMMER_FILES = 10000;
inline constexpr uint32_t HAMMER_LAMP_CYCLES = 20000;
inline constexpr uint32_t HAMMER_CYCLE_SAMPLES = 10000;

void microsd_fatfs_hammer_test(uint32_t testNum);
