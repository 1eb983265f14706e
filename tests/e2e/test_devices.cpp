// The driver version, the device scan and the device-table queries, through
// the C interface against the simulated D2XX library.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "TestDir.h"
#include "ftsim.h"
#include "korva_velta3.h"

namespace {

// Preset for every numeric output: a query that writes a variable changes it, so an Out still
// equal to a fresh one proves nothing was written.
const uint32_t kUnset = 0xA5A5A5A5u;
// Fills the whole name buffer, so a write of even one byte shows, including bytes after a
// terminator.
const char kUnsetByte = '#';
// The type name each simulated module reports, as Entry puts it into the expected table.
const char kTypeName[] = "ORMI-modularni";

// Eight upper-case hex digits with leading zeros, as the log prints handles and values; for
// example 0x1A gives "0000001A".
std::string Hex8(uint32_t v)
{
    // Eight digits and the terminator fit in 16 bytes.
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Cases are named, in test names and in messages, by their Name.
template <typename Case>
std::string ParamName(const ::testing::TestParamInfo<Case> &param)
{
    return param.param.Name;
}

// Lets gtest print a case by its Name rather than as raw bytes; the constraint limits this to
// types whose Name can be streamed.
template <typename Case>
    requires requires(const Case &c, std::ostream &os) { os << c.Name; }
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.Name;
}

// A log line without its time stamp: "severity - tag - text".
std::string Detail(const std::string &text) { return "Detail  - ORMI1   - " + text; }
// Severity and tag are padded to seven characters, as in Detail, so both compare against
// LinesSince output.
std::string Warning(const std::string &text) { return "Warning - ORMI1   - " + text; }

// Log lines from index `from` on, each cut after its "] - " so only "severity - tag - text"
// remains; a `from` at or past the end gives an empty list.
std::vector<std::string> LinesSince(size_t from)
{
    std::vector<std::string> out;
    // Read once, so every line comes from the same state of the log.
    const std::vector<std::string> all = LogLines();
    for (size_t i = from; i < all.size(); ++i)
        out.push_back(all[i].substr(all[i].find("] - ") + 4));
    return out;
}

// Every output a query can deliver, preset so that a write shows.
struct Out {
    // Each starts at kUnset, so comparing with Delivered shows which variables a query wrote.
    uint32_t Vid = kUnset, Pid = kUnset, SerNo = kUnset, TypeNo = kUnset, Status = kUnset, IndexA = kUnset,
             IndexB = kUnset;
    // The buffer size the queries write the type name into.
    std::array<char, VELTA3_TEXT_BUFFER> Name;
    Out() { Name.fill(kUnsetByte); }
    // Compares every byte of Name, also those after the terminator, so a query may write only the
    // text and its NUL and must leave the preset bytes behind them.
    bool operator==(const Out &) const = default;
    // The name up to its first NUL, or the whole array if it has none; used only in failure
    // messages.
    std::string NameText() const { return std::string(Name.data(), strnlen(Name.data(), Name.size())); }
};

void SetName(Out &o, const std::string &text)
{
    // Copies the text with its NUL and leaves the bytes after it at '#'; the text plus NUL must
    // fit VELTA3_TEXT_BUFFER.
    std::memcpy(o.Name.data(), text.c_str(), text.size() + 1);
}

// One table entry as the caller's variables hold it after a query.
Out Entry(uint32_t serNo, uint32_t indexA, uint32_t indexB, uint32_t status = VELTA3_DEVICE_FLAG_HIGH_SPEED)
{
    // Builds an entry the way a query delivers it for a module with this serial.
    Out o;
    o.Vid = 0x0403;
    o.Pid = 0xFB72;
    o.SerNo = serNo;
    // The type number is the serial's first three digits: 30012345 / 100000 = 300, the
    // typeNo="300" of the members' result lines.
    o.TypeNo = serNo / 100000;
    // The default status; the result lines print it as status=2 or 0x00000002.
    o.Status = status;
    o.IndexA = indexA;
    o.IndexB = indexB;
    SetName(o, kTypeName);
    return o;
}

Out Zeroed()
{
    // What a query delivers for an index with no entry: numbers zero and an empty name.
    Out o;
    o.Vid = o.Pid = o.SerNo = o.TypeNo = o.Status = o.IndexA = o.IndexB = 0;
    // Only the first name byte is cleared; the rest stays '#', so a missing entry may write just
    // one byte there.
    o.Name[0] = '\0';
    return o;
}

// The items of the family's members.
enum : uint32_t {
    // One bit per output; a Member's Items ORs together the bits of the outputs it delivers.
    VID = 1,
    PID = 2,
    STATUS = 4,
    SERNO = 8,
    TYPENO = 16,
    NAME = 32,
    INDEXA = 64,
    INDEXB = 128,
    // Device_Info's six outputs; INFOEX adds both channel indexes.
    INFO = VID | PID | STATUS | SERNO | TYPENO | NAME,
    INFOEX = INFO | INDEXA | INDEXB,
};

// What a query is handed; a member passes only its own pointers.
struct Ptrs {
    // One slot per output; PointTo aims every slot at an Out, and a member's adapter passes on
    // only its own.
    uint32_t *Vid, *Pid, *SerNo, *TypeNo;
    char *Name;
    uint32_t *Status, *IndexA, *IndexB;
};

Ptrs PointTo(Out &o) { return {&o.Vid, &o.Pid, &o.SerNo, &o.TypeNo, o.Name.data(), &o.Status, &o.IndexA, &o.IndexB}; }

// The numeric items: where the caller's variable is and how it is handed over.
struct NumberItem {
    // The item's bit, its variable in Out and its slot in Ptrs, as pointers to members, so one
    // loop serves all seven numbers.
    uint32_t Item;
    uint32_t Out::*Field;
    uint32_t *Ptrs::*Pointer;
};

// The seven numeric items; the name is handled apart because it is an array, not a uint32_t.
const NumberItem NumberItems[] = {
    {VID, &Out::Vid, &Ptrs::Vid},          {PID, &Out::Pid, &Ptrs::Pid},
    {STATUS, &Out::Status, &Ptrs::Status}, {SERNO, &Out::SerNo, &Ptrs::SerNo},
    {TYPENO, &Out::TypeNo, &Ptrs::TypeNo}, {INDEXA, &Out::IndexA, &Ptrs::IndexA},
    {INDEXB, &Out::IndexB, &Ptrs::IndexB},
};

// Clears the slot of one item; `item` must be a single bit, as a combination matches no entry and
// nulls nothing.
void NullItem(Ptrs &p, uint32_t item)
{
    for (const NumberItem &n : NumberItems)
        if (item == n.Item)
            p.*n.Pointer = nullptr;
    if (item == NAME)
        p.Name = nullptr;
}

// The preset outputs with the member's items taken from `source`.
Out Delivered(uint32_t items, const Out &source)
{
    // Starts from the preset, so the items outside `items` keep kUnset and the comparison also
    // shows that a member writes no outputs beyond its own.
    Out o;
    for (const NumberItem &n : NumberItems)
        if (items & n.Item)
            o.*n.Field = source.*n.Field;
    if (items & NAME)
        o.Name = source.Name;
    return o;
}

// One query of the family: its name in the log, its items, and an adapter that hands the export
// the slots it takes.
struct Member {
    const char *Name;
    uint32_t Items;
    uint32_t (*Call)(uint32_t h, uint32_t index, const Ptrs &p);
    const char *Found;    // the result line after "ret=0", for the default module
    const char *Missing;  // after "ret=101"
};

// The Found texts describe the default module, serial 30012345, with channel A at index 0 and
// channel B at 1; Device_Status logs its status in hex, while Info and InfoEx log it in decimal.
const Member Members[] = {
    {"Device_VID", VID, [](uint32_t h, uint32_t i, const Ptrs &p) { return VELTA3_Device_VID(h, i, p.Vid); },
     ", vid=0x0403", ", vid=0x0000"},
    {"Device_PID", PID, [](uint32_t h, uint32_t i, const Ptrs &p) { return VELTA3_Device_PID(h, i, p.Pid); },
     ", pid=0xFB72", ", pid=0x0000"},
    {"Device_Status", STATUS,
     [](uint32_t h, uint32_t i, const Ptrs &p) { return VELTA3_Device_Status(h, i, p.Status); },
     ", status=0x00000002", ", status=0x00000000"},
    {"Device_SerNo", SERNO, [](uint32_t h, uint32_t i, const Ptrs &p) { return VELTA3_Device_SerNo(h, i, p.SerNo); },
     ", serNo=\"30012345\"", ", serNo=\"0\""},
    {"Device_TypeNo", TYPENO,
     [](uint32_t h, uint32_t i, const Ptrs &p) { return VELTA3_Device_TypeNo(h, i, p.TypeNo); },
     ", typeNo=\"300\"", ", typeNo=\"0\""},
    {"Device_TypeName", NAME,
     [](uint32_t h, uint32_t i, const Ptrs &p) { return VELTA3_Device_TypeName(h, i, p.Name); },
     ", typeName=\"ORMI-modularni\"", ", typeName=\"\""},
    {"Device_Info", INFO,
     [](uint32_t h, uint32_t i, const Ptrs &p) {
         return VELTA3_Device_Info(h, i, p.Vid, p.Pid, p.SerNo, p.TypeNo, p.Name, p.Status);
     },
     ", vid=0x0403, pid=0xFB72, status=2, serNo=\"30012345\", typeNo=\"300\", typeName=\"ORMI-modularni\"",
     ", vid=0x0000, pid=0x0000, status=0, serNo=\"0\", typeNo=\"0\", typeName=\"\""},
    {"Device_InfoEx", INFOEX,
     [](uint32_t h, uint32_t i, const Ptrs &p) {
         return VELTA3_Device_InfoEx(h, i, p.Vid, p.Pid, p.SerNo, p.TypeNo, p.Name, p.Status, p.IndexA, p.IndexB);
     },
     ", vid=0x0403, pid=0xFB72, status=2, serNo=\"30012345\", typeNo=\"300\", typeName=\"ORMI-modularni\", "
     "indexA=0, indexB=1",
     ", vid=0x0000, pid=0x0000, status=0, serNo=\"0\", typeNo=\"0\", typeName=\"\", indexA=0, indexB=0"},
};

// The two exports with one numeric output.
struct ScanExport {
    const char *Name;
    // VELTA3_CALL matches the exports' calling convention, so their addresses can be stored here.
    uint32_t(VELTA3_CALL *Call)(uint32_t h, uint32_t *value);
};

const ScanExport ScanExports[] = {
    {"DriverVersion", VELTA3_DriverVersion},
    {"DevicesInSystem", VELTA3_DevicesInSystem},
};

// Each test starts with a reset simulator and a handle from VELTA3_InitDiag, the start-up that
// writes the log these tests read.
class Devices : public InTestDir {
protected:
    void SetUp() override
    {
        // Before the Init, so the handle's library starts on the simulator's default bus, which
        // holds one module.
        ftsim_reset();
        H = VELTA3_InitDiag();
        ASSERT_NE(H, 0u);
    }
    void TearDown() override
    {
        // A test that releases H itself sets it to zero, so the handle is not released a second
        // time here.
        if (H) {
            EXPECT_EQ(VELTA3_Done(H), 0u);
        }
    }

