// The developer test menu (the "BraxZone" of the main menu, key 7 on Dralo3): one key per
// peripheral or library facility, each reporting on the console. Built on every board; only the
// Dralo3 main menu opens it.
#pragma once

// Loops until key 9 or a key without an entry; thirty seconds without a key put the instrument to
// sleep.
void brax_zone_menu(void);
