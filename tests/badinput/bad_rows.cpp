#include "bad_rows.h"

#include <cstdio>

#if defined(VELSO_BOARD_DRALO3)
#include "float/apf_dispatch.h"
#else
#include "cmd/cmd_line.h"
#include "cmd/vtable.h"
#include "qa/test_cmds.h"
#endif

namespace badinput {

const std::vector<BadValue>& bad_values() {
    static const std::vector<BadValue> values = {
        {"empty", ""},
        {"300 characters", std::string(300, '9')},
        {"2000 characters", std::string(2000, 'z')},
        {"negative", "-1"},
        {"very negative", "-99999999999999999999"},
        {"beyond 32 bits", "4294967296"},
        {"beyond the float range", "1e39"},
        {"NaN", "nan"},
        {"infinity", "inf"},
        {"minus infinity", "-inf"},
        {"non-ASCII", "\xc3\xa9\xff\x80\xfe"},
        {"control bytes", std::string("\x01\x02\x07\x1b[2J\x7f", 8)},
        {"format directives", "%s%n%x%s%n%p"},
        {"commas", ",,,"},
        {"blanks and commas", " , ,  "},
        {"a comma inside", "1,,2"},
        {"blanks around", "  1  "},
    };
    return values;
}

namespace {
void add_forms(std::vector<Row>& rows, const std::string& subject, const std::string& before,
               const char* where) {
    for (const BadValue& v : bad_values())
        rows.push_back({subject, before + v.text, std::string(v.kind) + " " + where});
}
} // namespace

namespace {
// A sub-command ("test,ib") takes its argument after a comma or a blank.
std::vector<Row> subcommand_rows(const std::string& word) {
    std::vector<Row> rows;
    add_forms(rows, word, word + ",", "after ','");
    add_forms(rows, word, word + " ", "after a blank");
    return rows;
}
} // namespace

#if defined(VELSO_BOARD_DRALO3)
std::vector<std::string> command_words() {
    std::vector<std::string> words;
    for (size_t i = 0; apf_command_word(i) != nullptr; ++i) words.push_back(apf_command_word(i));
    return words;
}

// The float link reads the characters after a keyword at fixed positions: ',' and '=' lead a value.
std::vector<Row> command_rows(const std::string& word) {
    if (word.rfind("test,", 0) == 0) return subcommand_rows(word);
    std::vector<Row> rows;
    add_forms(rows, word, word + ",", "after ','");
    add_forms(rows, word, word + "=", "after '='");
    add_forms(rows, word, word + " ", "after a blank");
    return rows;
}
#else
std::vector<std::string> command_words() {
    std::vector<std::string> words;
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e) words.push_back(e->keyword);
    for (const tTestCmdRec* t = testCmd; t->kwdLen != 0; ++t)
        words.push_back(std::string("test,") + t->keyword);
    return words;
}

// After each delimiter the dispatcher knows (',', ' ', '=', '['), and after each option character
// that selects a slot by itself ("baud,?<bad>").
std::vector<Row> command_rows(const std::string& word) {
    if (word.rfind("test,", 0) == 0) return subcommand_rows(word);
    std::vector<Row> rows;
    const tSerialCmdRec* entry = nullptr;
    for (const tSerialCmdRec* e = serCmd; e->kwdLen != 0; ++e)
        if (word == e->keyword) entry = e;
    if (entry == nullptr) return rows;
    add_forms(rows, word, word + ",", "after ','");
    add_forms(rows, word, word + " ", "after a blank");
    add_forms(rows, word, word + "=", "after '='");
    add_forms(rows, word, word + "[", "after '['");
    for (const char* o = entry->opts; *o != '\0'; ++o)
        if (*o != '*' && *o != '[')
            add_forms(rows, word, word + "," + *o, (std::string("after ',") + *o + "'").c_str());
    return rows;
}

std::vector<std::string> variable_names() {
    std::vector<std::string> names;
    for (const tVarEntry* v = varTable; v->type != eNone; ++v) names.push_back(v->symbol);
    return names;
}

namespace {
const tVarEntry* variable(const std::string& name) {
    for (const tVarEntry* v = varTable; v->type != eNone; ++v)
        if (name == v->symbol) return v;
    return nullptr;
}

// A value just outside the variable's limits, both sides ("" when the type has none).
std::vector<BadValue> beyond_limits(const tVarEntry& v) {
    char lo[48], hi[48];
    switch (v.type) {
    case eInt8:
    case eInt16:
    case eInt32:
        std::snprintf(lo, sizeof lo, "%lld", static_cast<long long>(v.min.i32) - 1);
        std::snprintf(hi, sizeof hi, "%lld", static_cast<long long>(v.max.i32) + 1);
        break;
    case eUInt32:
        std::snprintf(lo, sizeof lo, "%llu", static_cast<unsigned long long>(v.min.u32) - 1);
        std::snprintf(hi, sizeof hi, "%llu", static_cast<unsigned long long>(v.max.u32) + 1);
        break;
    case eFloat:
    case eFloatA:
        std::snprintf(lo, sizeof lo, "%.3e", double(v.min.f) * 10.0);
        std::snprintf(hi, sizeof hi, "%.3e", double(v.max.f) * 10.0);
        break;
    case eString:
        return {{"one character longer than allowed", std::string(size_t(v.max.i32) + 1, 'a')}};
    default:
        return {};
    }
    return {{"below its range", lo}, {"above its range", hi}};
}
} // namespace

std::vector<Row> variable_rows(const std::string& name) {
    std::vector<Row> rows;
    const tVarEntry* v = variable(name);
    if (v == nullptr) return rows;
    std::vector<BadValue> values = bad_values();
    for (BadValue& b : beyond_limits(*v)) values.push_back(b);
    for (const BadValue& b : values) {
        const std::string kind = b.kind;
        if (v->type == eFloatA) {
            rows.push_back({name, name + "[" + b.text + "]=1", kind + " as the index"});
            rows.push_back({name, name + "[0]=" + b.text, kind + " as the element"});
            rows.push_back({name, "set " + name + "[1] " + b.text, kind + " through set"});
        } else {
            rows.push_back({name, name + "=" + b.text, kind + " after '='"});
            rows.push_back({name, "set " + name + " " + b.text, kind + " through set"});
        }
    }
    if (v->type == eFloatA)
        rows.push_back({name, "get " + name + "[99999999999]", "an index beyond 32 bits"});
    return rows;
}
#endif

} // namespace badinput
