// The variable table: named settings of the system records read and changed from the console.
#pragma once

// Results of setDataVar.
inline constexpr int VTABLE_OK = 0;         // variable shown or set
inline constexpr int VTABLE_REJECTED = -1;  // the value was refused (the reason has been printed)
inline constexpr int VTABLE_NOT_FOUND = -7; // no such variable

// A line that matched no command, tried as a bare variable name or assignment ('period',
// 'period=60'): splits `rx0.buf` in place at ',', ' ', '=' and '['.
int setDataVar(void);
