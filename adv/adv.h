// The Vector acoustic Doppler velocimeter on the aux port (UART2, 115200 baud): the break that
// brings it to command mode, its two-letter commands and their acknowledgement (0x06 0x06, or the
// refusal 0x15 0x15), its binary structures read as a stream with their checksums, and the writers
// that turn the structures into tab-separated text in an open file (the configuration also on the
// console).
//
// Every structure starts with the sync byte 0xA5 and its identifier; most carry a size word (the
// structure's length in words); each ends with a checksum word: 0xB58C plus the sum of the words
// before it, modulo 65536. Multi-byte values are little-endian. The readers take the bytes from
// the receive ring as they come (the 512-byte configuration and the 910-byte probe check never fit
// the 128-byte ring at once), each structure within its own deadline. A checksum mismatch sets the
// structure's `checksumFlag` and keeps it.
//
// Results: 0 success, 1 failure, unless stated. A null structure pointer gives 1 without touching
// the port. The port is powered by its owner (uart_port_open / uart_port_close); nothing here
// switches it.
#pragma once
#include <cstdint>

#include "files/fat.h"

// Six BCD bytes; on the wire minute, second, day, hour, year, month.
struct adv_clock {
    uint8_t cSecond, cMinute, cHour, cDay, cMonth, cYear;
};

// The instrument's deployment configuration as far as this driver uses it. The velocity
// adjustment table and the comment text (180 bytes each) are read and checksummed but not kept.
struct adv_userConfig {
    uint16_t T1, T2, T3, T4, T5, NPings, AvgInterval, NBeams, TimCtrlReg, CompassUpdRate,
        CoordSystem, NBins, BinLength, MeasInterval;
    char DeployName[6]; // not terminated when all six are used
    uint16_t WrapMode;
    adv_clock clockDeploy;
    uint32_t DiagInterval;
    uint16_t Mode, AdjSoundSpeed, NSampDiag, NBeamsCellDiag, NPingsDiag, ModeTest, AnaInAddr,
        SWVersion;
    uint16_t B1, AnaOutScale, CorrThresh, TiLag2;
    int8_t checksumFlag;
};

struct adv_velocityData {
    uint8_t AnaIn2LSB, Count, PressureMSB, AnaIn2MSB;
    uint16_t PressureLSW, AnaIn1;
    int16_t Vel[3];
    uint8_t Amp[3];
    uint8_t Corr[3]; // percent
    int8_t checksumFlag;
};

struct adv_sysData {
    adv_clock timestamp;
    uint16_t Battery;             // 0.1 V
    uint16_t SoundSpeed;          // 0.1 m/s
    int16_t Heading, Pitch, Roll; // 0.1 degree
    int16_t Temperature;          // 0.01 degree C
    uint8_t Error, Status;
    uint16_t AnaIn;
    int8_t checksumFlag;
};

struct adv_dataHeader {
    adv_clock timestamp;
    uint16_t NRecords;
    uint8_t Noise[4];
    uint8_t Correlation[4];
    int8_t checksumFlag;
};

struct adv_probeChkData {
    uint16_t Samples, FirstSample;
    uint8_t Amp[3][300];
    int8_t checksumFlag;
};

// Structure identifiers, size words and lengths in bytes on the wire.
inline constexpr uint8_t ADV_SYNC = 0xA5;
enum AdvId : uint8_t {
    ADV_ID_USER_CONFIG = 0x00,
    ADV_ID_PROBE_CHECK = 0x07,
    ADV_ID_VELOCITY = 0x10,
    ADV_ID_SYSTEM = 0x11,
    ADV_ID_VELOCITY_HEADER = 0x12,
};
inline constexpr uint16_t ADV_WORDS_USER_CONFIG = 256, ADV_WORDS_PROBE_CHECK = 455,
                          ADV_WORDS_VELOCITY_HEADER = 21, ADV_WORDS_SYSTEM = 14;
