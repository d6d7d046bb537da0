// The configuration menu: each key reaches its dialogue, the exit keys and the idle limit leave it,
// and what changed is stored on leaving.
#include <string>

#include "config/config_menu.h"
#include "config_fixture.h"
#include "core/hib.h"
#include "state/eeprom_store.h"
#include "state/version.h"

namespace cfgtest {
namespace {

// Drives the configuration menu with queued keys and checks what it prints, what ends up in
// sys_data and what reaches the EEPROM. A key string walks the whole path: a menu key, one answer
// per question, then an exit for each open menu. Changes are made in RAM first and stored when the
// main menu is left, so tests read the EEPROM image only after the menu has returned. The last
// test leaves the exit to the idle limit.
bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

class ConfigMenu : public ConfigBoard {
protected:
    std::string menu(const std::string& keys) {
        return answer(keys, [] { config_menu(); });
    }
};

TEST_F(ConfigMenu, ShowsItsKeysAndLeavesOnEitherExitKey) {
    for (const char* keys : {"9\r", "x\r", "X\r"}) {
        SCOPED_TRACE(keys);
        const std::string out = menu(keys);
        for (const char* line :
             {"Configuration Menu\r\n", "1 -- Set Clock\r\n", "2 -- Change File Name\r\n",
              "3 -- Set Deployment Parameters\r\n", "5 -- Enter Metadata\r\n",
              "6 -- Pump Sequence\r\n", "7 -- Config Data Fields\r\n", "Y -- Advanced\r\n",
              "9 -- Exit (or X)\r\n", "Enter Selection: ", "No configuration changes to save"}) {
            EXPECT_TRUE(has(out, line)) << line;
        }
        // There is no key 4, and the gap in the numbering must stay visible as a gap.
        EXPECT_FALSE(has(out, "4 -- "));
    }
}

// The returns behind a menu key answer its questions without changing the values. Their number has
// to match the dialogue, because a missing one would let the closing 9 be taken as an answer.
// Submenus need a 9 of their own before the one that leaves the main menu.
TEST_F(ConfigMenu, EachKeyReachesItsDialogue) {
    struct Case {
        const char* keys;
        const char* shown;
    } cases[] = {
        {"1\r\r9\r", "Enter time ["},
        {"2\r\r9\r", "Enter data file name (no spaces, 8.3 format) [noname.txt]: "},
        {"3\r\r\r\r\r9\r", "Sample period in seconds (0 - 3600) [0]: "},
        {"5\r\r\r\r\r\r\r\r\r\r\r\r\r\r9\r", "Enter Pump2 Serial #  [ ]: "},
        {"6\r\r\r9\r", "Enter Pump Sequence Type"},
        {"7\r9\r9\r", "Config Data Fields\r\n1 -- Glider\r\n"},
        {"8\r\r9\r", "Output mode (1 = NORMAL, 2 = VERBOSE) [1]: "},
        {"y\rA\r\r\r\r\r\r9\r9\r", "Enable MicroSD logging? (Y/N) [Y]? "},
        {"Y\r9\r9\r", "A -- App Config Fields\r\nD -- assign Defaults to sys_data and sys_samp\r\n"
                      "E -- Edit/Copy EEPROM sys_data\r\n"},
        {"Q\r9\r", "Unknown selection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string out = menu(c.keys);
        EXPECT_TRUE(has(out, c.shown)) << out;
        // The cases share one board and some may change the record, so either message will do; it
        // shows that leaving got as far as the decision to store.
        EXPECT_TRUE(has(out, "Configuration saved to EEPROM") ||
                    has(out, "No configuration changes to save"));
    }
}

TEST_F(ConfigMenu, ChangesAreStoredOnLeaving) {
    // With alignment on, a period has to divide the hour: 3600 / 7 leaves 2, so 7 is refused and
    // asked again, while 60 fits.
    const std::string out = menu("2\rdata01.txt\r"
                                 "3\r1\r7\r60\r30\r11.5\r"
                                 "8\r2\r"
                                 "9\r");
    EXPECT_TRUE(has(out, "sample period 7 is not aligned with hour")) << out;
    EXPECT_TRUE(has(out, "Configuration saved to EEPROM"));
    const systemData stored = eeprom_sys_data();
    // Both copies have to agree: the record in RAM and the image stored on leaving.
    for (const systemData* d : {const_cast<const systemData*>(&sys_data), &stored}) {
        EXPECT_EQ(text(d->fileName), "data01.txt");
        EXPECT_EQ(d->sample_aligned, 1);
        EXPECT_EQ(d->sampling_period, 60u);
        EXPECT_EQ(d->pump1_ontime, 30u);
        EXPECT_FLOAT_EQ(d->kolt_vin_min_volt, 11.5f);
        EXPECT_EQ(d->output, VERBOSE);
    }
}

TEST_F(ConfigMenu, DeploymentParametersRefuseOutOfRange) {
    // Refused answers are asked again: 2 for the alignment, 3601 and -1 for the period, 4000 for
    // the pump time, 31 and -0.5 for the voltage. The returns keep the first three values, and "x"
    // is no number, so it keeps the voltage. The 9 then leaves the menu.
    const std::string out = menu("3\r2\r\r3601\r-1\r\r4000\r\r31\r-0.5\rx\r9\r");
    EXPECT_TRUE(has(out, "Enter 0 or 1"));
    EXPECT_TRUE(has(out, "Enter a period from 0 to 3600 seconds"));
    EXPECT_TRUE(has(out, "Enter time less than 3600 sec"));
    EXPECT_TRUE(has(out, "Enter a voltage from 0 to 30"));
    EXPECT_EQ(sys_data.sample_aligned, 0);
    EXPECT_EQ(sys_data.sampling_period, 0u);
    EXPECT_EQ(sys_data.pump1_ontime, 0u);
    EXPECT_FLOAT_EQ(sys_data.kolt_vin_min_volt, 10.0f);
    // Refused input leaves the record as it was, so there is nothing to store.
    EXPECT_TRUE(has(out, "No configuration changes to save"));
}

TEST_F(ConfigMenu, SetClockSetsBothClocks) {
    const std::string out = menu("1\r01/02/25 13:04:05\r9\r");
    // The seconds are left out of the comparison because virtual time goes on while the dialogue
    // runs.
    EXPECT_TRUE(has(out, "Clock set to 01/02/25 13:04:"));
    // The date is typed month first, so 01/02/25 is one day after January 1; 13:04:05 adds 47045
    // seconds.
    const uint32_t jan2_2025 = JAN_2025 + 86400 + 13 * 3600 + 4 * 60 + 5;
    EXPECT_GE(read_hib_rtcc(), jan2_2025);
    EXPECT_LT(read_hib_rtcc(), jan2_2025 + 5);
    // The chip counts from 2000, and 946684800 is the Unix time of 2000-01-01. The system time
    // below is brought to the Unix scale too, so the two clocks can be compared.
    const int64_t ds_unix = board().board().ds3231.seconds_since_2000() + 946684800;
    EXPECT_NEAR(double(ds_unix), double(jan2_2025 - 2208967200u), 5.0);
}

TEST_F(ConfigMenu, DataFieldsPresetsAndSelectors) {
    // Inside the data fields menu this sends 8, then T answered with 2 and O answered with 1; the
    // two 9s leave both menus.
    menu("7\r8\rT\r2\rO\r1\r9\r9\r");
    // Covers the fields up to CFG_BRDHUMID only. CFG_UART3_INST lies beyond that, or its 1 would
    // fail here.
    for (int i = 0; i <= CFG_BRDHUMID; ++i) {
        if (i != CFG_TIMESTAMP) {
            EXPECT_EQ(sys_data.data_cfg[i], 0) << i;
        }
    }
    EXPECT_EQ(sys_data.data_cfg[CFG_TIMESTAMP], 2);
    EXPECT_EQ(sys_data.data_cfg[CFG_UART3_INST], 1);
    EXPECT_EQ(eeprom_sys_data().data_cfg[CFG_UART3_INST], 1);
}

TEST_F(ConfigMenu, AdvancedDefaultsAndEepromCopy) {
    // A name that differs from the default shows whether the defaults were really assigned: it
    // survives the "N" and turns into noname.txt after the "Y".
    std::strcpy(sys_data.fileName, "keep.txt");
    std::string out = menu("Y\rD\rN\r9\r9\r");
    EXPECT_TRUE(has(out, "Defaults not assigned"));
    EXPECT_EQ(text(sys_data.fileName), "keep.txt");

    out = menu("Y\rD\rY\r9\r9\r");
    EXPECT_EQ(text(sys_data.fileName), "noname.txt");
    EXPECT_EQ(text(eeprom_sys_data().fileName), "noname.txt");
    EXPECT_TRUE(has(out, "No configuration changes to save")); // the defaults stored themselves

    // A record left by another firmware: shown as such, and replaced on request.
    std::strcpy(sys_data.firmware_version, "v5.0 older");
    std::strcpy(sys_data.user, "xyz");
    // Writes the altered version text to the EEPROM before the menu runs, so that the stored
    // record no longer matches.
    eeprom_sys_data_store();
    out = menu("Y\rE\rY\r9\r9\r");
    EXPECT_TRUE(has(out, "EEPROM sys_data: markers valid, version: v5.0 older")) << out;
    EXPECT_TRUE(has(out, "The stored record does not match this firmware"));
    EXPECT_TRUE(has(out, "sys_data copied to EEPROM"));
    const systemData stored = eeprom_sys_data();
    // The copy carries the current version text, while the user name set above comes through
    // unchanged.
    EXPECT_EQ(version_field_matches(stored.firmware_version, sizeof stored.firmware_version), 1);
    EXPECT_EQ(text(stored.user), "xyz");

    out = menu("Y\rE\rN\r9\r9\r");
    EXPECT_TRUE(has(out, "The stored record matches this firmware"));
    EXPECT_TRUE(has(out, "EEPROM not changed"));
}

// The limit has to end the main menu, the advanced menu and the data fields menu, and a file name
// entered before the wait must still be stored.
TEST_F(ConfigMenu, IdleLimitLeavesEveryMenuAndStillStores) {
    struct Case {
        const char* keys;
        bool changed;
    } cases[] = {{"", false}, {"Y\r", false}, {"2\rnew.txt\r7\r", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const uint64_t t0 = now();
        const std::string out = menu(c.keys);
        const uint64_t idle = now() - t0;
        EXPECT_GE(idle, uint64_t(CONFIG_MENU_TIMEOUT_SEC) * S);
        // The narrow upper bound shows that a submenu leaves the main menu with it; a second wait
        // there would take about 600 seconds.
        EXPECT_LT(idle, uint64_t(CONFIG_MENU_TIMEOUT_SEC + 5) * S);
        EXPECT_TRUE(has(out, "No selection for 300 seconds, leaving the configuration menu"));
        EXPECT_TRUE(has(out, c.changed ? "Configuration saved to EEPROM"
                                       : "No configuration changes to save"));
    }
    EXPECT_EQ(text(eeprom_sys_data().fileName), "new.txt");
}

} // namespace
} // namespace cfgtest
