// The Unix-like file commands of the console. Each takes (argc, argv) with argv[0] the command word
// and returns 0 on success, CMD_MISSING_ARGS when arguments are missing, or the failing FAT result;
// each prints its own failure.
#pragma once

#include "files/fat.h"

inline constexpr int CMD_MISSING_ARGS = FR_INVALID_PARAMETER;

int Cmd_ls(int argc, char* argv[]);     // ls [opt dir]: the third word names the directory
int Cmd_cd(int argc, char* argv[]);     // cd dir
int Cmd_pwd(int argc, char* argv[]);    // pwd
int Cmd_cat(int argc, char* argv[]);    // cat file: a key press stops it
int Cmd_cp(int argc, char* argv[]);     // cp src dst (dst replaced; never the source itself)
int Cmd_mv(int argc, char* argv[]);     // mv old new
int Cmd_rm(int argc, char* argv[]);     // rm path
int Cmd_mkdir(int argc, char* argv[]);  // mkdir dir
int Cmd_touch(int argc, char* argv[]);  // touch file: create, or stamp 2031/08/29 22:36
int Cmd_format(int argc, char* argv[]); // format [0:]: no confirmation here
int Cmd_chkdsk(int argc, char* argv[]); // not available

// The file object of the console's commands (cp's source), lent to another console command that
// opens one file at a time (QA, the card hammer test): one command runs at a time, and 32 KiB of
// RAM has no room for a file object per command.
FIL* command_file(void);
