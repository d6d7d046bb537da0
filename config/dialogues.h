// The configuration dialogues: field editors, the instrument metadata, the deployment note, the
// application settings ("App Config Fields") and the pump sequence set-up ("pump" command). All
// line oriented; an empty answer keeps the value shown in square brackets.
#pragma once
#include <cstdint>

// Editors: the caller prints the prompt (with the current value) and checks ranges; the limit
// arguments are not applied. Each reads one line; an empty line keeps the field.
// edit_string keeps at most max_chars - 1 characters (the field must hold max_chars bytes) and
// returns their number. The numeric editors read up to 19 characters and store only a number that
// is the whole answer and fits the field (no sign for the unsigned ones, finite reals); they return
// the stored value, 0 when nothing was stored.
uint32_t edit_string(char* char_data, uint32_t max_chars);
uint32_t edit_uint(uint32_t* uint_data, uint32_t negLim, uint32_t posLim);
uint8_t edit_uc(uint8_t* uint_data, int negLim, int posLim);
float edit_float(float* float_data, float negLim, float posLim);
double edit_double(double* double_data, double negLim, double posLim);

void enter_metadata(void);
// The first metadata question alone: the data file name (at most 12 characters).
void enter_file_name(void);
// Asks for the deployment note within `timeout` seconds; returns the note's length (1 for " ").
int enter_deployment_note(uint32_t timeout);
void edit_appcfg_fields(void);
void pump_sequencer_setup(void);
// The "pump" command: the set-up with the console echo on while a person types (`echo_flag`),
// off again afterwards for the command receiver, which echoes by itself.
void cmd_pump_setup(void);
void config_two_pump_beams_v1(void);
