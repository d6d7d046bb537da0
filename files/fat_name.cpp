// Names: path segments to long name and 8.3 form, aliases with ~N tails, long-name entries and
// their checksum, UTF-8 <-> UTF-16, case-insensitive comparison. Bytes 0x80-0xFF of 8.3 names are
// read as Latin-1; names this layer creates keep their 8.3 alias in ASCII.
#include "files/fat_priv.h"

#include <cstring>

namespace fat {

// Turns one path segment at a time into the two names a FAT directory stores, and converts between
// those on-disk forms and text. parse_segment decodes UTF-8 into g_name.lfn, trims it and has
// make_sfn derive the 8.3 form and status flags; the result stays in g_name until the next call
// overwrites it. The other public functions work on buffers passed in: they write, read or compare
// long-name entries in pieces of 13 characters, build numbered aliases, and turn either form back
// into UTF-8.
Name g_name = {};

namespace {

// Byte offsets of the 13 UTF-16 units in a 32-byte long-name entry. The gaps hold the attribute,
// type and checksum bytes (11-13) and the cluster field (26-27).
constexpr BYTE kLfnSlot[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr DWORD kBadChar = 0xFFFFFFFF;

// Folds ASCII and Latin-1 letters to upper case. 0xF7 is the division sign, not a letter, and 0xFF
// stays as it is because its capital lies outside Latin-1. Other scripts compare exactly.
WCHAR fold(WCHAR w) {
    if ((w >= 'a' && w <= 'z') || (w >= 0xE0 && w <= 0xFE && w != 0xF7)) return w - 0x20;
    return w;
}

bool is_sep(DWORD c) {
    return c == '/' || c == '\\';
}

bool is_forbidden(DWORD c) {
    return c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|", static_cast<int>(c)) != nullptr;
}

// Decodes one UTF-8 character (Basic Multilingual Plane only).
DWORD decode_utf8(const TCHAR** p) {
    const auto* s = reinterpret_cast<const BYTE*>(*p);
    DWORD c = s[0];
    UINT n = 0;
    if (c >= 0x80) {
        if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            n = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            n = 2;
        } else {
            return kBadChar;
        }
        for (UINT i = 1; i <= n; i++) {
            // A NUL fails this test too, so a sequence cut off by the end of the string is refused
            // without reading past it.
            if ((s[i] & 0xC0) != 0x80) return kBadChar;
            c = (c << 6) | (s[i] & 0x3F);
        }
        // Refuses overlong forms and surrogates. For example C1 81 would decode to 0x41, which is
        // below 0x80 and so must not use two bytes.
        if (c < (n == 1 ? 0x80u : 0x800u) || (c >= 0xD800 && c <= 0xDFFF)) return kBadChar;
    }
    *p += n + (c != 0 ? 1 : 0);
    return c;
}

// Appends the UTF-8 form of w; false when it does not fit (size includes the NUL).
bool put_utf8(WCHAR w, TCHAR* out, UINT* pos, UINT size) {
    BYTE b[3];
    UINT n;
    if (w < 0x80) {
        b[0] = static_cast<BYTE>(w);
        n = 1;
    } else if (w < 0x800) {
        b[0] = static_cast<BYTE>(0xC0 | (w >> 6));
        b[1] = static_cast<BYTE>(0x80 | (w & 0x3F));
        n = 2;
    } else {
        b[0] = static_cast<BYTE>(0xE0 | (w >> 12));
        b[1] = static_cast<BYTE>(0x80 | ((w >> 6) & 0x3F));
        b[2] = static_cast<BYTE>(0x80 | (w & 0x3F));
        n = 3;
    }
    // Using >= keeps one byte free for the NUL. Nothing has been written yet, so a refused
    // character leaves no partial sequence in out.
    if (*pos + n >= size) return false;
    for (UINT i = 0; i < n; i++) out[(*pos)++] = static_cast<TCHAR>(b[i]);
    return true;
}

// Fills sfn[start..start+cap) from lfn[from..to); returns loss and case findings.
struct PartResult {
    bool loss;
    bool upper;
    bool lower;
};

PartResult put_sfn_part(const WCHAR* lfn, UINT from, UINT to, BYTE* sfn, UINT cap) {
    PartResult r = {false, false, false};
    UINT n = 0;
    for (UINT k = from; k < to; k++) {
        const WCHAR w = lfn[k];
        // Blanks and inner dots are dropped, not replaced, which already makes the 8.3 form differ
        // from the long name.
        if (w == ' ' || w == '.') {
            r.loss = true;
            continue;
        }
        if (n >= cap) {
            r.loss = true;
            break;
        }
        BYTE b = static_cast<BYTE>(w);
        if (w >= 0x80 || std::strchr("+,;=[]", static_cast<int>(w)) != nullptr) {
            r.loss = true;
            b = '_';
        } else if (w >= 'a' && w <= 'z') {
            r.lower = true;
            b = static_cast<BYTE>(w - 0x20);
        } else if (w >= 'A' && w <= 'Z') {
            r.upper = true;
        }
        sfn[n++] = b;
    }
    return r;
}

// Builds g_name.sfn, .ns and .ntres from g_name.lfn[0..len).
void make_sfn(UINT len) {
    Name& nm = g_name;
    std::memset(nm.sfn, ' ', sizeof nm.sfn);
    nm.ntres = 0;
    UINT si = 0;
    bool loss = false;
    // Needs no length check: parse_segment has trimmed the end, so a character other than blank or
    // dot exists.
    while (nm.lfn[si] == ' ' || nm.lfn[si] == '.') {
        si++;
        loss = true;
    }
    UINT dot = len;
    // The last dot splits body and extension: "a.b.txt" gives body "AB" (with loss) and extension
    // "TXT". In ".txt" the leading dot is skipped above, so TXT becomes the body.
    for (UINT k = len; k > si; k--) {
        if (nm.lfn[k - 1] == '.') {
            dot = k - 1;
            break;
        }
    }
    const PartResult body = put_sfn_part(nm.lfn, si, dot, nm.sfn, 8);
    PartResult ext = {false, false, false};
    if (dot < len) ext = put_sfn_part(nm.lfn, dot + 1, len, nm.sfn + 8, 3);
    loss = loss || body.loss || ext.loss;
    const bool mixed = (body.upper && body.lower) || (ext.upper && ext.lower);
    if (body.lower) nm.ntres |= NT_BODY_LOW;
    if (ext.lower) nm.ntres |= NT_EXT_LOW;
    if (nm.sfn[0] == DDEM) nm.sfn[0] = RDDEM;
    // Case alone can be kept in ntres if body and extension are each uniform: "readme.TXT" needs
    // no long name, just NT_BODY_LOW. "ReadMe.txt" mixes cases in the body and gets NS_LFN, which
    // makes the ntres bits pointless.
    nm.ns = loss ? (NS_LOSS | NS_LFN) : mixed ? NS_LFN : 0;
    if (nm.ns & NS_LFN) nm.ntres = 0;
}

} // namespace

// Consumes one segment and its trailing separators, so "dir/" still counts as the last segment. A
// leading separator yields an empty segment and FR_INVALID_NAME; the caller has to skip it first.
FRESULT parse_segment(const TCHAR** path) {
    Name& nm = g_name;
    const TCHAR* p = *path;
    UINT len = 0;
    DWORD c;
    for (;;) {
        c = decode_utf8(&p);
        if (c == kBadChar) return FR_INVALID_NAME;
        if (c == 0 || is_sep(c)) break;
        if (is_forbidden(c) || len >= FF_MAX_LFN) return FR_INVALID_NAME;
        nm.lfn[len++] = static_cast<WCHAR>(c);
    }
    while (c != 0 && is_sep(static_cast<BYTE>(*p))) p++;
    *path = p;
    const BYTE last = (*p == 0) ? NS_LAST : 0;
    nm.lfn[len] = 0;
    // Tested before trimming, which would reduce "." and ".." to nothing. Three or more dots do
    // end up empty and are refused.
    if ((len == 1 || len == 2) && nm.lfn[0] == '.' && nm.lfn[len - 1] == '.') {
        std::memset(nm.sfn, ' ', sizeof nm.sfn);
        nm.sfn[0] = '.';
        if (len == 2) nm.sfn[1] = '.';
        nm.ns = NS_DOT | last;
        nm.ntres = 0;
        return FR_OK;
    }
    while (len > 0 && (nm.lfn[len - 1] == ' ' || nm.lfn[len - 1] == '.')) len--;
    if (len == 0) return FR_INVALID_NAME;
    nm.lfn[len] = 0;
    make_sfn(len);
    nm.ns |= last;
    return FR_OK;
}

BYTE sfn_sum(const BYTE* sfn) {
    BYTE sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256: after 'A' it is 0x41,
    // and 'B' makes it 0xA0 + 0x42 = 0xE2.
    for (UINT i = 0; i < 11; i++) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

bool cmp_lfn(const WCHAR* lfn, const BYTE* ent) {
    if (ld16(ent + LDIR_FstClusLO) != 0) return false;
    // Ordinals start at 1, so entry 2 covers characters 13 to 25. Ordinal 0 wraps to a huge index
    // and fails the range check below.
    UINT i = ((ent[LDIR_Ord] & 0x3F) - 1u) * 13u;
    WCHAR wc = 1;
    for (BYTE s : kLfnSlot) {
        const WCHAR uc = ld16(ent + s);
        if (wc != 0) {
            if (i > FF_MAX_LFN || fold(uc) != fold(lfn[i])) return false;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A last entry filled to its 13th slot carries no terminator, so the searched name must end
    // exactly here.
    return !((ent[LDIR_Ord] & LLEF) && wc != 0 && (i > FF_MAX_LFN || lfn[i] != 0));
}

bool pick_lfn(WCHAR* lfn, const BYTE* ent) {
    if (ld16(ent + LDIR_FstClusLO) != 0) return false;
    UINT i = ((ent[LDIR_Ord] & 0x3F) - 1u) * 13u;
    WCHAR wc = 1;
    for (BYTE s : kLfnSlot) {
        const WCHAR uc = ld16(ent + s);
        if (wc != 0) {
            if (i > FF_MAX_LFN) return false;
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // Supplies the NUL that the disk omits when the length is a multiple of 13.
    if ((ent[LDIR_Ord] & LLEF) && wc != 0) {
        if (i > FF_MAX_LFN) return false;
        lfn[i] = 0;
    }
    return true;
}

void put_lfn(const WCHAR* lfn, BYTE* ent, BYTE ord, BYTE sum) {
    ent[LDIR_Attr] = AM_LFN;
    ent[LDIR_Type] = 0;
    ent[LDIR_Chksum] = sum;
    st16(ent + LDIR_FstClusLO, 0);
    UINT i = (ord - 1u) * 13u;
    WCHAR wc = 0;
    for (BYTE s : kLfnSlot) {
        if (wc != 0xFFFF) wc = lfn[i++];
        st16(ent + s, wc);
        if (wc == 0) wc = 0xFFFF;
    }
    // Either the NUL was stored or the name ends right after this piece; a 13-character name is
    // complete with ord 1.
    if (wc == 0xFFFF || lfn[i] == 0) ord |= LLEF;
    ent[LDIR_Ord] = ord;
}

void gen_alias(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    std::memcpy(dst, src, 11);
    if (seq > 5) { // past ~5, mix in a hash of the long name so that numbering stays short
        DWORD h = seq;
        // For one name, different seq values below 0x10000 give different hashes, because
        // multiplying by the odd 31 modulo 0x10000 is reversible.
        for (UINT i = 0; lfn[i] != 0; i++) h = (h * 31u + lfn[i]) & 0xFFFFu;
        seq = h;
    }
    BYTE tail[8];
    UINT n = sizeof tail;
    do {
        const BYTE d = static_cast<BYTE>(seq % 16);
        tail[--n] = static_cast<BYTE>(d < 10 ? '0' + d : 'A' + d - 10);
        seq /= 16;
    } while (seq != 0 && n > 1);
    tail[--n] = '~';
    UINT j = 0;
    while (j < 8 && dst[j] != ' ') j++;
    // Seq 1 gives the tail "~1" and n = 6, so LONGNAME becomes LONGNA~1, while AB becomes AB~1
    // padded with blanks. The extension is left alone.
    if (j > n) j = n; // body + tail fit in 8
    for (UINT k = n; k < sizeof tail; k++) dst[j++] = tail[k];
    while (j < 8) dst[j++] = ' ';
}

UINT lfn_len(const WCHAR* lfn) {
    UINT n = 0;
    while (lfn[n] != 0) n++;
    return n;
}

// Returns the byte count without the NUL. 0 means an empty name or one that does not fit; in the
// latter case out is not terminated.
UINT lfn_to_utf8(const WCHAR* lfn, TCHAR* out, UINT size) {
    UINT pos = 0;
    for (UINT i = 0; lfn[i] != 0; i++) {
        if (!put_utf8(lfn[i], out, &pos, size)) return 0;
    }
    out[pos] = 0;
    return pos;
}

// 8.3 entry as text, "NAME.EXT"; lower case applied from DIR_NTres when asked.
void sfn_to_text(const BYTE* ent, TCHAR* out, UINT size, bool apply_case) {
    UINT pos = 0;
    for (UINT i = 0; i < 11; i++) {
        WCHAR c = ent[i];
        if (c == ' ') continue;
        if (i == 0 && c == RDDEM) c = DDEM;
        // The dot is written when the first extension byte is reached and not blank, so "README"
        // gets no trailing dot.
        if (i == 8 && !put_utf8('.', out, &pos, size)) break;
        const BYTE low = i < 8 ? NT_BODY_LOW : NT_EXT_LOW;
        if (apply_case && (ent[DIR_NTres] & low) && c >= 'A' && c <= 'Z') c += 0x20;
        if (!put_utf8(c, out, &pos, size)) break;
    }
    out[pos] = 0;
}

bool sfn_matches(const BYTE* ent, const WCHAR* lfn) {
    UINT k = 0;
    for (UINT i = 0; i < 11; i++) {
        WCHAR c = ent[i];
        if (c == ' ') continue;
        if (i == 0 && c == RDDEM) c = DDEM;
        if (i == 8 && lfn[k++] != '.') return false;
        if (fold(c) != fold(lfn[k++])) return false;
    }
    // The long name must be used up as well, or "README" would match "readme2".
    return lfn[k] == 0;
}

} // namespace fat
