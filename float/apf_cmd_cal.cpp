// Calibration, header and status commands of the float link.
#include "float/apf_cmd_cal.h"

#include <cstdio>

#include "cmd/user_io.h"
#include "float/apf_arrays.h"
#include "float/apf_calfiles.h"
#include "float/apf_headers.h"
#include "float/apf_reply.h"
#include "state/records.h"

namespace {
// Reads the count as a signed 32-bit number, so a stored 0xFFFFFFFF shows as -1 and fails the `>
// 0` tests below instead of passing as a huge count.
int ecoefs() {
    return static_cast<int>(static_cast<int32_t>(apfArray.EcoefsCnt));
}

void listing_reply(const char* tag, const ApfListing& r) {
    char where[16];
    std::snprintf(where, sizeof where, "%u", unsigned(r.lines + 1));
    switch (r.end) {
    case ApfListEnd::sent:
        return; // the CRC line closed it
    case ApfListEnd::no_file:
        return apf_nak(tag, "NoFile", nullptr);
    case ApfListEnd::no_ack:
        return apf_nak(tag, "NoAck", where);
    case ApfListEnd::refused:
        return apf_nak(tag, "Refused", where);
    case ApfListEnd::bad_line:
        return apf_nak(tag, "BadLine", where);
    }
}
} // namespace

void apf_zcoef_read(int, const char*) {
    // The load comes first because it fills the two counts that the reply reports, whichever way
    // the reply goes.
    const int stored = init_zcoef_ecoef_apfArray_into_fram();
    char counts[32];
    std::snprintf(counts, sizeof counts, "%u,%d", unsigned(apfArray.ZcoefsCnt), ecoefs());
    if (stored != 1)
        apf_nak("READZCOEF", "FramStoreFailed", counts);
    else if (apfArray.ZcoefsCnt > 0 && ecoefs() > 0)
        apf_ack("READZCOEF", counts);
    else
        apf_nak("READZCOEF", "NotLoaded", counts);
}

void apf_ecoef_read(int, const char*) {
    char count[16];
    // The wavelength table is computed from the polynomial, so without coefficients the file is
    // not read and the reply gives the count already held.
    if (apfArray.ZcoefsCnt == 0) {
        std::snprintf(count, sizeof count, "%d", ecoefs());
        return apf_nak("READECOEF", "NoZcoefs", count);
    }
    const int stored = init_ecoef_apfArray_into_fram();
    std::snprintf(count, sizeof count, "%d", ecoefs());
    if (stored != 1)
        apf_nak("READECOEF", "FramStoreFailed", count);
    else if (ecoefs() > 0)
        apf_ack("READECOEF", count);
    else
        apf_nak("READECOEF", "NotLoaded", count);
}

void apf_zcoef_print(int, const char*) {
    listing_reply("ZCOEF", apf_list_cal_file(APF_ZCOEF_FILE));
}

void apf_ecoef_print(int, const char*) {
    listing_reply("ECOEF", apf_list_cal_file(APF_ECOEF_FILE));
}

void apf_ph_cal_print(int, const char*) {
    listing_reply("CAL,PH", apf_list_ph_cal());
}

void apf_kolt_coef_get(int, const char*) {
    // Zeroed first, so a term the file does not give is reported as 0.0 in its own place.
    double c[APF_KOLT_COEFS] = {};
    const int n = LoadKoltFetIIITCoefs(c);
    // A file that opens but places no coefficient is not an error here: it is answered with
    // count=0.
    if (n < 0) return apf_nak("CAL,KOLT", "NoFile", nullptr);
    char text[APF_KOLT_COEFS][24];
    for (int i = 0; i < APF_KOLT_COEFS; ++i) std::snprintf(text[i], sizeof text[i], "%.9e", c[i]);
    const ApfField f[] = {
        field_i("count", n),    field_s("a0", text[0]), field_s("a1", text[1]),
        field_s("a2", text[2]), field_s("a3", text[3]),
    };
    apf_print_fields("CAL,KOLT", f, sizeof f / sizeof f[0]);
}

void apf_print_vesk_header(int, const char*) {
    print_vesk_header();
}

void apf_print_kolt_header(int, const char*) {
    print_kolt_header();
}

void apf_sys(int, const char*) {
    // Mode 0 is a person at a terminal; other modes get a one-line acknowledgement instead of the
    // display.
    if (sys_data.terminal_mode != 0) return apf_ack("SYS", "");
    DisplaySystemInfo();
}
