// "Communicate with Instrument": the test menu's way to talk to an instrument on the Optode port or
// the CTD port through the console (to set it up or to check it), and the byte-timing monitors.
#pragma once

// Runs until the user leaves it (9 or Enter) or no key comes for the menu's idle limit.
void instrument_comm_menu(void);
