// Console commands of the data records: "gh" (column header), "gm" (metadata header) and "config"
// (show the data fields, help, select a preset).
#pragma once

void cmd_get_header(void);       // "gh"
void getMetaHeaderHandler(void); // "gm"
void print_config(void);         // "config", "config,?"
void cmd_config_help(void);      // "config,h"
void cmd_config_set(void);       // "config,<preset>"
