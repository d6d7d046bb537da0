// Console handlers of the file commands: each passes the line's words to its file command.
#pragma once

void cmdLsHandler(void);     // "ls"
void cmdCdHandler(void);     // "cd"
void cmdPwdHandler(void);    // "pwd"
void cmdCatHandler(void);    // "cat"
void cmdMkdirHandler(void);  // "mkdir"
void cmdRmHandler(void);     // "rm"
void cmdTouchHandler(void);  // "touch"
void cmdCpHandler(void);     // "cp"
void cmdMvHandler(void);     // "mv"
void cmdChkdskHandler(void); // "chkdsk"
void cmdFormatHandler(void); // "format": asks first, formats only on Y or y

// YMODEM ("ys <file>", "yr"): human mode, then the transfer (files/ymodem.h).
void ymodemSendHandler(void);
void ymodemRecvHandler(void);
