// The test menu opened from the main menu: one key per single-channel test of the analog front end
// and the board sensors.
#pragma once

// Runs until the user leaves it or no key comes for the menu's idle limit.
void test_menu(void);
