// The float dispatcher's chain: every entry, its command code and the handler it runs, with the
// edge cases where an earlier test takes a line meant for a later keyword.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "float/apf_dispatch.h"

namespace {
// A row that gives no argument takes this value, and the first test then skips the argument check.
// It has to differ from the arguments the rows do expect, so neither 0 nor -1 would serve: "dbg,0"
// expects 0 and a plain "echo" expects -1.
constexpr int ANY = -9999; // the argument is not part of the case

// One line of input with the routing expected for it. Rows fill the members in order and may stop
// early, so a row that cares only for code and handler ends after the handler. To check the text
// but not the argument, a row must write ANY in the argument's place, as "filename,data.txt" does.
// Rows are routed one by one, so their order in the table carries no meaning.
struct Case {
    const char* line;
    // A row with 0 passes only if the line is refused, and its handler, argument and text are then
    // not looked at. This differs from a row whose handler is "none": "ack" must be accepted, with
    // code 156.
    int code; // 0: no test accepts the line
    // Compared as text with the name the route reports, so a handler renamed in the dispatcher
    // needs the same change here. "none" and "print" are compared like the other names.
    const char* handler;
    // The "set" rows expect the character and not its value: "biasneg,set,0" wants '0', which is
    // 48 in ASCII, while "dbg,0" wants the number 0. "sample" shows a range: 4 and 29999 come back
    // as the argument, but "sample,3" and "sample,30000" come back as 5 with the digits left in
    // the text.
    int arg = ANY;
    // Left null, the text is not checked at all. An empty string is a real expectation, as for
    // "sample,4", whose digits must have gone into the argument and not into the text.
    const char* text = nullptr; // expected text given to the handler ("" none)
};

// clang-format off
const Case CASES[] = {
    {"ack", 156, "none"},
    {"bake", 100, "apf_bake_uv_lamp"},
    {"baud", 178, "apf_baud_get"}, {"baudx", 178, "apf_baud_get"}, {"baud,?", 178, "apf_baud_get"},
    {"baud,h", 178, "apf_baud_help"}, {"baud,9600", 178, "apf_baud_set"},
    {"baud=19200", 178, "apf_baud_set"},
    {"biasneg", 28, "cmd_test_biasneg", 1}, {"biasneg,get", 26, "cmd_get_biasneg"},
    {"biasneg,set,0", 27, "cmd_set_biasneg", '0'},
    {"biaspos", 31, "cmd_test_biaspos"}, {"biaspos,set,1", 30, "cmd_set_biaspos", '1'},
    {"c", 101, "apf_cfg_get"}, {"c1", 103, "apf_vesk_cfg_get"}, {"c2", 102, "apf_kolt_cfg_get"},
    {"cal_date,vesk", 186, "apf_cal_date_vesk_get"},
    {"cal_date,vesk=01/02/26", 186, "cmd_cal_date_vesk", ANY, "01/02/26"},
    {"cal_date,k0", 186, "apf_cal_date_k0_get"},
    {"cal_date,k0,03/04/25", 186, "cmd_cal_date_k0", ANY, "03/04/25"},
    {"cal_date,pt", 186, "apf_cal_date_pt_get"}, {"cal_date,pt=x", 186, "cmd_cal_date_pt", ANY, "x"},
    {"cal_date", 186, "apf_cal_date_get"},
    {"cal", 104, "apf_cal_get"}, {"cal,ph", 104, "apf_ph_cal_print"},
    {"cal,kolt", 104, "apf_kolt_coef_get"}, {"cal,x", 104, "apf_cal_get"},
    {"config", 81, "cmd_config_get"}, {"config,?", 81, "cmd_config_get"},
    {"config,h", 77, "cmd_config_help"}, {"config,all", 82, "cmd_config_set"},
    {"cat log.txt", 140, "Cmd_cat"}, {"cd /", 138, "Cmd_cd"}, {"chkdsk", 162, "Cmd_chkdsk"},
    {"cp a b", 165, "Cmd_cp"}, {"catalog", 0, ""},
    {"ctd,?", 106, "apf_ctd_get"}, {"ctd,h", 106, "apf_ctd_help"}, {"ctd,10.5,35", 105, "apf_ctd_set"},
    {"ctd", 105, "apf_ctd_set"},
    {"diag,t", 175, "apf_diag_toggle"}, {"diag,T", 175, "apf_diag_toggle"},
    {"diag,h", 175, "apf_diag_help"}, {"diag", 175, "apf_diag_get"},
    {"dev", 148, "apf_print_devStatus"},
    {"dbg,1", 151, "apf_dbg", 1}, {"dbg,0", 151, "apf_dbg", 0}, {"dbg", 151, "apf_dbg", 0},
    {"defaults", 172, "apf_defaults"}, {"def", 172, "apf_defaults"},
    {"e", 107, "apf_err_get", 0}, {"e1", 107, "apf_err_get", 1}, {"e2", 107, "apf_err_get", 2},
    {"echo,on", 157, "apf_serial_term_echo", 1}, {"echo,off", 157, "apf_serial_term_echo", 0},
    {"echo", 157, "apf_serial_term_echo", -1},
    {"ecoef", 171, "apf_ecoef_print"},
    {"ec", 7, "export_pH_sensor_cal_coeff"}, {"ecx", 0, ""},
    {"error", 182, "print"},
    {"filename", 18, "cmd_get_filename"}, {"filename,?", 18, "cmd_get_filename"},
    {"getfilename", 18, "cmd_get_filename"},
    {"filename,data.txt", 19, "cmd_set_filename", ANY, "data.txt"},
    {"filesystem", 19, "cmd_set_filename", ANY, ""},
    {"ftst", 160, "apf_file_test"},
    {"fit,?", 109, "apf_fit_get"}, {"fit,2,3", 108, "apf_fit_set"}, {"fit", 108, "apf_fit_set"},
    {"format", 163, "Cmd_format"},
    {"fp[2]=1.5", 184, "cmd_fp", ANY, "2]=1.5"},
    {"gc", 6, "get_pH_sensor_cal_coeff"},
    {"getperiod", 14, "cmd_period_get"}, {"getper", 14, "cmd_period_get"},
    {"gh1", 154, "apf_print_vesk_header"}, {"gh2", 155, "apf_print_kolt_header"},
    {"gh", 8, "get_header"}, {"gm", 9, "print_metadata_header"},
    {"hh", 149, "apf_cmd_hh", 2}, {"hhh", 149, "apf_cmd_hh", 3}, {"hhhh", 149, "apf_cmd_hh", 4},
    {"help,all", 13, "cmd_help_all"}, {"help", 13, "print_cmd_help"},
    {"help,f", 13, "print_cmd_file_help"},
    {"h2m", 132, "apf_h2m_mode_set"}, {"h2x", 132, "apf_h2m_mode_set"},
    {"h", 132, "apf_print_help"},
    {"ik,set,1", 36, "cmd_set_ik", '1'}, {"ik,get", 35, "cmd_get_ik"}, {"ik", 37, "cmd_test_ik", 1},
    {"ik,x", 37, "cmd_test_ik", 1},
    {"ib", 34, "cmd_test_ib"}, {"ib,get", 32, "cmd_get_ib"},
    {"init", 110, "apf_init_persistent_vars"},
    {"isfet_sn", 177, "cmd_isfet_sn", ANY, ""}, {"isfet_sn=A12", 177, "cmd_isfet_sn", ANY, "A12"},
    {"ise_sn,B7", 177, "cmd_ise_sn", ANY, "B7"},
    {"k0,h", 184, "cmd_k0_help"}, {"ph,h", 184, "cmd_k0_help"},
    {"k0_hcl", 184, "cmd_k0_hcl", ANY, ""}, {"k0_sw=1.5", 184, "cmd_k0_sw", ANY, "1.5"},
    {"k0std_sw", 184, "cmd_k0std_sw"},
    {"k2[1]=0.5", 184, "cmd_k2", ANY, "1]=0.5"},
    {"ls", 136, "Cmd_ls"}, {"ls /vesk", 136, "Cmd_ls"},
    {"microsd", 84, "cmd_store_get"}, {"microsd,?", 84, "cmd_store_get"},
    {"microsd,1", 85, "cmd_store_set"},
    {"mkdir d", 137, "Cmd_mkdir"},
    {"mode,?", 112, "apf_mode_get"}, {"mode,1", 111, "apf_mode_set"}, {"mode", 111, "apf_mode_set"},
    {"m2m", 133, "apf_m2m_mode_set", 1}, {"m2m,0", 133, "apf_m2m_mode_set", 1},
    {"m2m,5", 133, "apf_m2m_mode_set", 5}, {"m2m,9", 133, "apf_m2m_mode_set", 9},
    {"mv a b", 142, "Cmd_mv"},
    {"m", 83, "exec_main_menu"},
    {"nitrate", 176, "apf_nitrate"}, {"no3", 176, "apf_nitrate"}, {"no3x", 0, ""},
    {"off", 113, "apf_off"},
    {"p", 114, "apf_pc_get"},
    {"period", 14, "cmd_period_get"}, {"period,60", 15, "cmd_period_set"},
    {"period 60", 15, "cmd_period_set"}, {"period=60", 15, "cmd_period_set"},
    {"profile", 159, "apf_profileCount_get"}, {"profile,?", 159, "apf_profileCount_get"},
    {"profile,d", 158, "apf_profileCount_dec"}, {"profile,h", 159, "apf_profileCount_help"},
    {"profile,i", 158, "apf_profileCount_inc"}, {"profile,12", 158, "apf_profileCount_set"},
    {"pwd", 139, "Cmd_pwd"},
    {"ph_calfile", 177, "cmd_kolt_cal_file", ANY, ""},
    {"ph_calfile=k.cal", 177, "cmd_kolt_cal_file", ANY, "k.cal"},
    {"ph", 177, "apf_pH"}, {"phx", 177, "apf_pH"},
    {"qa", 185, "board_qa_and_init"},
    {"qconfig,h", 115, "apf_sensor_type_help"}, {"qconfig,5", 115, "apf_sensor_type_set", 5},
    {"q", 115, "apf_sensor_type_get"},
    {"readzcoef", 168, "apf_zcoef_read"}, {"readecoef", 170, "apf_ecoef_read"},
    {"rm x", 141, "Cmd_rm"},
    {"rtc", 117, "apf_rtc_get"}, {"rtc,?", 117, "apf_rtc_get"}, {"rtc,h", 117, "apf_rtc_help"},
    {"rtc,1767225600", 116, "apf_rtc_set"},
    {"sample", 93, "cmd_test_sample", 5, ""}, {"sample,3", 93, "cmd_test_sample", 5, "3"},
    {"sample,4", 93, "cmd_test_sample", 4, ""}, {"sample,29999", 93, "cmd_test_sample", 29999, ""},
    {"sample,30000", 93, "cmd_test_sample", 5, "30000"},
    {"sampfast", 93, "cmd_scan_spectra"},
    {"sampnum", 90, "cmd_sampnum_test"}, {"sampnum,x", 90, "cmd_sampnum_set"},
    {"sampnum,get", 22, "cmd_cfg_sampnum_get"}, {"sampnum,set,1", 23, "cmd_cfg_sampnum_set", '1'},
    {"s", 118, "apf_sc_get"},
    {"scanspectra", 183, "cmd_scan_spectra"},
    {"sernum", 179, "apf_sernum_handler"}, {"sernum,ctd", 179, "apf_sernum_handler"},
    {"setfilename,a.txt", 19, "cmd_set_filename", ANY, "a.txt"},
    {"settime 01/02/26 03:04:05", 12, "cmd_time_set"},
    {"settings", 187, "cmd_print_settings"},
    {"se,?", 120, "apf_se_get"}, {"se?", 120, "apf_se_get"}, {"se", 119, "apf_se_xfer"},
    {"sex", 0, ""}, {"se,x", 0, ""},
    {"sleep", 10, "apf_sleep_group"}, {"nap", 10, "apf_sleep_group"}, {"zz", 10, "apf_sleep_group"},
    {"zzz", 10, "apf_sleep_group"}, {"quit", 10, "apf_sleep_group"},
    {"stop", 10, "apf_sleep_group"}, {"exit", 10, "apf_sleep_group"},
    {"slp", 10, "apf_slp_sleep"},
    {"sl", 5, "send_last"},
    {"spectra,?", 123, "apf_spectra_get"}, {"spectra,h", 123, "apf_spectra_help"},
    {"spectra", 123, "apf_spectra_get"}, {"spectra,1000,2", 122, "apf_spectra_set"},
    {"status", 180, "apf_status_get"}, {"status,h", 180, "apf_status_help"},
    {"status,reset", 180, "apf_status_reset"}, {"status,x", 180, "apf_status_get"},
    {"stat", 148, "apf_print_devStatus"},
    {"sensor_sn", 177, "cmd_sensor_sn"},
    {"ss", 4, "sample_silent"},
    {"s1", 152, "apf_take_sample_nitrate"}, {"s2", 153, "apf_take_sample_pH"},
    {"store", 84, "cmd_store_get"}, {"store,?", 84, "cmd_store_get"}, {"store,1", 85, "cmd_store_set"},
    {"sys", 134, "none"},
    {"t", 124, "apf_acq_time_get"},
    {"tempc", 52, "cmd_test_tempc"}, {"tempc,get", 50, "cmd_get_tempc"},
    {"timestamp", 89, "cmd_timestamp_test"}, {"timestamp,set,2", 25, "cmd_timestamp_set", '2'},
    {"timeds", 11, "cmd_ds3231_time_get"},
    {"time,h", 11, "cmd_time_help"},
    {"time", 11, "cmd_time_get"}, {"time,?", 11, "cmd_time_get"}, {"gettime", 11, "cmd_time_get"},
    {"time 01/02/26 03:04:05", 12, "cmd_time_set"},
    {"tint,?", 126, "apf_int_time_get"}, {"tint,500", 125, "apf_int_time_set"},
    {"test,h", 161, "apf_test_print_help"}, {"test", 161, "apf_test_print_help"},
    {"test,zzz", 161, "apf_test_print_help"},
    {"test,array,d", 161, "apf_test_arr_destroy"}, {"test,array,r", 161, "apf_test_arr_restore"},
    {"test,arr", 161, "apf_apfArray_debug"},
    {"test,kolt,3", 161, "apf_test_kolt", 3},
    {"test,fram,1", 161, "fram_size_check"}, {"test,fram", 161, "fram_soak_test"},
    {"test,file,2", 161, "microsd_fatfs_hammer_test", 2},
    {"test,file", 161, "microsd_fatfs_hammer_test", 0},
    {"test,errork,bad lamp", 161, "apf_error_log_kolt_add", ANY, "bad lamp"},
    {"test,errorv,x", 161, "apf_error_log_vesk_add", ANY, "x"},
    {"test,error,hi there", 161, "apf_error_log_add", ANY, "hi there"},
    {"test,error,", 161, "none"}, {"test,errork", 161, "none"},
    {"test,iv,log1", 161, "log_current_voltage", 0, "log1"},
    {"test,ivt,log2", 161, "log_current_voltage", 1, "log2"},
    {"test,iv,", 161, "print", 0}, {"test,ivt,", 161, "print", 1},
    {"test,probe", 161, "apf_test_probe"}, {"test,spec,7", 161, "apf_test_spec", 7},
    {"test,lamp", 161, "apf_test_lamp"}, {"test,log", 161, "apf_test_log"},
    {"test,var", 161, "apf_apf_vars_debug"}, {"test,wdog", 161, "apf_test_wdog"},
    {"touch f.txt", 164, "Cmd_touch"},
    {"ts", 3, "sample_by_mode"}, {"t0", 145, "pump_and_sample"},
    {"t1", 128, "apf_take_sample_nitrate"}, {"t2", 129, "apf_take_sample_pH"},
    {"vbat", 71, "cmd_test_vbat"}, {"vbat,set,0", 70, "cmd_set_vbat", '0'},
    {"version", 80, "print_cmd_version"}, {"ver", 80, "print_cmd_version"},
    {"vinmin", 181, "apf_vinmin_get"}, {"vinmin,?", 181, "apf_vinmin_get"},
    {"vinmin,h", 181, "apf_vinmin_help"}, {"vinmin,vesk,11.5", 181, "apf_vinmin_vesk_set"},
    {"vinmin,kolt,9.9", 181, "apf_vinmin_kolt_set"}, {"vinmin,vesk,x", 181, "apf_vinmin_get"},
    {"vk_std", 91, "cmd_test_vk_std"}, {"vk_std,get", 43, "cmd_get_vk_std"},
    {"vk", 42, "cmd_test_vk"}, {"vk,set,1", 41, "cmd_set_vk", '1'},
    {"vrsi_std", 87, "cmd_test_vrsi_std"}, {"vrsi_std,set,1", 57, "cmd_set_vrsi_std", '1'},
    {"vrse_std,h", 88, "cmd_vrse_std_help"}, {"vrse_std,5", 88, "cmd_test_vrse_std", 5},
    {"vrse_std", 88, "cmd_test_vrse_std", 1}, {"vrse_std,get", 64, "cmd_get_vrse_std"},
    {"vrsi", 55, "cmd_test_vrsi"}, {"vrsi,get", 53, "cmd_get_vrsi"},
    {"vrse", 63, "cmd_test_vrse"}, {"vrse,set,0", 62, "cmd_set_vrse", '0'},
    {"vtherm_std", 92, "cmd_test_vtherm_std"}, {"vtherm_std,get", 48, "cmd_get_vtherm_std"},
    {"vtherm", 47, "cmd_test_vtherm"}, {"vtherm,set,1", 46, "cmd_set_vtherm", '1'},
    {"w", 127, "apf_print_ping_response"},
    {"wdog", 146, "apf_wdog_status"},
    {"wisd", 173, "cmd_wisdom_get"},
    {"yooster", 174, "cmd_yooster"}, {"yoos", 174, "cmd_yooster"},
    {"y", 127, "term_time"},
    {"ys f.txt", 143, "ymodem_send"}, {"yr", 144, "ymodem_receive"},
    {"zcoef", 169, "apf_zcoef_print"},
    {"zr", 166, "none"}, {"zs", 167, "none"}, {"zsx", 0, ""},
};
// clang-format on

std::string first_word(const std::string& line) {
    // Only a space ends the word: "cat log.txt" gives "cat", but "period,60" stays whole with its
    // comma. Without a space, find returns npos and substr then yields the full line.
    return line.substr(0, line.find(' '));
}

// Routes each row and compares the filled-in call with it. Only the call's fields are examined, so
// a row proves which handler was chosen and what it would be given, not what that handler does.
TEST(FloatDispatch, EveryLineReachesItsCodeAndHandler) {
    for (const Case& c : CASES) {
        // The rows share the same few checks, so this adds the input line to a failure message to
        // show which row it came from.
        SCOPED_TRACE(c.line);
        // Held in a named string so that the pointer passed to the route stays valid while the
        // call is examined below.
        const std::string word = first_word(c.line);
        // Declared inside the loop so that a row starts with its own call and cannot pass on
        // fields filled in by the row before.
        ApfCall call;
        // The route gets both the full line and its first word. For "settime 01/02/26 03:04:05"
        // the word is just "settime", while the date and time are found only in the line.
        const bool routed = apf_route(c.line, word.c_str(), &call);
        if (c.code == 0) {
            // The name is printed only when the check fails, which means the line was accepted and
            // some entry did claim it.
            EXPECT_FALSE(routed) << "taken by " << call.name;
            continue;
        }
        // A refused line ends the whole test here, since its call holds nothing worth comparing. A
        // wrong code, name, argument or text is only recorded, and the later rows still run.
        ASSERT_TRUE(routed);
        EXPECT_EQ(call.code, c.code);
        EXPECT_STREQ(call.name, c.handler);
        if (c.arg != ANY) {
            EXPECT_EQ(call.arg, c.arg);
        }
        if (c.text != nullptr) {
            // A null text is turned into "" first, because EXPECT_STREQ treats null and an empty
            // string as different. A row that expects "" thus accepts either form of no text.
            EXPECT_STREQ(call.text != nullptr ? call.text : "", c.text);
        }
    }
}

// Every keyword of the chain appears at the start of some case, so the table covers every entry.
TEST(FloatDispatch, TheTableCoversEveryKeyword) {
    size_t keywords = 0;
    // The index runs from 0 until the dispatcher returns null, so the keywords come from the chain
    // itself and a newly added one is tested for coverage without a change here.
    for (size_t i = 0; const char* kw = apf_command_word(i); ++i) {
        ++keywords;
        bool covered = false;
        // Rows with code 0 do not count: "sex" begins with "se" but is refused, so it says nothing
        // about that keyword. The comparison covers the keyword's length only, so "period,60"
        // covers "period".
        for (const Case& c : CASES)
            covered = covered || (c.code != 0 && std::strncmp(c.line, kw, std::strlen(kw)) == 0);
        // Recorded without stopping, so one run names every keyword that lacks a row.
        EXPECT_TRUE(covered) << kw;
    }
    // The fixed total also catches a list that ends too soon: with a null at index 0 the loop
    // would check nothing and still pass. Adding or removing a keyword means changing this number.
    EXPECT_EQ(keywords, 155u); // 143 entries, twelve of them with more than one keyword
}

// The order decides: a keyword that begins a later one takes its lines.
TEST(FloatDispatch, EarlierTestsWinOverLaterKeywords) {
    // One call serves all four lines. Each route is asserted before its fields are read, so a
    // refused line ends the test before the previous line's result could be taken for its own.
    ApfCall call;
    ASSERT_TRUE(apf_route("off", "off", &call));
    EXPECT_EQ(call.code, 113); // "off" never reaches the sleep group
    ASSERT_TRUE(apf_route("zzz", "zzz", &call));
    EXPECT_STREQ(call.name, "apf_sleep_group");
    // Neither "filename" nor "filesystem", yet still accepted: the four letters "file" are enough,
    // whatever follows them.
    ASSERT_TRUE(apf_route("filexyz", "filexyz", &call));
    EXPECT_STREQ(call.name, "cmd_set_filename"); // every line beginning "file"
    // "ph" takes whatever is left over. In the table "ph,h" and "ph_calfile" go to handlers of
    // their own, so those longer forms must be recognised before the bare "ph" gets its turn.
    ASSERT_TRUE(apf_route("phosphate", "phosphate", &call));
    EXPECT_STREQ(call.name, "apf_pH");
}
} // namespace
