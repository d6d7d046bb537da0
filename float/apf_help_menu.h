// The Dralo3 main menu's help: checklists for configuration, tests and deployment, the expected
// voltages, the converter sample times, the sayings, and the switches of the advanced menu level
// (card logging, experimental menus, debug lines).
#pragma once

// Runs until a key that is not one of its own (for example '9'); 30 s without a key sleep.
void help_menu(void);
void print_help_menu(void);