    // The count is preset, so a scan that writes it, even with zero on failure, is seen; the count
    // is returned whatever the result.
    uint32_t Scan(uint32_t expectedResult = VELTA3_OK)
    {
        uint32_t count = kUnset;
        EXPECT_EQ(VELTA3_DevicesInSystem(H, &count), expectedResult);
        return count;
    }
    uint32_t InfoEx(uint32_t index, Out &o)
    {
        const Ptrs p = PointTo(o);
        return VELTA3_Device_InfoEx(H, index, p.Vid, p.Pid, p.SerNo, p.TypeNo, p.Name, p.Status, p.IndexA,
                                    p.IndexB);
    }
    // Checks entries 0 to size-1 and then that index size is not found, so the table is neither
    // shorter nor longer than expected; an empty vector checks only that index 0 is missing.
    void ExpectTable(const std::vector<Out> &table)
    {
        for (uint32_t i = 0; i < table.size(); ++i) {
            Out o;
            EXPECT_EQ(InfoEx(i, o), VELTA3_OK) << "entry " << i;
            EXPECT_EQ(o, table[i]) << "entry " << i << ": serNo " << o.SerNo << ", indexes " << o.IndexA << "/"
                                   << o.IndexB << ", status " << o.Status << ", name " << o.NameText();
        }
        Out past;
        EXPECT_EQ(InfoEx(static_cast<uint32_t>(table.size()), past), VELTA3_DEVICE_NOT_FOUND);
    }
    // The call line a query logs before its result line, with the handle as eight hex digits.
    std::string EntryLine(const char *name, uint32_t index, uint32_t hndl) const
    {
        return Detail(std::string(name) + " (hndl=0x" + Hex8(hndl) + ", index=" + std::to_string(index) + ")");
    }

