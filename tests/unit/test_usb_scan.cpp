// The scan's helpers, the serial query of two list entries and the query
// outputs of table contents that no scan produces.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "LogFile.h"
#include "Record.h"
#include "TestDir.h"
#include "ftd2xx/D_FTD2XXd.h"
#include "ftsim.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "platform/platform.h"
#include "usb/M_USB.h"

namespace {

}  // namespace

// PL_TextToInt32 must accept only a whole optionally signed decimal within int32 range;
// "2147483648" fails because it is one above INT32_MAX, and leading or trailing spaces, a lone
// sign or hex text all fail.
TEST(TextToInt32, WholeSignedDecimalTextsOnly)
{
    const struct {
        const char *Text;
        bool Ok;
        int32_t Value;
    } cases[] = {
        {"0", true, 0},           {"30012345", true, 30012345}, {"-5", true, -5},
        {"+7", true, 7},          {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"", false, 0},               {" 1", false, 0},
        {"1 ", false, 0},         {"12a", false, 0},            {"+", false, 0},
        {"-", false, 0},          {"+-1", false, 0},            {"0x10", false, 0},
    };
    for (const auto &c : cases) {
        // The 4242 seed shows that a failed conversion leaves the output untouched, while a
        // successful one overwrites it.
        int32_t value = 4242;
        EXPECT_EQ(PL_TextToInt32(c.Text, value), c.Ok) << '"' << c.Text << '"';
        EXPECT_EQ(value, c.Ok ? c.Value : 4242) << '"' << c.Text << '"';
    }
}

TEST(Scan, TypeNames)
{
    const struct {
        const char *TypeNo;
        const char *Name;
    } cases[] = {{"300", "ORMI-modularni"}, {"399", "ORMI-modularni"}, {"299", "???"},
                 {"400", "???"},            {"", "???"},               {"3a0", "???"}};
    for (const auto &c : cases) {
        std::string name = "before";
        USB_GetTypeName(c.TypeNo, name);
        EXPECT_EQ(name, c.Name) << c.TypeNo;
    }
}

class SerialQuery : public ::testing::Test {
protected:
    // The simulator is reset before FTD_Init so each test starts from the default bus, where
    // entries 0 and 1 carry serials 30012345A and 30012345B.
    void SetUp() override
    {
        ftsim_reset();
        ASSERT_NE(R.GD, nullptr);
        ASSERT_EQ(FTD_Init(R.GD), FTD_LOADED);
    }
    void TearDown() override { FTD_Done(R.GD); }
    Record R;
    // A and B start as "a" and "b" so a test can tell which outputs a call wrote.
    std::string A = "a", B = "b";
};

TEST_F(SerialQuery, ReadsBothEntriesOfAFreshList)
{
    EXPECT_EQ(USB_GetSerNoAB(R.GD, 0, 1, A, B), 0u);
    EXPECT_EQ(A, "30012345A");
    EXPECT_EQ(B, "30012345B");
    // Moving channel A to index 1 swaps the two entries; the swapped result of the next call shows
    // the list is read fresh on each query, not cached.
    ftsim_move_channel("30012345A", 1);
    EXPECT_EQ(USB_GetSerNoAB(R.GD, 0, 1, A, B), 0u) << "the list is built again";
    EXPECT_EQ(A, "30012345B");
    EXPECT_EQ(B, "30012345A");
}

TEST_F(SerialQuery, FailsWithoutAList)
{
    // The fault fires once, so the second failure comes from the cleared bus alone.
    ftsim_fault(nullptr, FTSIM_CALL_CREATE_DEVICE_INFO_LIST, FTSIM_ONCE, FT_IO_ERROR);
    EXPECT_EQ(USB_GetSerNoAB(R.GD, 0, 1, A, B), USB_SCAN_FAILED);
    ftsim_clear_bus();
    EXPECT_EQ(USB_GetSerNoAB(R.GD, 0, 1, A, B), USB_SCAN_FAILED);
    // Neither failure writes either output.
    EXPECT_EQ(A, "a");
    EXPECT_EQ(B, "b");
}

