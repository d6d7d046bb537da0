// The foreground: reset entry, wake dispatch and the console command loop (core/init.h has the
// initialisation).
#pragma once
#include <cstdint>

int check_silicon_revision_matches_tiva_build(void);
void exec_main_loop(void);
void print_pwron_msg(void);
