// Replies of the float commands. In machine mode every command answers one line that no other
// reply can be taken for: a query "<TAG>,key=value,..." (or the texts the commands keep from the
// bench firmware), an accepted change "ACK,<TAG>,<value>", a refusal "NAK,<TAG>,<reason>: <value>".
// In human mode the same facts come as readable lines.
#pragma once

#include <cstddef>
#include <cstdint>

// One value of a query reply.
struct ApfField {
    enum Kind : uint8_t { u, i, f, s, hex };
    const char* key;
    Kind kind;
    uint32_t uval = 0;
    int32_t ival = 0;
    double fval = 0.0;
    const char* sval = nullptr;
    int prec = 3; // digits after the point (f)
};
inline ApfField field_u(const char* key, uint32_t v) {
    ApfField f{key, ApfField::u};
    f.uval = v;
    return f;
}
inline ApfField field_i(const char* key, int32_t v) {
    ApfField f{key, ApfField::i};
    f.ival = v;
    return f;
}
inline ApfField field_f(const char* key, double v, int prec = 3) {
    ApfField f{key, ApfField::f};
    f.fval = v;
    f.prec = prec;
    return f;
}
inline ApfField field_s(const char* key, const char* v) {
    ApfField f{key, ApfField::s};
    f.sval = v;
    return f;
}

// Machine: "<tag>,k=v,...". Human: "<tag>:" and one "  key  value" line per field.
void apf_print_fields(const char* tag, const ApfField* fields, size_t n);
// "ACK,<tag>,<value>" (machine) or "<tag> set to <value>" (human); `value` may be empty.
void apf_ack(const char* tag, const char* value);
// "NAK,<tag>,<reason>: <value>" in both modes (`value` is outside text: printed, never a format).
void apf_nak(const char* tag, const char* reason, const char* value);
// "NAK,<tag>,NotFitted": a command of an instrument this firmware does not drive yet.
void apf_not_fitted(const char* tag, const char*);
// A text line as it is (bounded), then a line end.
void apf_line(const char* text);

// One field of a result line shown by name: its key and its place in the line (0: the tag).
struct ApfColumn {
    const char* key;
    int place;
};
// "<tag>,key=value,..." (as apf_print_fields) of the named places of a comma-separated result line
// that has `count` fields; false, with nothing printed, when it has another number.
bool apf_print_columns(const char* tag, const char* line, int count, const ApfColumn* columns,
                       size_t n);
// An instrument's kept last result `last` ("" when there is none, else its result line or its
// "NAK,..."): "sl" sends it as it is, or "NAK,SL,NoSample"; the instrument's query shows the named
// columns of a result line of `count` fields, a kept NAK as it is, or "NAK,<tag>,NoSample".
void apf_send_kept(const char* last);
void apf_query_kept(const char* tag, const char* last, int count, const ApfColumn* columns,
                    size_t n);
