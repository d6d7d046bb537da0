// Defaults of the system records. For now: the minimum run-time settings applied after a boot that
// found unusable records (RAM only; the broken records stay in EEPROM/FRAM for a person to repair).
#pragma once

void apf_min_defaults_to_run(void);
