// The variable table: named settings of the system records that a person or a host reads and
// changes from the console ("get", "set", "var", or a bare 'name=value' line), each with its type,
// limits, acknowledgement and storage rule.
#pragma once
#include <cstdint>

// Results of setDataVar.
inline constexpr int VTABLE_OK = 0;         // variable shown or set
inline constexpr int VTABLE_REJECTED = -1;  // the value was refused (the reason has been printed)
inline constexpr int VTABLE_NOT_FOUND = -7; // no such variable

// Results of varValueSet.
enum eVarResult : int {
    VAR_STORED = 0,
    VAR_FORMAT_ERR = -1, // no value, or an array index out of bounds
    VAR_OVERFLOW = -2,
    VAR_CONVERT_ERR = -3,
    VAR_END_RANGE = -4, // a pair's end value out of limits
    VAR_END_NOT_ABOVE = -5,
    VAR_GAP_ERR = -6,
    VAR_RANGE_ERR = -7, // value or string length out of limits
    VAR_ACK_FAILURE = -8,
    VAR_VERIFY_ERR = -9,
};

enum eVarType : uint8_t {
    eNone = 0, // table end
    eInt8 = 1,
    eInt16 = 2,
    eInt32 = 3,
    eUInt32 = 4,
    eFloat = 5,
    eFloatA = 6, // float array: element index, then the value
    eDouble = 7, // not supported
    eString = 8,
};

enum eVarFlags : int {
    fACKRequired = 1,   // print the acknowledgement and store only when the host answers ACK
    fACKStart = 2,      // begin an accumulated acknowledgement (nothing printed)
    fACKAdd = 4,        // append to it
    fACKEnd = 8,        // append, print it and wait for ACK
    fSetIfHigh = 16,    // byte switch: setting it to 1 also sets the companion byte in dP2
    fEEPStore = 32,     // store sys_data to EEPROM after a change
    fAEEPStore = 64,    // no behaviour
    fAArrayStore = 128, // no behaviour
    fAVarsStore = 256,  // no behaviour
    fVerifyFn = 512,    // dP2 is a verify function for the new value
};

union uValue {
    int8_t i8;
    int16_t i16;
    int32_t i32;
    uint32_t u32;
    float f;
    double d;
    const char* s;
};

// Verify function: a pointer to the new value (int32 for integers, the text for strings); 1 valid.
using tVerifyFn = int (*)(void* value);
union uDataPtr {
    void* p;
    tVerifyFn fn;
};

struct tVarEntry {
    const char* symbol; // as typed, lower case
    uint8_t fieldVar;   // field letter (fieldNames), 0 none
    eVarType type;
    uValue min;   // strings: no effect
    uValue max;   // strings: maximum length
    uDataPtr dP;  // the field written
    int gap;      // eFloatA: element count; scalars: non-zero = a start,end pair, end - start > gap
    uDataPtr dP2; // pair end field, fSetIfHigh companion byte, or fVerifyFn function
    int flag;     // eVarFlags
    uint16_t size; // bytes of the field (strings: the terminator included)
};

struct tFieldNameRec {
    uint8_t id;
    const char* name;
};

extern const tVarEntry varTable[];       // ended by an eNone entry
extern const tFieldNameRec fieldNames[]; // ended by id 0 ("unk")
extern const char* const typeNameStrs[]; // display name per eVarType
// The scratch word the "rtc" variable sets (nothing else reads it).
extern uint32_t tempUInt;
// Accumulated acknowledgement of fACKStart ... fACKEnd variables.
inline constexpr int ACK_ACCUMULATOR_SIZE = 64;
extern char ackAccumulatorStr[ACK_ACCUMULATOR_SIZE];

// Exact, case-sensitive lookup; nullptr when absent.
const tVarEntry* findVar(const char* name);
// Parses `text`, checks, acknowledges and stores the value (results eVarResult). A pair's end
// value and an array element's value are the next tokens of the line after `text`.
int varValueSet(const tVarEntry* v, char* text);
// A line that matched no command, tried as a bare variable name or assignment ('period',
// 'period=60', 'k2[1]=0.5'): splits `rx0.buf` in place at ',', ' ', '=' and '['.
int setDataVar(void);
// The same over any table and line (setDataVar passes varTable and rx0.buf).
int var_assign_line(const tVarEntry* table, char* line);

// "set <name> <value>", "get <name>[index]", "var".
void cmd_set_var(void);
void cmd_get_var(void);
void cmd_show_vars(void);

// The current value and the limits as text (static buffers reused by every call).
const char* varValueStr(const tVarEntry* v);
const char* varMinMaxStr(const tVarEntry* v);

// "help <variable>": its type and limits, what it does where the name does not say it, and whether
// a change is kept through sleep and power loss. 0 (nothing printed) when there is no such
// variable.
int var_help(const char* name);
// "period": with aligned sampling, the period must divide the hour. "filename": lower-case letters
// before the '.', the extension cut to three characters.
int periodVerify(void* value);
int filenameVerify(void* text);