    uint32_t H = 0;
};

// ---- The scan -------------------------------------------------------------------

struct Channel {
    // One simulated channel; the serial ends in A or B, the ID defaults to the modules' ID and the
    // flags to high speed.
    const char *Serial;
    uint32_t Id = FTSIM_MODULE_ID;
    uint32_t Flags = FT_FLAGS_HISPEED;
};

// The bus in listing order and the table the scan must build from it, with IndexA and IndexB as
// the bus positions of the two channels.
struct ScanCase {
    const char *Name;
    std::vector<Channel> Bus;
    std::vector<Out> Table;
};

// Foreign IDs yield no entry; a lone channel leaves VELTA3_NO_CHANNEL in the other index; a second
// A of the same serial is skipped, so its B at 2 pairs with the A at 0; entries follow the order
// of each module's first channel, so module 30112345, whose B is at 0, comes first.
const ScanCase ScanCases[] = {
    {"NoDevice", {}, {}},
    {"ForeignIdsOnly", {{"30012345A", 0x04036010}, {"30012345B", 0x04036010}, {"30012345A", 0x0404FB72}}, {}},
    {"OnlyChannelA", {{"30012345A"}}, {Entry(30012345, 0, VELTA3_NO_CHANNEL)}},
    {"ChannelBBeforeA",
     {{"30012345B", FTSIM_MODULE_ID, FT_FLAGS_HISPEED}, {"30012345A", FTSIM_MODULE_ID, FT_FLAGS_OPENED}},
     {Entry(30012345, 1, 0, VELTA3_DEVICE_FLAG_HIGH_SPEED)}},
    {"SecondChannelAIsIgnored", {{"30012345A"}, {"30012345A"}, {"30012345B"}}, {Entry(30012345, 0, 2)}},
    {"TwoModulesInOrderOfTheirFirstChannel",
     {{"30112345B"}, {"30012345A"}, {"30112345A"}, {"30012345B"}},
     {Entry(30112345, 2, 0), Entry(30012345, 1, 3)}},
    {"MalformedSerialsAreSkipped",
     {{"29912345A"},
      {"40012345A"},
      {"3001234A"},
      {"300123456"},
      {"30012345a"},
      {"3001234XA"},
      {"30012345C"},
      {"+3001234A"},
      {"3001234500000000"},  // fills the serial buffer without a NUL
      {"39999999B"}},
     {Entry(39999999, VELTA3_NO_CHANNEL, 9)}},
};

class ScanTable : public Devices, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTable, PairsAcceptedChannelsIntoTheTable)
{
    // Removes the default module, so the bus holds only the case's channels.
    ftsim_clear_bus();
    for (const Channel &c : GetParam().Bus) {
        ASSERT_EQ(ftsim_add_channel(c.Serial, c.Id, FTSIM_DEVICE_NONE), FTSIM_OK) << c.Serial;
        // Flags of the first channel of that serial.
        ftsim_set_list_info(c.Serial, c.Flags, 0, 0, nullptr);
    }
    // The scan's count must equal the number of expected entries.
    EXPECT_EQ(Scan(), GetParam().Table.size());
    ExpectTable(GetParam().Table);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanTable, ::testing::ValuesIn(ScanCases),
                         ParamName<ScanCase>);

