// The rows of the bad-input table, made from the firmware's own tables: every command word (the
// command table on Fenwo and Lumbo, the float dispatcher's chain on Dralo3) and every variable,
// each with every kind of bad argument.
#pragma once
#include <string>
#include <vector>

namespace badinput {

struct BadValue {
    const char* kind; // "empty", "300 characters", "NaN", ...
    std::string text;
};

// Every kind of bad argument, in the order the rows use them.
const std::vector<BadValue>& bad_values();

struct Row {
    std::string subject; // the command word or the variable name
    std::string line;    // what is sent (without its CR)
    std::string kind;    // which bad value, and where
};

// One row per command word, argument form (after ',', ' ' or '=', and after each option
// character) and bad value; a test sub-command ("test,<name>") takes its argument after a comma
// or a blank.
std::vector<Row> command_rows(const std::string& word);
// The command words of this build, in table order (on Fenwo and Lumbo with the test
// sub-commands of the test table as "test,<name>").
std::vector<std::string> command_words();

#if !defined(VELSO_BOARD_DRALO3)
// One row per variable, form ("name=v", "set name v", array index and element) and bad value
// for its type.
std::vector<Row> variable_rows(const std::string& name);
std::vector<std::string> variable_names();
#endif

} // namespace badinput
