// The stand-alone file viewer opened from the main menu: a Unix-like command line over the card's
// file commands, with its own command table and help.
#pragma once

// Runs until the user types "exit" (0) or the current directory cannot be read (its FAT result).
int viewFiles(void);