TEST_F(Devices, DefaultModuleAndTheScanLines)
{
    // Counted before the call, so only the scan's own lines are compared.
    const size_t from = LogLines().size();
    EXPECT_EQ(Scan(), 1u);
    EXPECT_EQ(LinesSince(from), (std::vector<std::string>{Detail("DevicesInSystem (hndl=0x" + Hex8(H) + ")"),
                                                          Detail("DevicesInSystem - ret=0, count=1")}));
    // The default module: A at 0, B at 1.
    ExpectTable({Entry(30012345, 0, 1)});
}

TEST_F(Devices, TwoModulesShowInTheResultLine)
{
    // The new module's channels are listed after the default module's, at 2 and 3.
    ASSERT_EQ(ftsim_add_module("30112345"), FTSIM_OK);
    EXPECT_EQ(Scan(), 2u);
    EXPECT_TRUE(LogHas("Detail ", "ORMI1  ", "DevicesInSystem - ret=0, count=2"));
    ExpectTable({Entry(30012345, 0, 1), Entry(30112345, 2, 3)});
}

// The table has 16 nodes: a seventeenth module is left out, while channels of
// modules already entered still pair after it.
TEST_F(Devices, SeventeenthModuleIsIgnored)
{
    ftsim_clear_bus();
    // All A channels are added first (0 to 16), then all B channels (17 to 33); entry i thus has A
    // at i and B at 17 + i.
    const uint32_t modules = 17;
    for (const char letter : {'A', 'B'})
        for (uint32_t i = 0; i < modules; ++i)
            ftsim_add_channel((std::to_string(30000000 + i) + letter).c_str(), FTSIM_MODULE_ID, FTSIM_DEVICE_NONE);
    // The A channel at 16 finds no free node and is dropped; the B channels at 17 to 32 still
    // pair, though they come after it.
    EXPECT_EQ(Scan(), 16u);
    std::vector<Out> table;
    for (uint32_t i = 0; i < 16; ++i)
        table.push_back(Entry(30000000 + i, i, modules + i));
    ExpectTable(table);
}

