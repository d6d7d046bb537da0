// The float records through the float link: their defaults after "defaults", their stored images,
// what survives a sleep and a power-on, a corrupt record replaced by its defaults and logged, and
// each command changing only the record it names.
#include "float_fixture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "float/apf_records.h"
#include "state/eeprom_store.h"
#include "state/i2c_fram.h"
#include "state/records.h"

namespace floattest {
namespace {

uint32_t word_at(const std::vector<uint8_t>& bytes, uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

using Records = FloatBoard;

TEST_F(Records, DefaultsAreTheFactoryValues) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    const std::string c1 = fc().command("c1");
    EXPECT_EQ(c1, "C1,ref_limit=5000,spec_period=1000,pre_scans=2,light_scans=3,dark_scans=1,"
                  "bsl_model=1,fit_concs=2,tcomp=1,salfit=0,lambda_beg=217,lambda_end=240,"
                  "pixel_beg=17,pixel_end=87,fit_pixels=71,dat_beg=217,dat_end=250,vinmin=11.20");
    // The deployment start inside "defaults" leaves its own settings.
    EXPECT_EQ(fc().command("c"), "C,sn=777,dralo_op=0,sensor_mode=0,sensor_type=4,baud=9600,"
                                 "profile=0,ef_limit=128,sf_limit=256,df_limit=5,message=0,"
                                 "watchdog=1,apf_tmout=10,microsd=1");
    EXPECT_EQ(fc().command("c2"), "C2,atod_readings=10,atod_delay=100,samps_per_cal=250,led=0,"
                                  "vinmin=10.00");
    EXPECT_EQ(fc().command("spectra,?"), "SPECTRA,period=1000,pre=2,light=3,dark=1,ref_limit=5000");
    const std::string status = fc().command("status");
    EXPECT_EQ(field(status, "sys_errors"), "1"); // the defaults' own entry
    EXPECT_EQ(field(status, "sys_last"), "-116");
    EXPECT_EQ(field(status, "vesk_errors"), "0");
    EXPECT_EQ(field(status, "wdog"), "0");
    // The coefficient arrays are not part of the defaults: none are loaded.
    EXPECT_EQ(field(fc().command("cal"), "ecoefs"), "0");

    const auto& ee = board().eeprom().bytes();
    EXPECT_EQ(word_at(ee, EEPROM_APF_CFG), 0x55AA55AAu);
    EXPECT_EQ(word_at(ee, EEPROM_APF_CFG + 284), 0x55AA55AAu);
    EXPECT_EQ(word_at(ee, EEPROM_APF_CFG + 144), 777u); // sys_serial_num
    const auto& fram = board().fram().bytes();
    EXPECT_EQ(word_at(fram, FRAM_APF_VARS), 0x55AA55AAu);
    EXPECT_EQ(word_at(fram, FRAM_APF_VARS + 176), 0x55AA55AAu);
}

// The settings a float gives, as the float asks for them back.
std::vector<std::string> settings(floatpeer::FloatPeer& fc) {
    return {fc.command("tint,?"), fc.command("sernum,dralo"), fc.command("profile,?"),
            fc.command("mode,?"), fc.command("fit,?"),        fc.command("vinmin"),
            fc.command("q")};
}

TEST_F(Records, SettingsSurviveASleepAndAPowerOn) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("tint,500"), "ACK,TINT,500");
    EXPECT_EQ(fc().command("sernum,dralo,1234"), "sernum,dralo=1234");
    EXPECT_EQ(fc().command("profile,12"), "ACK,PROFILE,12");
    EXPECT_EQ(fc().command("mode,1"), "ACK,MODE,1");
    EXPECT_EQ(fc().command("fit,3,3,0,1"), "ACK,FIT,3,3,0,1");
    EXPECT_EQ(fc().command("vinmin,vesk,11.5"), "ACK,VINMIN,VESK,11.50");
    EXPECT_EQ(fc().command("qconfig,6"), "ACK,QCONFIG,6");
    EXPECT_EQ(fc().command("e1"), "E1,count=0,last=0,time=none"); // sensor mode 1
    EXPECT_EQ(fc().command("ctd,12.5,34.9,100"), "ACK,CTD,12.5000,34.9000,100.00");
    const auto before = settings(fc());
    EXPECT_EQ(field(before[3], "sensor_mode"), "1");

