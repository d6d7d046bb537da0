// The call the float dispatcher makes for one line: the command code it returns, the handler it
// runs and what the handler is given. Handlers take the argument the dispatcher read from a fixed
// position of the line (a character, a number or a flag; 0 when none) and a text that points into
// the line (the value after the keyword, or a reply tag; nullptr when none); everything else they
// read from `rx0.buf`.
#pragma once

using ApfHandler = void (*)(int arg, const char* text);

struct ApfCall {
    int code = 0;
    ApfHandler fn = nullptr;
    const char* name = ""; // the handler's name, as listings and tests know it
    int arg = 0;
    const char* text = nullptr;
};
