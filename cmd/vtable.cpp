// The variable table. Its entries arrive with the variable-table work; until then no line names a
// variable, and the dispatcher answers every unmatched line as an unknown command.
#include "cmd/vtable.h"

int setDataVar(void) {
    return VTABLE_NOT_FOUND;
}