TEST_F(Devices, RescanReplacesTheTable)
{
    // Each scan rebuilds the table from the current bus: one entry for the new module at 0 and 1,
    // then none for an empty bus.
    EXPECT_EQ(Scan(), 1u);
    ftsim_clear_bus();
    ftsim_add_module("31012345");
    EXPECT_EQ(Scan(), 1u);
    ExpectTable({Entry(31012345, 0, 1)});
    ftsim_clear_bus();
    EXPECT_EQ(Scan(), 0u);
    ExpectTable({});
}

class FailedRescan : public Devices, public ::testing::WithParamInterface<ftsim_call> {};

TEST_P(FailedRescan, KeepsTheEarlierTable)
{
    // A one-module table first, then a second module and a fault on one library call, so a failing
    // scan that changed the table would show two entries or none.
    EXPECT_EQ(Scan(), 1u);
    ftsim_add_module("30112345");
    ftsim_fault(nullptr, GetParam(), FTSIM_ONCE, FT_IO_ERROR);
    const size_t from = LogLines().size();
    // VELTA3_DEVICE_FAILURE is logged as ret=103, and the count is written as zero.
    EXPECT_EQ(Scan(VELTA3_DEVICE_FAILURE), 0u);
    EXPECT_EQ(LinesSince(from), (std::vector<std::string>{Detail("DevicesInSystem (hndl=0x" + Hex8(H) + ")"),
                                                          Detail("DevicesInSystem - ret=103, count=0")}));
    // The earlier table is still queryable, unchanged.
    ExpectTable({Entry(30012345, 0, 1)});
    // The fault was armed once, so the next scan succeeds and finds both modules.
    EXPECT_EQ(Scan(), 2u) << "the fault hit once";
}

std::string FaultName(const ::testing::TestParamInfo<ftsim_call> &param)
{
    // Only two calls are instantiated, so anything else is named after the second.
    return param.param == FTSIM_CALL_CREATE_DEVICE_INFO_LIST ? "CreateDeviceInfoList" : "GetDeviceInfoDetail";
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedRescan,
                         ::testing::Values(FTSIM_CALL_CREATE_DEVICE_INFO_LIST, FTSIM_CALL_GET_DEVICE_INFO_DETAIL),
                         FaultName);

// A query and a rescan of one handle on two application threads.
TEST_F(Devices, QueriesDuringRescansSeeWholeEntries)
{
    // Two modules, so index 1 exists; each rescan of the same bus rebuilds the same table.
    ftsim_add_module("30112345");
    ASSERT_EQ(Scan(), 2u);
    std::thread rescans([this] {
        for (int i = 0; i < 200; ++i) {
            uint32_t count = 0;
            EXPECT_EQ(VELTA3_DevicesInSystem(H, &count), VELTA3_OK);
            EXPECT_EQ(count, 2u);
        }
    });
    const Out second = Entry(30112345, 2, 3);
    // Each query, even in the middle of a rescan, must return the whole second entry and never a
    // missing or mixed one.
    for (int i = 0; i < 2000; ++i) {
        Out o;
        ASSERT_EQ(InfoEx(1, o), VELTA3_OK);
        ASSERT_EQ(o, second);
    }
    rescans.join();
}

// ---- Driver version -------------------------------------------------------------

