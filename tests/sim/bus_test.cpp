/* The simulated bus: device list, order, foreign devices, changes at run
 * time, open rules, unplugging. */
#include "sim_support.h"

#include <atomic>

namespace {

// Pairs a serial with the device id that a listing reports for it, so whole listings can be
// compared entry by entry.
struct listed {
    std::string serial;
    uint32_t id;
};

// Rescans the bus with FT_CreateDeviceInfoList and then reads each entry by index. It uses EXPECT
// rather than ASSERT, so a failed detail call still pushes an entry, with an empty serial and id
// 0.
std::vector<listed> current_list()
{
    std::vector<listed> out;
    uint32_t n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    for (uint32_t i = 0; i < n; i++) {
        // The extra zeroed byte terminates a serial that fills all FT_SERIAL_BUF bytes without a
        // NUL of its own, such as the 16-character serial added in the ordering test.
        char sn[FT_SERIAL_BUF + 1] = {};
        uint32_t id = 0;
        EXPECT_EQ(FT_GetDeviceInfoDetail(i, nullptr, nullptr, &id, nullptr, sn, nullptr, nullptr), FT_OK);
        out.push_back({sn, id});
    }
    return out;
}

using BusTest = SimTest;

TEST_F(BusTest, DefaultBusHoldsOneModuleWithTwoChannels)
{
    uint32_t n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // The default bus has one module that is listed as two channels, with serials ending in A and
    // B.
    ASSERT_EQ(n, 2u);
    const char *serials[] = {"30012345A", "30012345B"};
    FT_DeviceListInfoNode nodes[2] = {};
    uint32_t listed_count = 0;
    ASSERT_EQ(FT_GetDeviceInfoList(nodes, &listed_count), FT_OK);
    ASSERT_EQ(listed_count, 2u);
    for (uint32_t i = 0; i < 2; i++) {
        // The outputs are preset to values the call must overwrite: flags becomes exactly
        // FT_FLAGS_HISPEED without the opened bit, and the handle 1 becomes nullptr because
        // nothing is open.
        uint32_t flags = 99, type = 0, id = 0, loc = 0;
        char sn[FT_SERIAL_BUF] = {};
        char desc[FT_DESCRIPTION_BUF] = {};
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
        ASSERT_EQ(FT_GetDeviceInfoDetail(i, &flags, &type, &id, &loc, sn, desc, &h), FT_OK);
        EXPECT_STREQ(sn, serials[i]);
        EXPECT_EQ(id, FTSIM_MODULE_ID);
        EXPECT_EQ(flags, uint32_t{FT_FLAGS_HISPEED});
        EXPECT_EQ(h, nullptr);
        // serials[i][8] is the ninth character, 'A' or 'B', so the descriptions read "ORMI modul
        // A" and "ORMI modul B".
        EXPECT_EQ(std::string(desc), std::string("ORMI modul ") + serials[i][8]);
        EXPECT_STREQ(nodes[i].SerialNumber, serials[i]);
        EXPECT_EQ(nodes[i].ID, id);
        EXPECT_EQ(nodes[i].LocId, loc);
        EXPECT_EQ(nodes[i].Type, type);
    }
    // An index equal to the count is past the end of the scan.
    EXPECT_EQ(FT_GetDeviceInfoDetail(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              FT_DEVICE_NOT_FOUND);
}

TEST_F(BusTest, ListShowsForeignDevicesMalformedSerialsAndSetOrder)
{
    // The test starts from an empty bus so that the listing holds only what is added here.
    ftsim_clear_bus();
    // The foreign ids, the odd serials and a repeat of the default serial "30012345A" are all
    // accepted and listed in the order they were added, not sorted or filtered.
    const std::vector<listed> added = {
        {"FT4XYZ01", 0x04036010u},          {"29912345A", FTSIM_MODULE_ID}, {"3001234A", FTSIM_MODULE_ID},
        {"30012345a", FTSIM_MODULE_ID},     {"3001234XA", FTSIM_MODULE_ID}, {"30012345A", FTSIM_MODULE_ID},
        {"ABCDEFGHIJKLMNOP", 0x12345678u}, /* 16 characters: no NUL in the buffer */
    };
    for (const listed &c : added)
        ASSERT_EQ(ftsim_add_channel(c.serial.c_str(), c.id, FTSIM_DEVICE_NONE), FTSIM_OK);
    ASSERT_EQ(ftsim_add_module("30112345"), FTSIM_OK);
    // A module adds two channels, A then B, at the end of the list; moving B to index 0 puts it in
    // front of everything else.
    ASSERT_EQ(ftsim_move_channel("30112345B", 0), FTSIM_OK);

    // The expected order is 30112345B, then the seven added channels in turn, then 30112345A,
    // which gives 9 entries.
    std::vector<listed> expected = {{"30112345B", FTSIM_MODULE_ID}};
    expected.insert(expected.end(), added.begin(), added.end());
    expected.push_back({"30112345A", FTSIM_MODULE_ID});
    std::vector<listed> got = current_list();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].serial, expected[i].serial) << i;
        EXPECT_EQ(got[i].id, expected[i].id) << i;
    }
    EXPECT_EQ(ftsim_channel_count(), expected.size());
    // Seventeen characters is one more than the longest serial accepted above, so the add is
    // refused.
    EXPECT_EQ(ftsim_add_channel("ABCDEFGHIJKLMNOPQ", 0, FTSIM_DEVICE_NONE), FTSIM_EINVAL);
    EXPECT_EQ(ftsim_move_channel("nonesuch", 0), FTSIM_ENOCHANNEL);
}