inline constexpr uint16_t ADV_VELOCITY_BYTES = 24;
inline constexpr uint16_t ADV_CHECKSUM_BASE = 0xB58C;
inline constexpr int ADV_MODE_COMMAND = 2;
// Bit 4 of the configuration's `Mode`: 0.1 mm/s per velocity count (clear: 1 mm/s).
inline constexpr uint16_t ADV_MODE_FINE_SCALE = 1u << 4;
// Waits: the acknowledgement's first byte; its second byte after the first; a structure's header,
// the mode, clock and battery answers; a structure's body after its header.
inline constexpr uint32_t ADV_ACK_MS = 1500, ADV_ACK_SECOND_MS = 100, ADV_ANSWER_MS = 5000,
                          ADV_BODY_MS = 5000;
// The pause after a break and after entering command mode (2.4 s).
inline constexpr uint32_t ADV_PAUSE_MS = 2400;

extern adv_userConfig _adv_config;
extern int adv_validUserConfig; // 1 after a successful configuration request

// ---- the port ----
void adv_init(void); // UART2 at 115200 baud from the 16 MHz clock, echo off
int _adv_write(const uint8_t* bytes, uint32_t len);
int _adv_putc(uint8_t byte);
int _adv_getc(void); // the next waiting byte, -1 when none
int adv_rxBytesAvail(void);
void _adv_flushRx(void);
void _adv_flushTx(void);

// ---- commands ----
void adv_sendBreak(void);
int _adv_sendTwoCharCmd(const char* cmd);
// 0 acknowledged, 1 refused, 2 anything else or nothing ("Timed out waiting for ADV ack.\n").
int _adv_receiveAck(void);
int adv_flushPort(void);
int adv_open(void);
// "GC": reads the configuration structure into `_adv_config`, then the acknowledgement; the
// acknowledgement's result (0, 1, 2), or 2 when the structure did not come whole.
int adv_getUserConfig(void);
int adv_powerDown(void);
int adv_getMode(char* text, int* mode); // `text` holds at least 48 bytes
int adv_getBatt(int16_t* battery);
int adv_getCurrClock(adv_clock* clock);
int adv_exitMeasMode(void);
int adv_exitMeasModeNoNarration(void);
int adv_measure(void);
void adv_comm_test(void);
// "ST": starts measuring; the acknowledgement's result.
int adv_startMeasurement(void);

// ---- structures ----
// Waits for the sync byte and the identifier; the identifier, or -1 (message printed).
int _adv_sortIncomingDataStruct(uint16_t* checksum);
int adv_getProbeChkDat(adv_probeChkData* data);
int adv_getDatHeader(adv_dataHeader* data);
int adv_getSysData(adv_sysData* data, uint16_t* checksum);
int adv_getVelData(adv_velocityData* data, uint16_t* checksum);

// ---- time ----
// BCD clock -> system time (core/systime.h); 1 when the date is not one the calendar holds.
int adv_convertClock(const adv_clock* clock, uint32_t* systime);
uint8_t _adv_BCDToChar(uint8_t bcd);
// The clock's full year (BCD year below 90: 2000s, else 1990s).
int adv_clockYear(const adv_clock* clock);

// ---- record writers (text in prnBuf, written to `file`; no line end) ----
int adv_printVelDataHdr(FIL* file);
int adv_printVelDataHdr_wSNR(FIL* file);
int adv_printVelData(const adv_velocityData* data, FIL* file, int record);
int adv_printVelData_wSNR(const adv_velocityData* data, const adv_dataHeader* header, FIL* file,
                          int record);
int adv_printSysDataHdr(FIL* file);
int adv_printClock(const adv_clock* clock, FIL* file);
int adv_printSysData(const adv_sysData* data, FIL* file);
int adv_printDatHeader(const adv_dataHeader* data, FIL* file);
int adv_printProbeChkDat(const adv_probeChkData* data, FIL* file);
int adv_printUserConfig(FIL* file, int console);
// Writes `len` bytes of text to `file`; a failure prints "f_write error: %s\n" and gives 1.
int adv_writeText(FIL* file, const char* text, uint32_t len);