    ASSERT_TRUE(fc().sleep());
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(settings(fc()), before); // the sensor mode of a float in operation included
    EXPECT_EQ(field(fc().command("ctd,?"), "time"), "none"); // CTD values live for one run

    board().power_cut(); // a power cut mid-session: the next start is a power-on
    board().run_for(100 * MS);
    board().power_restore();
    EXPECT_EQ(fc().await_mark(), "!");
    EXPECT_EQ(settings(fc()), before);

    ASSERT_TRUE(fc().sleep());
    restart(); // the simulator stopped and started again, the board asleep
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(settings(fc()), before);

    ASSERT_TRUE(fc().sleep());
    power_on(true); // a battery change: the clock is lost, the records are not
    EXPECT_EQ(fc().await_mark(), "!");
    EXPECT_EQ(settings(fc()), before);

    // The stored images hold the fields where the layout puts them.
    const auto& ee = board().eeprom().bytes();
    EXPECT_EQ(word_at(ee, EEPROM_APF_CFG + 12), 500u);   // vesk_spec_period
    EXPECT_EQ(word_at(ee, EEPROM_APF_CFG + 144), 1234u); // sys_serial_num
    EXPECT_EQ(word_at(ee, EEPROM_APF_CFG + 200), 6u);    // sys_sensor_type
    const auto& fram = board().fram().bytes();
    EXPECT_EQ(word_at(fram, FRAM_APF_VARS + 76), 12u); // profileCnt
    EXPECT_EQ(word_at(fram, FRAM_APF_VARS + 68), 1u);  // sys_sensor_mode
}

TEST_F(Records, OnTheBenchEveryStartClearsTheSensorMode) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("e2"), "E2,count=0,last=0,time=none");
    ASSERT_TRUE(fc().sleep());
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("mode,?"), "MODE,dralo_op=0,sensor_mode=0");
    // ... and keeps it so: a later store of the variables by another command changes nothing.
    EXPECT_EQ(word_at(board().fram().bytes(),
                      FRAM_ADDR_APF_VARS + offsetof(apfVolatileGlobals, sys_sensor_mode)),
              0u);
    EXPECT_EQ(fc().command("sl"), "NAK,SL,InvalidModeValue: 0"); // nothing to send: refused
}

TEST_F(Records, CorruptConfigurationIsReplacedByDefaultsAndLogged) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    ASSERT_EQ(fc().command("tint,700"), "ACK,TINT,700");
    ASSERT_TRUE(fc().sleep());
    restart([](sim::SimBoard& b) { b.eeprom().bytes()[EEPROM_APF_CFG + 284] ^= 0xFF; });
    EXPECT_EQ(fc().wake(), "!"); // the system records are fine
    EXPECT_EQ(fc().command("tint,?"), "TINT,ms=1000");
    const auto log = fc().fetch_error_log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(", -120, eeprom_apf_cfg_verify failed, defaults stored"),
              std::string::npos)
        << log.back();
    EXPECT_EQ(word_at(board().eeprom().bytes(), EEPROM_APF_CFG + 284), 0x55AA55AAu); // stored
}

TEST_F(Records, CorruptOrErasedVariablesAreReplacedByDefaultsAndLogged) {
    for (const uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(fill));
        configured();
        ASSERT_EQ(fc().wake(), "!");
        ASSERT_EQ(fc().command("profile,40"), "ACK,PROFILE,40");
        ASSERT_TRUE(fc().sleep());
        static uint8_t s_fill;
        s_fill = fill;
        restart([](sim::SimBoard& b) {
            std::memset(b.fram().bytes().data() + FRAM_APF_VARS, s_fill, 4); // the first marker
        });
        EXPECT_EQ(fc().wake(), "!");
        EXPECT_EQ(field(fc().command("profile,?"), "count"), "0");
        const auto log = fc().fetch_error_log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find(", -119, fram_apf_vars_verify failed"), std::string::npos);
        EXPECT_EQ(word_at(board().fram().bytes(), FRAM_APF_VARS), 0x55AA55AAu);
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace floattest

