// The data-field presets of the supported installations: each sets every data-field switch and the
// few settings that go with the installation. They change `sys_data` in RAM; the caller stores it.
#pragma once

void config_data_fields_glider(int prnFlg);
void config_data_fields_wirewalker(int prnFlg);
void config_data_fields_kfet(int prnFlg);
void config_data_fields_fenwo(int prnFlg);
void config_data_fields_m2m_fenwo(int prnFlg);
void config_data_fields_lumbo(int prnFlg);
void config_data_fields_all(int prnFlg);
void config_data_fields_none(void);

// The 24-bit converter's rates and averaging counts of a new instrument.
void ads1248_sampling_defaults(void);