TEST_F(Devices, DriverVersionReportsTheLibraryVersion)
{
    // The version the simulated library reports, which the export must pass on unchanged.
    ftsim_set_library_version(0x01020304u);
    uint32_t version = 0;
    const size_t from = LogLines().size();
    EXPECT_EQ(VELTA3_DriverVersion(H, &version), VELTA3_OK);
    EXPECT_EQ(version, 0x01020304u);
    EXPECT_EQ(LinesSince(from), (std::vector<std::string>{Detail("DriverVersion (hndl=0x" + Hex8(H) + ")"),
                                                          Detail("DriverVersion - ret=0, version=0x01020304")}));
}

TEST_F(Devices, FailedDriverVersionLeavesTheVariable)
{
    // One failure of the library's version call: the result is VELTA3_DEVICE_FAILURE.
    ftsim_fault(nullptr, FTSIM_CALL_GET_LIBRARY_VERSION, FTSIM_ONCE, FT_IO_ERROR);
    uint32_t version = 0xDEADBEEFu;
    EXPECT_EQ(VELTA3_DriverVersion(H, &version), VELTA3_DEVICE_FAILURE);
    // The variable is left as it was, and the result line prints its current value.
    EXPECT_EQ(version, 0xDEADBEEFu);
    EXPECT_TRUE(LogHas("Detail ", "ORMI1  ", "DriverVersion - ret=103, version=0xDEADBEEF"));
}