namespace floattest {
namespace {

// Each change reaches only the record it names; a refused change and a query store nothing.
TEST_F(Records, EachCommandChangesOnlyTheRecordItNames) {
    enum : unsigned { NONE = 0, CFG = 1, VARS = 2, SYS = 4 };
    struct Case {
        const char* line;
        const char* reply;
        unsigned changed;
    };
    const Case cases[] = {
        {"tint,700", "ACK,TINT,700", CFG},
        {"spectra,800,2,3,1", "ACK,SPECTRA,800,2,3,1", CFG},
        {"fit,2,3,0,1", "ACK,FIT,2,3,0,1", CFG},
        {"qconfig,3", "ACK,QCONFIG,3", CFG},
        {"sernum,dralo,42", "sernum,dralo=0042", CFG},
        // A profile names its log files, which the configuration keeps.
        {"profile,5", "ACK,PROFILE,5", VARS | CFG},
        {"profile,i", "ACK,PROFILE,6", VARS | CFG},
        {"mode,1", "ACK,MODE,1", SYS},
        {"vinmin,kolt,9.5", "ACK,VINMIN,KOLT,9.50", SYS},
        {"ctd,10,35", "ACK,CTD,10.0000,35.0000,-1.00", NONE}, // held for this run only
        {"tint,0", "NAK,TINT,RangeErr [1,60000]: 0", NONE},
        {"fit,2,9", "NAK,FIT,ConcsRangeErr [2,3]: 9", NONE},
        {"profile,10000", "NAK,PROFILE,RangeErr [0,9999]: 10000", NONE},
        {"sernum,ctd,\x01", "NAK,SERNUM,Invalid: \x01", NONE},
        {"c", nullptr, NONE},
        {"fit,?", nullptr, NONE},
    };
    configured();
    ASSERT_EQ(fc().wake(), "!");
    auto image = [this](unsigned which) {
        const auto& ee = board().eeprom().bytes();
        const auto& fram = board().fram().bytes();
        if (which == CFG)
            return std::vector<uint8_t>(ee.begin() + EEPROM_APF_CFG,
                                        ee.begin() + EEPROM_APF_CFG + sizeof(apfCfgGlobals));
        if (which == VARS)
            return std::vector<uint8_t>(fram.begin() + FRAM_APF_VARS,
                                        fram.begin() + FRAM_APF_VARS + sizeof(apfVolatileGlobals));
        return std::vector<uint8_t>(ee.begin() + EEPROM_ADDR_SYS_DATA,
                                    ee.begin() + EEPROM_ADDR_SYS_DATA + sizeof(systemData));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto cfg = image(CFG), vars = image(VARS), sys = image(SYS);
        const std::string reply = fc().command(c.line);
        if (c.reply != nullptr) {
            EXPECT_EQ(reply, c.reply);
        }
        EXPECT_EQ(image(CFG) != cfg, (c.changed & CFG) != 0);
        EXPECT_EQ(image(VARS) != vars, (c.changed & VARS) != 0);
        EXPECT_EQ(image(SYS) != sys, (c.changed & SYS) != 0);
    }
}

// "e2" chooses the pH mode in RAM only; an error-log request that sends nothing stores nothing,
// so neither the mode nor anything else the variables hold in RAM reaches the FRAM with it.
TEST_F(Records, AnErrorLogRequestThatSendsNothingStoresNothing) {
    configured();
    ASSERT_EQ(fc().wake(), "!");
    EXPECT_EQ(fc().command("e2"), "E2,count=0,last=0,time=none");
    board().board().sd_card.set_absent(true);
    const auto& fram = board().fram().bytes();
    const std::vector<uint8_t> vars(fram.begin() + FRAM_APF_VARS,
                                    fram.begin() + FRAM_APF_VARS + sizeof(apfVolatileGlobals));
    EXPECT_EQ(fc().command("se"), "NAK,SE,ReadFailed: -1");
    EXPECT_TRUE(std::equal(vars.begin(), vars.end(), fram.begin() + FRAM_APF_VARS));
}

} // namespace
} // namespace floattest
