// Prints the console fuzz target's dictionary (libFuzzer's format, one quoted entry a line) from
// the firmware's own tables, so that a new command or variable is in it without editing anything:
// Fenwo and Lumbo every keyword of the command table with its option characters, the test
// sub-commands and the variables; Dralo3 every word of the float dispatcher's chain, and the words
// its "sernum" and "test,h" replies name (the serial-number names and the test sub-commands). Then
// the separators, line ends and the values that probe number parsing and formats.
#include <cstdio>
#include <set>
#include <string>

#include "tests/common/fresh_board.h"
#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_dispatch.h"
#else
#include "cmd/cmd_line.h"
#include "cmd/vtable.h"
#include "qa/test_cmds.h"
#endif

namespace {

std::set<std::string> g_entries;

void add(const std::string& word) {
    if (!word.empty()) g_entries.insert(word);
}

#if defined(VELSO_BOARD_DRALO3)
// The words of a reply: runs of letters, digits and '_' of two characters or more.
void add_words(const std::string& text) {
    std::string word;
    for (char c : text + " ") {
        const bool part = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (part) {
            word += c;
            continue;
        }
        if (word.size() >= 2) add(word);
        word.clear();
    }
}
#endif

void print_entry(const std::string& e) {
    std::string out = "\"";
    for (unsigned char c : e) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    std::printf("%s\"\n", out.c_str());
}

} // namespace

int main() {
#if defined(VELSO_BOARD_DRALO3)
    for (size_t i = 0; apf_command_word(i) != nullptr; ++i) add(apf_command_word(i));
    freshboard::FreshBoard board;
    board.run_to_rest(30 * sim::NS_PER_S);
    add_words(board.line("sernum"));
    add_words(board.line("test,h"));
#else
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e) {
        add(e->keyword);
        for (const char* o = e->opts; *o != '\0'; ++o) {
            add(std::string(1, *o));
            add(std::string(e->keyword) + "," + *o);
        }
    }
    for (const tTestCmdRec* t = testCmd; t->kwdLen != 0; ++t) {
        add(t->keyword);
        add(std::string("test,") + t->keyword);
    }
    for (const tVarEntry* v = varTable; v->type != eNone; ++v) {
        add(v->symbol);
        add(std::string(v->symbol) + "=");
        add(std::string("set ") + v->symbol + " ");
    }
#endif
    for (const char* s :
         {",",    "=",     " ",    "[",    "]",     "?",          "*",
          ":",    "/",     ".",    "\\",   "\r",    "\n",         "\r\n",
          "\x08", "\x1b",  "\xAA", "\x18", "ACK",   "NAK",        "ack",
          "-1",   "0",     "1",    "9",    "65535", "4294967296", "99999999999999999999",
          "1e39", "-1e39", "nan",  "inf",  "-inf",  "%s%n%x",     "%n",
          "0x"})
        add(s);
    for (const std::string& e : g_entries) print_entry(e);
    return 0;
}
