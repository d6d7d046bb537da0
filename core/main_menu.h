// The main menu: a person's front end to configuration, tests, files, sleep and the start of a
// deployment. Reached with the console command "menu".
#pragma once

inline constexpr unsigned DEPLOY_DELAY_SEC = 30;

void print_main_menu(void);
// Shows the menu and acts on keys until one returns to the command line; 30 s without a key
// sleeps (or resumes a deployment).
void exec_main_menu(void);
// The action of one main-menu key given by a caller.
void new_exec_main(char key);
// "menu" opens the main menu; "menu,<key>" runs one key's action.
void cmdMenuHandler(void);
