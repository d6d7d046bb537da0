// The calibration files of the float instruments on the card and the coefficient arrays they fill:
// the wavelength polynomial ("\VESK\ZCOEFDAT.CAL"), the extinction table with its zero spectrum
// ("\VESK\ECOEFZER.CAL"), the Kolt thermistor coefficients ("\KOLT\SHHCOEFS.CAL"); the defaults of
// `apfArray`; and the calibration listings sent to the float line by line, each line acknowledged,
// the whole closed by "CAL,EOF,0x<CRC>".
//
// Every file is checked before anything is taken from it: a file that does not parse leaves the
// arrays as they were (a bad calibration never half-loads).
#pragma once

#include <cstdint>

#include "files/fat.h"

inline constexpr char APF_ZCOEF_FILE[] = "\\VESK\\ZCOEFDAT.CAL";
inline constexpr char APF_ECOEF_FILE[] = "\\VESK\\ECOEFZER.CAL";
// The card is the board's only drive: the path has no drive letter.
inline constexpr char APF_KOLT_COEF_FILE[] = "\\KOLT\\SHHCOEFS.CAL";

inline constexpr int APF_ZCOEFS = 5;              // C0..C4 of the wavelength polynomial
inline constexpr int APF_ECOEF_FULL = 256;        // rows of a complete extinction table
inline constexpr int APF_KOLT_COEFS = 4;          // A0..A3 of the thermistor equation
inline constexpr uint32_t APF_ACK_WAIT_MS = 3000; // the float's acknowledgement of a listed line
inline constexpr int APF_LIST_TRIES = 3;          // sendings of one line the float refuses

// Loader results beside the counts.
inline constexpr int APF_CAL_NO_FILE = -1;
inline constexpr int APF_CAL_EMPTY = -2;
inline constexpr int APF_CAL_BAD_DATA = -3;

// The wavelength file into `coefs` (5 values; unused terms 0.0), `ModuleNum` and `ZcoefsCnt`, the
// record stored in FRAM. The number of coefficients read; -1 the file cannot be opened (logged,
// -122); -3 a data line that is not a number (nothing taken).
int LoadVeskZCoefs(double* coefs);
// The extinction file: `EcoefFile` rows from 0, their zero values into `zeros`, the wavelengths
// into `lambda` when given, the calibration date and temperature (none: "NODATEFOUND", 20.0). The
// compensation coefficients `tcomp` (5) are set. The number of 'E' rows stored; -1 open failure;
// -2 no data row; -3 a bad row (reported with its row number; nothing taken). Rows beyond the
// tables' 260 are read and ignored, with a report.
int apf_loadVeskECoefs(double* lambda, double* zeros, double* tcomp, double* cal_temp,
                       char* cal_date);
// The Kolt thermistor file into `coefs` (4): each value goes to the place its label's digit names
// (A0= ... A3=), so a 0.0 term keeps its place. The number of coefficients placed; -1 when the
// file cannot be opened.
int LoadKoltFetIIITCoefs(double* coefs);
// The same without a word on the console, for the pH sample: the lines that did not parse are
// counted in `*bad_lines`; APF_CAL_NO_FILE with the reason in `*fr` (FR_NOT_READY: the card is
// out of use; FR_DISK_ERR: a read failed on the way).
int apf_kolt_coefs_quiet(double* coefs, int* bad_lines, FRESULT* fr);
// Both Vesk files into `apfArray`, stored in FRAM; the extinction file only after a wavelength
// file was read. 1 when the record was stored, 0 when the FRAM failed.
int init_zcoef_ecoef_apfArray_into_fram(void);
// The wavelength table from the loaded polynomial and the extinction file into `apfArray`, stored
// (1, or 0 when the FRAM failed).
int init_ecoef_apfArray_into_fram(void);
// `apfArray` to its defaults, then init_zcoef_ecoef_apfArray_into_fram; logged with -116.
void apf_init_apfArray_struct_defaults(void);

// Why a listing ended without its CRC line.
enum class ApfListEnd : uint8_t { sent, no_file, no_ack, refused, bad_line };
struct ApfListing {
    ApfListEnd end;
    uint32_t lines; // lines acknowledged
    uint16_t crc;   // the CRC sent (end == sent)
};
// Sends a calibration file line by line (lines of up to 511 characters, each with its line end;
// a last line without one gets the console's), waits up to APF_ACK_WAIT_MS for the float's "ACK"
// line after each, repeats a line the float answers otherwise (up to APF_LIST_TRIES sendings),
// then "CAL,EOF,0x%04X": the CRC-16 (0x1021, start 0xFFFF, two zero bytes at the end) of every
// line as sent once.
ApfListing apf_list_cal_file(const char* path);
// The extinction file listing: 1 sent, 0 failed.
int read_print_ecoefs_Cal_file(void);
// The pH calibration values of `sys_data` (19 lines) as a listing: 1 sent, 0 failed.
ApfListing apf_list_ph_cal(void);
int read_print_pH_Cal_file(void);

// The console's line end: mode 0 CR LF, 1 CR, 2 LF, any other CR LF.
const char* eol_str(void);