TEST_F(BusTest, DetailsComeFromTheLastScanWhileOpenUsesTheBusAsItIsNow)
{
    uint32_t n = 0;
    // This scan sees the two default channels, and the detail calls below keep answering from it.
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // These two changes make the live bus 30012345B, 30012345A, 30112345A, 30112345B, but no
    // rescan follows.
    ASSERT_EQ(ftsim_move_channel("30012345B", 0), FTSIM_OK);
    ASSERT_EQ(ftsim_add_module("30112345"), FTSIM_OK);

    char sn[FT_SERIAL_BUF + 1] = {};
    ASSERT_EQ(FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, sn, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(sn, "30012345A");
    // The old scan has only two entries, so index 2 is not found even though the bus now holds
    // four.
    EXPECT_EQ(FT_GetDeviceInfoDetail(2, nullptr, nullptr, nullptr, nullptr, sn, nullptr, nullptr),
              FT_DEVICE_NOT_FOUND);

    FT_HANDLE h = nullptr;
    // FT_Open resolves the index against the live bus, where index 0 is now 30012345B, so that
    // channel is the one opened.
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ftsim_channel_info info = {};
    ASSERT_EQ(ftsim_channel("30012345B", &info), FTSIM_OK);
    EXPECT_TRUE(info.open);

    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 4u);
    // After the rescan, index 3 is the B channel of the added module.
    ASSERT_EQ(FT_GetDeviceInfoDetail(3, nullptr, nullptr, nullptr, nullptr, sn, nullptr, nullptr), FT_OK);
    EXPECT_STREQ(sn, "30112345B");
    EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(BusTest, OpenByIndexRefusesASecondOpenAndReportsTheOpenFlag)
{
    FT_HANDLE h = nullptr;
    FT_HANDLE again = nullptr;
    ASSERT_EQ(FT_Open(1, &h), FT_OK);
    EXPECT_NE(h, nullptr);
    // A second open of an open channel fails and leaves the output handle null.
    EXPECT_EQ(FT_Open(1, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(again, nullptr);

    uint32_t n = 0, flags = 0;
    FT_HANDLE listed_handle = nullptr;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // The detail call reports both the opened flag and the handle that currently owns the channel.
    ASSERT_EQ(FT_GetDeviceInfoDetail(1, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, &listed_handle), FT_OK);
    EXPECT_EQ(flags & FT_FLAGS_OPENED, uint32_t{FT_FLAGS_OPENED});
    EXPECT_EQ(listed_handle, h);

    EXPECT_EQ(FT_Close(h), FT_OK);
    // Close releases the handle, so closing it again is refused.
    EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
    ASSERT_EQ(FT_Open(1, &again), FT_OK);
    EXPECT_NE(again, h); /* handles are not reused */
    EXPECT_EQ(FT_Close(again), FT_OK);

    // 2 equals the count of the default bus and -1 is negative; both are out of range.
    for (int32_t bad_index : {2, -1})
        EXPECT_EQ(FT_Open(bad_index, &again), FT_DEVICE_NOT_FOUND) << bad_index;
}

TEST_F(BusTest, ChannelHeldByAnotherProcessCannotBeOpened)
{
    // A busy channel is listed with the opened flag set, yet it refuses FT_Open until the mark is
    // cleared.
    ASSERT_EQ(ftsim_set_busy("30012345A", 1), FTSIM_OK);
    uint32_t n = 0, flags = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(FT_GetDeviceInfoDetail(0, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_EQ(flags & FT_FLAGS_OPENED, uint32_t{FT_FLAGS_OPENED});
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    ASSERT_EQ(ftsim_set_busy("30012345A", 0), FTSIM_OK);
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(BusTest, UnpluggedChannelFailsEveryLaterCall)
{
    // Rate 0 stops channel B from sending, so the reader thread stays blocked in FT_Read until its
    // 3 * kAnswerMs time-out.
    ASSERT_EQ(ftsim_b_set_rate(nullptr, 0), FTSIM_OK);
    FT_HANDLE a = open_channel("30012345A");
    FT_HANDLE b = open_channel("30012345B", 3 * kAnswerMs);
    std::atomic<FT_STATUS> waiting_read{FT_OK};
    std::thread reader([&] {
        uint8_t buf[64];
        uint32_t got = 0;
        waiting_read = FT_Read(b, buf, sizeof buf, &got);
    });
    // The 20 ms pause lets the reader enter FT_Read before the module is unplugged.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t0 = test_clock::now();
    ASSERT_EQ(ftsim_unplug_module("30012345"), FTSIM_OK);
    reader.join();
    // Finishing well inside the time-out shows that the unplug woke the blocked read, which then
    // returned FT_IO_ERROR.
    EXPECT_LT(ms_since(t0), kAnswerMs); /* woken, not timed out */
    EXPECT_EQ(waiting_read.load(), FT_IO_ERROR);

    uint8_t buf[8] = {};
    uint32_t u = 0;
    uint8_t latency = 0;
    // The list initializer runs the calls in order while building the vector. The casts make every
    // pair hold an FT_STATUS.
    const std::vector<std::pair<const char *, FT_STATUS>> calls = {
        {"Read", FT_Read(a, buf, 8, &u)},
        {"Write", FT_Write(a, buf, 8, &u)},
        {"GetStatus", FT_GetStatus(a, &u, &u, &u)},
        {"GetQueueStatus", FT_GetQueueStatus(a, &u)},
        {"Purge", FT_Purge(a, FT_PURGE_RX)},
        {"ResetDevice", FT_ResetDevice(a)},
        {"SetTimeouts", FT_SetTimeouts(a, 1, 1)},
        {"SetFlowControl", FT_SetFlowControl(a, FT_FLOW_RTS_CTS, 0x11, 0x13)},
        {"SetUSBParameters", static_cast<FT_STATUS>(FT_SetUSBParameters(a, 65536, 65536))},
        {"SetLatencyTimer", static_cast<FT_STATUS>(FT_SetLatencyTimer(a, 2))},
        {"GetLatencyTimer", static_cast<FT_STATUS>(FT_GetLatencyTimer(a, &latency))},
        {"SetBitMode", FT_SetBitMode(a, 0, 0)},
        {"GetDriverVersion", FT_GetDriverVersion(a, &u)},
    };
    for (const auto &call : calls)
        EXPECT_EQ(call.second, FT_IO_ERROR) << call.first;

    uint32_t n = 99;
    // n starts at 99, so reading 0 proves the rescan wrote an empty count once the module was
    // gone.
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 0u);
    // On an unplugged channel Close reports FT_IO_ERROR but still releases the handle.
    EXPECT_EQ(FT_Close(a), FT_IO_ERROR);
    EXPECT_EQ(FT_Close(a), FT_INVALID_HANDLE); /* the handle was released */
    EXPECT_EQ(FT_Close(b), FT_IO_ERROR);
}

TEST_F(BusTest, ResetReturnsToTheDefaultBusAndInvalidatesHandles)
{
    FT_HANDLE h = open_channel("30012345A");
    // The bus is changed away from the default so the reset has something to undo.
    ftsim_clear_bus();
    ASSERT_EQ(ftsim_add_module("30199999"), FTSIM_OK);
    // The reset restores the two default channels and invalidates every handle issued before it,
    // including h.
    ftsim_reset();
    uint32_t u = 0;
    EXPECT_EQ(FT_GetStatus(h, &u, &u, &u), FT_INVALID_HANDLE);
    std::vector<listed> got = current_list();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].serial, "30012345A");
    EXPECT_EQ(got[1].serial, "30012345B");
    EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
}

TEST_F(BusTest, ListDevicesAnswersCountSerialsDescriptionsAndLocations)
{
    // These are the mode bits for FT_ListDevices; the low bits choose what is returned and the
    // high bits choose how the arguments are read.
    constexpr uint32_t NUMBER_ONLY = 0x80000000u, BY_INDEX = 0x40000000u, ALL = 0x20000000u;
    constexpr uint32_t SERIAL = 1, DESCRIPTION = 2, LOCATION = 4;
    uint32_t n = 0;
    ASSERT_EQ(FT_ListDevices(&n, nullptr, NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 2u);

    char text[FT_DESCRIPTION_BUF] = {};
    // With BY_INDEX the first argument carries the index itself as a pointer value and the second
    // is the output buffer, so index 1 gives the second default serial.
    ASSERT_EQ(FT_ListDevices(reinterpret_cast<void *>(uintptr_t{1}), text, BY_INDEX | SERIAL), FT_OK);
    EXPECT_STREQ(text, "30012345B");
    EXPECT_EQ(FT_ListDevices(reinterpret_cast<void *>(uintptr_t{2}), text, BY_INDEX | SERIAL), FT_DEVICE_NOT_FOUND);

    char d0[FT_DESCRIPTION_BUF] = {}, d1[FT_DESCRIPTION_BUF] = {};
    // With ALL the first argument is an array of buffer pointers ending in nullptr, and the second
    // receives the count.
    char *slots[] = {d0, d1, nullptr};
    ASSERT_EQ(FT_ListDevices(slots, &n, ALL | DESCRIPTION), FT_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(d0, "ORMI modul A");
    EXPECT_STREQ(d1, "ORMI modul B");

    uint32_t loc_detail = 0, loc_listed = 0;
    // The scan comes first so FT_GetDeviceInfoDetail has entries; the location from FT_ListDevices
    // must match it.
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(FT_GetDeviceInfoDetail(1, nullptr, nullptr, nullptr, &loc_detail, nullptr, nullptr, nullptr), FT_OK);
    ASSERT_EQ(FT_ListDevices(reinterpret_cast<void *>(uintptr_t{1}), &loc_listed, BY_INDEX | LOCATION), FT_OK);
    EXPECT_EQ(loc_listed, loc_detail);
    // A mode of 0 names neither a way to read the arguments nor a field, and it is refused.
    EXPECT_EQ(FT_ListDevices(&n, nullptr, 0), FT_INVALID_PARAMETER);
}

TEST_F(BusTest, VidPidRuleHidesModulesUntilTheirIdsAreNamed)
{
    ASSERT_EQ(ftsim_add_channel("FT0001", 0x04036010u, FTSIM_DEVICE_NONE), FTSIM_OK);
    // Under the rule, module channels are left out of the listing; the foreign channel added just
    // before stays visible.
    ftsim_set_vidpid_rule(1);
    std::vector<listed> got = current_list();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].serial, "FT0001");

    // Naming the module's vendor and product ids brings back its two channels beside the foreign
    // one, so 3 entries are listed.
    EXPECT_EQ(FT_SetVIDPID(0x0403, 0xFB72), FT_OK);
    EXPECT_EQ(current_list().size(), 3u);
    uint32_t vid = 0, pid = 0;
    // The simulator records the last FT_SetVIDPID call so that tests can check which pair was
    // named.
    EXPECT_EQ(ftsim_last_vidpid(&vid, &pid), 1u);
    EXPECT_EQ(vid, 0x0403u);
    EXPECT_EQ(pid, 0xFB72u);
}

TEST_F(BusTest, VersionsAreReportedAndSettable)
{
    uint32_t v = 0;
    ASSERT_EQ(FT_GetLibraryVersion(&v), FT_OK);
    EXPECT_EQ(v, FTSIM_DEFAULT_LIBRARY_VERSION);
    // The set value replaces the default for later FT_GetLibraryVersion calls.
    ftsim_set_library_version(0x00030100u);
    ASSERT_EQ(FT_GetLibraryVersion(&v), FT_OK);
    EXPECT_EQ(v, 0x00030100u);

    FT_HANDLE h = open_channel("30012345A");
    ASSERT_EQ(FT_GetDriverVersion(h, &v), FT_OK);
    EXPECT_EQ(v, FTSIM_DEFAULT_DRIVER_VERSION);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(BusTest, BadArgumentsAndForeignHandlesAreRefused)
{
    uint8_t buf[4];
    uint32_t u = 0;
    // An arbitrary pointer value that no open ever returned must be refused as a handle, just like
    // nullptr.
    FT_HANDLE stranger = reinterpret_cast<FT_HANDLE>(uintptr_t{0x1234});
    EXPECT_EQ(FT_Read(stranger, buf, 4, &u), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Write(nullptr, buf, 4, &u), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);

    FT_HANDLE h = open_channel("30012345A");
    // Missing output pointers on a valid handle give FT_INVALID_PARAMETER, not FT_INVALID_HANDLE.
    EXPECT_EQ(FT_Read(h, nullptr, 4, &u), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Read(h, buf, 4, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_GetStatus(h, &u, nullptr, &u), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_GetLibraryVersion(nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

} // namespace