TEST_F(SerialQuery, FailedSecondEntryKeepsTheFirst)
{
    // Index 1 succeeds and fills A before index 7, past the end of the list, fails; B stays "b",
    // so the first output is not rolled back.
    EXPECT_EQ(USB_GetSerNoAB(R.GD, 1, 7, A, B), USB_SCAN_FAILED);
    EXPECT_EQ(A, "30012345B");
    EXPECT_EQ(B, "b");
}

TEST_F(SerialQuery, LibraryVersion)
{
    uint32_t version = 0;
    EXPECT_EQ(USB_GetLibraryVersion(R.GD, version), 0u);
    EXPECT_EQ(version, FTSIM_DEFAULT_LIBRARY_VERSION);
}

// Texts a scan never enters still give defined outputs: a number that is
// none gives 0, a name longer than 64 bytes is cut.
class OddTable : public InTestDir {
protected:
    void SetUp() override
    {
        TLog_CFG cfg = Log_DefaultCFG();
        // All log bits are enabled so the Detail line checked below is written.
        cfg.Povoleno = 0xFFFFFFFFu;
        ASSERT_EQ(Log_Open(cfg), 0);
        ASSERT_NE(R.GD, nullptr);
    }
    void TearDown() override { Log_Close(); }
    void Enter(const std::string &serNo, const std::string &typeNo, const std::string &typeName)
    {
        // Enter writes slot 0 directly and sets the count to 1, giving Device_Info table contents
        // that no scan would produce.
        TUSB_DeviceNode &node = R.GD->USB.Devices.Tab[0];
        node.SerNo = serNo;
        node.TypeNo = typeNo;
        node.TypeName = typeName;
        R.GD->USB.Devices.Pocet = 1;
    }
    Record R;
};

TEST_F(OddTable, NumbersAndNameOfUnusualTexts)
{
    const std::string longName(70, 'n');
    const struct {
        const char *SerNo;
        const char *TypeNo;
        std::string Name;
        uint32_t SerNoValue;
        uint32_t TypeNoValue;
        std::string NameValue;
    } cases[] = {
        {"abc", "99999999999", "x", 0, 0, "x"},
        {"", "3 0", longName, 0, 0, longName.substr(0, 64)},
        {"-5", "+300", std::string(64, 'e'), 4294967291u, 300, std::string(64, 'e')},
    };
    for (const auto &c : cases) {
        Enter(c.SerNo, c.TypeNo, c.Name);
        // serNo and typeNo start at 1 so an expected 0 proves the call wrote them.
        uint32_t vid = 0, pid = 0, serNo = 1, typeNo = 1, status = 0;
        // The '#' fill lets the test see exactly which bytes the call wrote.
        std::array<char, VELTA3_TEXT_BUFFER + 1> name;
        name.fill('#');
        EXPECT_EQ(ORMI1_Device_Info(R.GD->Global.HNDL, 0, &vid, &pid, &serNo, &typeNo, name.data(), &status), 0u);
        // "-5" yields 4294967291, that is 2^32 - 5, the wrapped unsigned value; "99999999999" and
        // "3 0" yield 0.
        EXPECT_EQ(serNo, c.SerNoValue) << c.SerNo;
        EXPECT_EQ(typeNo, c.TypeNoValue) << c.TypeNo;
        EXPECT_EQ(std::string(name.data()), c.NameValue);
        // end is the first byte past the NUL; for the 64-byte name that is byte 65.
        const size_t end = c.NameValue.size() + 1;
        EXPECT_EQ(std::string(name.begin() + static_cast<long>(end), name.end()), std::string(name.size() - end, '#'))
            << "the bytes after the NUL keep their contents";
        // The log line reports the numbers as decimal text and the possibly cut name.
        EXPECT_TRUE(LogHas("Detail ", "ORMI1  ",
                           "Device_Info - ret=0, vid=0x0000, pid=0x0000, status=0, serNo=\"" +
                               std::to_string(c.SerNoValue) + "\", typeNo=\"" + std::to_string(c.TypeNoValue) +
                               "\", typeName=\"" + c.NameValue + "\""));
    }
}
