/*
 * Tests the state record: its values right after creation, the handle check against each corrupted
 * field and a released handle, the Init and Done log lines, and the diagnostic listing.
 * GD_ListDiag writes through a VELTA3_StringList, a context pointer with clear and add callbacks
 * plus a separator. Lines is that context here and gathers every line it is given, and Listing
 * wraps one call. The listing tests check the line count, a few fixed positions, the values of a
 * fresh record, the per-device rows, the separator, clearing of old content and UTF-8 text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LogFile.h"
#include "Record.h"
#include "TestDir.h"
#include "ftd2xx/D_FTD2XXd.h"
#include "log/M_Log.h"
#include "platform/platform.h"
#include "state/GD_ListDiag.h"
#include "state/M_GlobalData.h"

namespace {

// Collects what a listing emits. The list carries only a void pointer, so each static callback
// casts it back to the Lines it came from. Clears counts the clear calls, so a test can check that
// a listing clears the list once before adding.
struct Lines {
    std::vector<std::string> All;
    int Clears = 0;
    // The comma operator runs both steps in one statement: the lines are emptied, then the count
    // goes up.
    static void VELTA3_CALL Clear(void *c) { static_cast<Lines *>(c)->All.clear(), ++static_cast<Lines *>(c)->Clears; }
    static void VELTA3_CALL Add(void *c, const char *line) { static_cast<Lines *>(c)->All.push_back(line); }
    // The list holds this object's address, so this object must outlive any listing made with the
    // list.
    VELTA3_StringList List(char sep = '=') { return VELTA3_StringList{this, Clear, Add, sep}; }
    bool Has(const std::string &line) const { return std::find(All.begin(), All.end(), line) != All.end(); }
    size_t IndexOf(const std::string &line, size_t from = 0) const
    {
        // Returns All.size() when the line is not found, because find then gives end(). from must
        // not exceed All.size().
        return std::find(All.begin() + static_cast<long>(from), All.end(), line) - All.begin();
    }
};

// Gives back a copy of the lines, so the local Lines and its list can end with the call.
std::vector<std::string> Listing(TPGD GD, char sep = '=')
{
    Lines lines;
    VELTA3_StringList list = lines.List(sep);
    GD_ListDiag(GD, &list);
    return lines.All;
}

}  // namespace

TEST(Record, NewRecordHasItsInitialValues)
{
    Record r;
    ASSERT_NE(r.GD, nullptr);
    TGD &gd = *r.GD;
    // The handle stored in the record leads back to this same record.
    EXPECT_EQ(GD_CheckHandle(gd.Global.HNDL), r.GD);
    EXPECT_EQ(gd.Global.VerzeAPI, 0x00010003u);
    EXPECT_EQ(gd.Global.Diag, 0u);
    EXPECT_EQ(GD_Load(gd.USB.ID.KZAI.Volno), 1000u);
    EXPECT_EQ(GD_Load(gd.USB.ID.KZAO.Volno), 1000u);
    // 66560 is 64 packets of 1040 bytes. Channel B's rings start with this much room, while the
    // KR7 ring starts with 65536.
    EXPECT_EQ(GD_Load(gd.USB.ID.KZBI.Volno), 66560u);
    EXPECT_EQ(GD_Load(gd.USB.ED.KZBO.Volno), 66560u);
    EXPECT_EQ(GD_Load(gd.KR7.ED.KZBI.Volno), 65536u);
    // 20971520 is 20 × 1048576 bytes.
    EXPECT_EQ(GD_Load(gd.ORMI1.ED.DataBufAD.Volno), 20971520u);
    EXPECT_EQ(GD_Load(gd.ORMI1.ED.DataBufDA.Pocet), 0u);
    // Nine command status words start at 999, while the two Send statuses checked after the loop
    // start at 0.
    for (const TGD_Word *status : {&gd.KR7.ED.PovelImp.Status, &gd.KR7.ED.PovelInfo.Status,
                                   &gd.KR7.ED.PovelStartFW.Status, &gd.KR7.ED.PovelReset.Status,
                                   &gd.KR7.ED.PovelXX.Status, &gd.KR7.ED.PovelRAW.Status, &gd.ORMI1.Modul.Imp.Status,
                                   &gd.ORMI1.Modul.Info.Status, &gd.ORMI1.Modul.GetStatus.Status})
        EXPECT_EQ(GD_Load(*status), 999u);
    EXPECT_EQ(GD_Load(gd.ORMI1.Modul.Send.PovelXX.Status), 0u);
    EXPECT_EQ(GD_Load(gd.ORMI1.Modul.SendKR7.PovelRAW.Status), 0u);
    EXPECT_EQ(gd.USB.Devices.Pocet, 0u);
    // Every row of the table is checked, including the rows past Pocet, which is 0 here.
    for (const TUSB_DeviceNode &n : gd.USB.Devices.Tab) {
        EXPECT_EQ(n.IndexA, 999u);
        EXPECT_EQ(n.IndexB, 999u);
    }
    EXPECT_EQ(gd.USB.Modul.Index, 999);
    EXPECT_EQ(gd.USB.Modul.HNDL_A, nullptr);
    EXPECT_EQ(gd.USB.Modul.HNDL_B, nullptr);
    EXPECT_EQ(GD_Load(gd.ORMI1.ID.ThreadA), nullptr);
    EXPECT_EQ(gd.FTD.FT_LibHandle, nullptr);
}

TEST(Record, HandleCheckRefusesEveryKindOfBadHandle)
{
    Record r;
    // The handle is read once. Each corruption below must make this same value fail, and each
    // restore must make it pass again.
    const uint32_t h = r.GD->Global.HNDL;
    EXPECT_EQ(GD_CheckHandle(0), nullptr);
    EXPECT_EQ(GD_CheckHandle(h + 12345), nullptr) << "never handed out";

    // A pointer to member lets one loop flip each of the four checked fields in turn.
    struct Corruption {
        uint32_t TGD_Data::*field;
    } corruptions[] = {{&TGD_Data::Znacka1}, {&TGD_Data::Znacka2}, {&TGD_Data::VerzeAPI}, {&TGD_Data::HNDL}};
    for (const Corruption &c : corruptions) {
        const uint32_t saved = r.GD->Global.*c.field;
        // Flipping the lowest bit is enough to make the check refuse the handle. Restoring the
        // field right after keeps the next case independent.
        r.GD->Global.*c.field = saved ^ 1u;
        EXPECT_EQ(GD_CheckHandle(h), nullptr);
        r.GD->Global.*c.field = saved;
        EXPECT_EQ(GD_CheckHandle(h), r.GD);
    }
}

TEST(Record, ReleasedHandleIsRefusedAndNotReusedAtOnce)
{
    // GD_Init is used directly rather than Record, because this test releases the record itself
    // and then reads its old handle.
    TPGD first = GD_Init();
    const uint32_t h = first->Global.HNDL;
    GD_Done(first);
    EXPECT_EQ(GD_CheckHandle(h), nullptr);
    Record next;
    // A new record gets a handle different from the one just released and different from 0.
    EXPECT_NE(next.GD->Global.HNDL, h);
    EXPECT_NE(next.GD->Global.HNDL, 0u);
    // A null record is expected to be accepted without failing.
    GD_Done(nullptr);  // harmless
}

using RecordLog = InTestDir;

TEST_F(RecordLog, InitAndDoneLines)
{
    // The log must be open before GD_Init, or its Init lines would not be written. It is closed
    // before LogHas reads the file.
    TLog_CFG cfg = Log_DefaultCFG();
    ASSERT_EQ(Log_Open(cfg), 0);
    TPGD GD = GD_Init();
    char handle[32];
    // The handle is written as 16 hex digits with the upper eight always zero. For example, HNDL
    // 0x1A gives 0x000000000000001A.
    snprintf(handle, sizeof handle, "0x00000000%08X", GD->Global.HNDL);
    GD_Done(GD);
    Log_Close();
    // Severity and tag are padded to seven characters, as the log writes them.
    EXPECT_TRUE(LogHas("Info   ", "GD     ", "Init"));
    EXPECT_TRUE(LogHas("Detail ", "GD     ", std::string("Init - hndl=") + handle));
    EXPECT_TRUE(LogHas("Info   ", "GD     ", std::string("Done (hndl=") + handle + ")"));
}

TEST(Listing, FreshRecordHas177LinesWithTheirValues)
{
    Record r;
    const std::vector<std::string> lines = Listing(r.GD);
    ASSERT_EQ(lines.size(), 177u);
    // rfind with position 0 only checks whether the line starts with this text.
    EXPECT_EQ(lines[0].rfind("Datum, čas=", 0), 0u);
    // The year's last two digits at least, as any locale's short date gives it.
    char year[8];
    // Two digits, zero-padded, so a year ending in 5 is looked for as "05". It is searched for
    // only after the label.
    std::snprintf(year, sizeof year, "%02d", PL_LocalTime().Year % 100);
    EXPECT_NE(lines[0].find(year, std::strlen("Datum, čas=")), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "=");
    EXPECT_EQ(lines[2], "ORMI1=");
    EXPECT_EQ(lines[3], "Modul.Imp.Stav=0");
    // The last line carries the handle in the same 16-digit form that the log uses.
    EXPECT_EQ(lines.back(), "HNDL=" + [&] {
        char b[24];
        snprintf(b, sizeof b, "0x00000000%08X", r.GD->Global.HNDL);
        return std::string(b);
    }());
    Lines l;
    l.All = lines;
    for (const char *expected :
         {"Modul.Imp.Status=999", "USB=", "Verze API=00010003", "Modul.Index=999", "KR7=", "FTDI=", "Global=",
          "Modul.Imp.Implementace.ImpA=0x00000000", "Modul.Imp.Implementace.PodporaPovelu=0x00",
          "Modul.Send.PovelXX.Status=0", "Modul.SendKR7.PovelRAW.Status=0", "ED.DataBufAD.Volno=20971520",
          "Modul.HNDL_A=0x0000000000000000", "ED.DataKZBO=False", "ID.KZAI.Volno=1000", "ED.KZBI.Volno=65536",
          "ED.KZBI.Volno=66560", "InitStatus=0", "LibHandle=0x00000000", "ID.ThreadA=0x00000000",
          "Modul.Send.CommandBuf=00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 ",
          "Modul.SendKR7.CommandBuf=00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 ",
          "ED.StatusPaketB=0x00000000", "ID.PaketID_A=0"})
        EXPECT_TRUE(l.Has(expected)) << expected;
    // With Pocet 0, no row lies between the device count and Modul.Index.
    EXPECT_EQ(l.IndexOf("Modul.Index=999"), l.IndexOf("Devices.Pocet=0") + 1) << "no device rows";
    // A separator line consists of the separator alone. The second line is one of them, so five
    // appear in all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "="), 5) << "two opening lines then four separators";
    // The Global section starts right after the first separator that follows FTDI=.
    EXPECT_EQ(l.IndexOf("Global="), l.IndexOf("=", l.IndexOf("FTDI=")) + 1);
}

TEST(Listing, DeviceRowsRepeatPerEntryInOrder)
{
    Record r;
    TUSB_DevicesInSystem &d = r.GD->USB.Devices;
    d.Pocet = 2;
    // Each entry gives five rows, so two entries add 10 lines to the 177 of a fresh record, which
    // makes 187.
    d.Tab[0] = TUSB_DeviceNode{2, 0, 1, FTD_MODULE_VID, FTD_MODULE_PID, "30012345", "300", "ORMI-modularni"};
    d.Tab[1] = TUSB_DeviceNode{0, 3, 999, FTD_MODULE_VID, FTD_MODULE_PID, "31000001", "310", "ORMI-modularni"};
    const std::vector<std::string> lines = Listing(r.GD);
    ASSERT_EQ(lines.size(), 187u);
    Lines l;
    l.All = lines;
    const size_t first = l.IndexOf("Devices.Pocet=2") + 1;
    const std::vector<std::string> expected = {
        "Devices.Tab[0].VID / PID=0403 / FB72",
        "Devices.Tab[0].Status=2",
        "Devices.Tab[0].SerNo=30012345",
        "Devices.Tab[0].TypeNo / TypeName=300 / ORMI-modularni",
        "Devices.Tab[0].Index A / B=0 / 1",
        "Devices.Tab[1].VID / PID=0403 / FB72",
        "Devices.Tab[1].Status=0",
        "Devices.Tab[1].SerNo=31000001",
        "Devices.Tab[1].TypeNo / TypeName=310 / ORMI-modularni",
        "Devices.Tab[1].Index A / B=3 / 999",
    };
    // Keeps the slice below from running past the end if the device count line is missing or late.
    ASSERT_LE(first + expected.size(), lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + first, lines.begin() + first + expected.size()), expected);
}

TEST(Listing, UsesTheListsSeparatorAndClearsIt)
{
    Record r;
    Lines lines;
    // A leftover line shows whether the listing clears the list before it writes.
    lines.All = {"stale"};
    VELTA3_StringList list = lines.List(':');
    GD_ListDiag(r.GD, &list);
    EXPECT_EQ(lines.Clears, 1);
    ASSERT_EQ(lines.All.size(), 177u);
    EXPECT_FALSE(lines.Has("stale"));
    EXPECT_EQ(lines.All[1], ":");
    EXPECT_TRUE(lines.Has("Modul.Imp.Status:999"));
    EXPECT_TRUE(lines.Has("USB:"));

    // With a null record the listing still calls Clear, and it adds nothing.
    GD_ListDiag(nullptr, &list);
    EXPECT_TRUE(lines.All.empty()) << "a null record clears the list only";
}

TEST(Listing, TextsAreUtf8)
{
    Record r;
    // The text is set as UTF-16. The listing must show it as the UTF-8 bytes of the same
    // characters.
    GD_SetText(r.GD, r.GD->KR7.ED.PovelInfo.Typ, u"Měřič \u00FF");
    Lines l;
    l.All = Listing(r.GD);
    EXPECT_TRUE(l.Has("ED.PovelInfo.Typ=M\xC4\x9B\xC5\x99i\xC4\x8D \xC3\xBF"));
}