// Each handle loads the library for itself; releasing one leaves the other's.
TEST_F(Devices, SecondHandleWorksAfterTheFirstIsReleased)
{
    // A second handle opened while H is still live; after H is released it must still reach the
    // library on its own.
    const uint32_t other = VELTA3_Init();
    ASSERT_NE(other, 0u);
    EXPECT_EQ(VELTA3_Done(H), 0u);
    // Already released, so TearDown skips it.
    H = 0;
    uint32_t version = 0, count = 0;
    EXPECT_EQ(VELTA3_DriverVersion(other, &version), VELTA3_OK);
    EXPECT_EQ(version, FTSIM_DEFAULT_LIBRARY_VERSION);
    EXPECT_EQ(VELTA3_DevicesInSystem(other, &count), VELTA3_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(VELTA3_Done(other), 0u);
}

// A library that lists only standard product IDs until told the modules' ID.
TEST_F(Devices, ModuleIdIsAnnouncedToTheLibrary)
{
    // Set before the Init, so the library lists the module only if the Init hands it the modules'
    // VID and PID.
    ftsim_set_vidpid_rule(1);
    const uint32_t other = VELTA3_Init();
    ASSERT_NE(other, 0u);
    uint32_t vid = 0, pid = 0, count = 0;
    // The simulator records the pair last handed over; it must be the one the entries report,
    // 0x0403 and 0xFB72.
    EXPECT_GE(ftsim_last_vidpid(&vid, &pid), 1u);
    EXPECT_EQ(vid, 0x0403u);
    EXPECT_EQ(pid, 0xFB72u);
    EXPECT_EQ(VELTA3_DevicesInSystem(other, &count), VELTA3_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(VELTA3_Done(other), 0u);
}

// ---- The family of queries -----------------------------------------------------------

class Query : public Devices, public ::testing::WithParamInterface<Member> {
protected:
    // Points every slot at o; the member's adapter passes on only those it takes.
    uint32_t Call(uint32_t hndl, uint32_t index, Out &o) { return GetParam().Call(hndl, index, PointTo(o)); }
    std::string Name() const { return GetParam().Name; }
};

TEST_P(Query, DeliversItsItemsOfAnEntry)
{
    // Queries read the table the last scan built.
    ASSERT_EQ(Scan(), 1u);
    const size_t from = LogLines().size();
    Out o;
    EXPECT_EQ(Call(H, 0, o), VELTA3_OK);
    // Only the member's items come from the default entry; all other variables must keep their
    // preset.
    EXPECT_EQ(o, Delivered(GetParam().Items, Entry(30012345, 0, 1)));
    EXPECT_EQ(LinesSince(from), (std::vector<std::string>{EntryLine(GetParam().Name, 0, H),
                                                          Detail(Name() + " - ret=0" + GetParam().Found)}));
}

TEST_P(Query, MissingEntryGivesZeroedOutputs)
{
    ASSERT_EQ(Scan(), 1u);
    // 1 is just past the one entry; 0xFFFFFFFF is the largest index and must not wrap around to an
    // entry.
    for (const uint32_t index : {1u, 0xFFFFFFFFu}) {
        const size_t from = LogLines().size();
        Out o;
        EXPECT_EQ(Call(H, index, o), VELTA3_DEVICE_NOT_FOUND);
        // The member zeroes its own outputs only.
        EXPECT_EQ(o, Delivered(GetParam().Items, Zeroed()));
        EXPECT_EQ(LinesSince(from), (std::vector<std::string>{EntryLine(GetParam().Name, index, H),
                                                              Detail(Name() + " - ret=101" + GetParam().Missing)}));
    }
}

TEST_P(Query, FreshHandleHasNoEntry)
{
    Out o;
    // A handle that has not scanned has an empty table, so even index 0 is missing.
    EXPECT_EQ(Call(H, 0, o), VELTA3_DEVICE_NOT_FOUND);
    EXPECT_EQ(o, Delivered(GetParam().Items, Zeroed()));
    EXPECT_TRUE(LogHas("Detail ", "ORMI1  ", Name() + " - ret=101" + GetParam().Missing));
}

TEST_P(Query, InvalidHandleWritesNothing)
{
    ASSERT_EQ(Scan(), 1u);
    // Zero and a changed H are both invalid: nothing is written, and a warning follows the call
    // line instead of a result line.
    for (const uint32_t hndl : {0u, H ^ 0x5A5A0000u}) {
        const size_t from = LogLines().size();
        Out o;
        EXPECT_EQ(Call(hndl, 0, o), VELTA3_INVALID_HANDLE);
        EXPECT_EQ(o, Out());
        EXPECT_EQ(LinesSince(from), (std::vector<std::string>{EntryLine(GetParam().Name, 0, hndl),
                                                              Warning(Name() + " - NEPLATNY HNDL")}));
        // With every output null, the invalid handle still wins over the parameter error.
        Ptrs none{};
        EXPECT_EQ(GetParam().Call(hndl, 0, none), VELTA3_INVALID_HANDLE) << "the handle is tested first";
    }
}

TEST_P(Query, AnyNullOutputWritesNothing)
{
    ASSERT_EQ(Scan(), 1u);
    // Walks the bits 1 to 128 and nulls one of the member's outputs at a time; any single null
    // must give VELTA3_PARAMETER_ERROR before any other output is written.
    for (uint32_t item = 1; item <= INDEXB; item <<= 1) {
        if ((GetParam().Items & item) == 0)
            continue;
        const size_t from = LogLines().size();
        Out o;
        Ptrs p = PointTo(o);
        NullItem(p, item);
        EXPECT_EQ(GetParam().Call(H, 0, p), VELTA3_PARAMETER_ERROR) << "item " << item;
        EXPECT_EQ(o, Out()) << "item " << item;
        EXPECT_EQ(LinesSince(from), (std::vector<std::string>{EntryLine(GetParam().Name, 0, H),
                                                              Warning(Name() + " - CHYBA PARAMETRU")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Members, Query, ::testing::ValuesIn(Members),
                         ParamName<Member>);

class ScanExportInput : public Devices, public ::testing::WithParamInterface<ScanExport> {};

TEST_P(ScanExportInput, InvalidHandleAndNullOutput)
{
    const std::string name = GetParam().Name;
    // The second case pairs an invalid handle with a null output, so the handle must be checked
    // first; the third has a valid handle and only the null output.
    const struct {
        uint32_t Hndl;
        bool Output;
        uint32_t Result;
        const char *Message;
    } cases[] = {
        {0, true, VELTA3_INVALID_HANDLE, " - NEPLATNY HNDL"},
        {H ^ 0x5A5A0000u, false, VELTA3_INVALID_HANDLE, " - NEPLATNY HNDL"},
        {H, false, VELTA3_PARAMETER_ERROR, " - CHYBA PARAMETRU"},
    };
    for (const auto &c : cases) {
        const size_t from = LogLines().size();
        uint32_t value = kUnset;
        EXPECT_EQ(GetParam().Call(c.Hndl, c.Output ? &value : nullptr), c.Result);
        // With a null output the variable is not handed over; in the other case the export must
        // not write it.
        EXPECT_EQ(value, kUnset);
        EXPECT_EQ(LinesSince(from), (std::vector<std::string>{Detail(name + " (hndl=0x" + Hex8(c.Hndl) + ")"),
                                                              Warning(name + c.Message)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, ScanExportInput, ::testing::ValuesIn(ScanExports),
                         ParamName<ScanExport>);

}  // namespace
