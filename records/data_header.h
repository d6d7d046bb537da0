// The data file's headers: the metadata header (every setting and coefficient that shapes the
// data), the data-field block and the column header, each printed on the console and/or appended to
// the data file `sys_data.fileName`.
#pragma once
#include <cstdint>

// True when a file operation failed.
bool print_write_metadata_header(uint32_t currentTime, int printFlg, int writeFlg);
bool print_write_data_header(int printFlg, int writeFlg);
void print_write_config_data_fields(int printFlg, int writeFlg, int padFlg);

bool write_metadata_header(uint32_t t);
bool print_metadata_header(uint32_t t);
bool print_all_metadata(void);
bool write_data_header(void);
bool print_data_header(void);
bool get_header(void);
void print_config_data_fields(void);

// Version text of the built-in tables shown in the header.
extern const char TABLE_VERSION_TEXT[];
