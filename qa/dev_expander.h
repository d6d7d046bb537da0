// The PCAL6416 I/O expander's self-test and its console menu (developer menu, key 3).
#pragma once

// Probe, configuration registers written and read back, then output port 0 toggled between 0x00
// and 0xFF every 100 us until a key (for a scope); the port is left at 0x00, everything off.
void pcal6416_test(void);
// One key per port-0 line: upper case switches it on, lower case off; T runs the self-test; any
// other key leaves. Thirty seconds without a key put the instrument to sleep.
void pcal6416_test_menu(void);
