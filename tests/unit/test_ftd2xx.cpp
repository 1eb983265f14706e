// The D2XX binding without a usable library.  The binary links no D2XX
// library: ctest runs the MissingLibrary cases with none on the search path
// and the IncompleteLibrary cases with LD_LIBRARY_PATH (WINEPATH under wine)
// at a library that lacks one entry point.
#include <gtest/gtest.h>

#include "dlfcn_compat.h"

#include <cstdint>

#include "LogFile.h"
#include "TestDir.h"
#include "ftd2xx/D_FTD2XXd.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"

namespace {

// Preset markers: a wrapper that writes any out-parameter changes a field, and the defaulted
// comparison with a fresh Outs shows it.
const uint32_t kUnset = 0xA5A5A5A5u;
const FT_HANDLE kUnsetHandle = reinterpret_cast<FT_HANDLE>(uintptr_t{0x5A5A5A5A});

// Every out-parameter a wrapper can be handed, preset so that a write shows.
struct Outs {
    uint32_t A = kUnset, B = kUnset, C = kUnset, D = kUnset;
    FT_HANDLE Handle = kUnsetHandle;
    char Serial[FT_SERIAL_BUF] = "unset serial";
    char Description[FT_DESCRIPTION_BUF] = "unset description";
    uint8_t Buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The defaulted comparison covers every field, the character and byte arrays element by
    // element.
    bool operator==(const Outs &) const = default;
};

struct Wrapper {
    const char *Name;
    uint32_t (*Call)(TPGD GD, Outs &o);
};

// Each entry calls one FTD wrapper with each of its out-parameters pointing into Outs. Handle
// arguments receive the preset handle, which was never opened.
const Wrapper Wrappers[] = {
    {"GetLibraryVersion", [](TPGD GD, Outs &o) { return FTD_GetLibraryVersion(GD, &o.A); }},
    {"CreateDeviceInfoList", [](TPGD GD, Outs &o) { return FTD_CreateDeviceInfoList(GD, &o.A); }},
    {"GetDeviceInfoDetail",
     [](TPGD GD, Outs &o) {
         return FTD_GetDeviceInfoDetail(GD, 0, &o.A, &o.B, &o.C, &o.D, o.Serial, o.Description, &o.Handle);
     }},
    {"Open", [](TPGD GD, Outs &o) { return FTD_Open(GD, 0, &o.Handle); }},
    {"Close", [](TPGD GD, Outs &o) { return FTD_Close(GD, o.Handle); }},
    {"Read", [](TPGD GD, Outs &o) { return FTD_Read(GD, o.Handle, o.Buffer, sizeof o.Buffer, &o.A); }},
    {"Write", [](TPGD GD, Outs &o) { return FTD_Write(GD, o.Handle, o.Buffer, sizeof o.Buffer, &o.A); }},
    {"SetTimeouts", [](TPGD GD, Outs &o) { return FTD_SetTimeouts(GD, o.Handle, 1, 1); }},
    {"SetFlowControl", [](TPGD GD, Outs &o) { return FTD_SetFlowControl(GD, o.Handle, 0x0100, 0x11, 0x13); }},
    {"Purge", [](TPGD GD, Outs &o) { return FTD_Purge(GD, o.Handle, 3); }},
    {"GetStatus", [](TPGD GD, Outs &o) { return FTD_GetStatus(GD, o.Handle, &o.A, &o.B, &o.C); }},
    {"SetUSBParameters", [](TPGD GD, Outs &o) { return FTD_SetUSBParameters(GD, o.Handle, 65536, 65536); }},
};

// Every wrapper in the table must answer FTD_MISSING and leave its Outs equal to a freshly built
// one.
void ExpectEveryWrapperMissing(TPGD GD)
{
    for (const Wrapper &w : Wrappers) {
        Outs o;
        EXPECT_EQ(w.Call(GD, o), FTD_MISSING) << w.Name;
        EXPECT_EQ(o, Outs()) << w.Name << " wrote an out-parameter";
    }
}

// Counts which of the table's twenty entry points are non-null; after a failed load the expected
// count is zero.
size_t EntryPointsSet(const TFTD_Data &f)
{
    const bool set[] = {
        f.FT_GetLibraryVersion != nullptr, f.FT_GetDriverVersion != nullptr, f.FT_CreateDeviceInfoList != nullptr,
        f.FT_GetDeviceInfoList != nullptr, f.FT_GetDeviceInfoDetail != nullptr, f.FT_ListDevices != nullptr,
        f.FT_Open != nullptr,              f.FT_Close != nullptr,             f.FT_Read != nullptr,
        f.FT_Write != nullptr,             f.FT_ResetDevice != nullptr,       f.FT_Purge != nullptr,
        f.FT_SetTimeouts != nullptr,       f.FT_SetFlowControl != nullptr,    f.FT_GetQueueStatus != nullptr,
        f.FT_GetStatus != nullptr,         f.FT_SetLatencyTimer != nullptr,   f.FT_GetLatencyTimer != nullptr,
        f.FT_SetUSBParameters != nullptr,  f.FT_SetBitMode != nullptr,
    };
    size_t count = 0;
    for (bool s : set)
        count += s ? 1 : 0;
    return count;
}

// A handle whose start-up met a missing or incomplete library: still valid,
// its table empty, its version and scan exports answering 103.
void ExpectUnusableLibrary(uint32_t expectedStatus)
{
    const uint32_t h = ORMI1_InitDiag();
    ASSERT_NE(h, 0u);
    TPGD GD = GD_CheckHandle(h);
    ASSERT_NE(GD, nullptr);
    EXPECT_EQ(GD->FTD.FT_InitStatus, expectedStatus);
    EXPECT_EQ(GD->FTD.FT_LibHandle, nullptr);
    EXPECT_EQ(EntryPointsSet(GD->FTD), 0u);
    // RTLD_NOLOAD only finds a module that is already loaded, so a non-null result means the
    // failed load was not undone. The reference that lookup takes is given back with dlclose.
    void *stillLoaded = dlopen(PL_D2XX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(stillLoaded, nullptr) << "the library was not released";
    if (stillLoaded)
        dlclose(stillLoaded);
    // Severity and tag are padded to seven characters, as SplitLine cuts them.
    EXPECT_TRUE(LogHas("Error  ", "FTD2XX ", "Init - chyba=" + std::to_string(expectedStatus)));
    ExpectEveryWrapperMissing(GD);

    uint32_t version = kUnset, count = kUnset;
    // The version output keeps its preset value, while the device count is expected to be written
    // as 0 even on failure.
    EXPECT_EQ(ORMI1_DriverVersion(h, &version), VELTA3_DEVICE_FAILURE);
    EXPECT_EQ(version, kUnset);
    EXPECT_EQ(ORMI1_DevicesInSystem(h, &count), VELTA3_DEVICE_FAILURE);
    EXPECT_EQ(count, 0u);

    // The binding is released directly first and must report nothing left to do; then the handle
    // itself is closed.
    EXPECT_EQ(FTD_Done(GD), 0u) << "nothing to release after a failed load";
    EXPECT_EQ(ORMI1_Done(h), 0u);
}

using MissingLibrary = InTestDir;
using IncompleteLibrary = InTestDir;
using Binding = InTestDir;

}  // namespace

TEST_F(MissingLibrary, StartUpKeepsAValidHandle) { ExpectUnusableLibrary(FTD_NO_LIBRARY); }

TEST_F(IncompleteLibrary, LoadIsUndoneAndTheHandleStaysValid)
{
#ifndef _WIN32  // wine turns WINEPATH into the program's PATH
    // Without this variable the test would run against no library at all and check the wrong
    // status. On Windows the check is skipped because wine maps WINEPATH to PATH.
    ASSERT_NE(getenv("LD_LIBRARY_PATH"), nullptr) << "run through ctest, which points it at the incomplete library";
#endif
    ExpectUnusableLibrary(FTD_NO_ENTRY_POINT);
}

TEST_F(Binding, NoRecord)
{
    TLog_CFG cfg = Log_DefaultCFG();
    cfg.Povoleno = 0xFFFFFFFFu;
    ASSERT_EQ(Log_Open(cfg), 0);
    // A null record gives FTD_NO_STATE from both Init and Done, and the wrappers still answer
    // FTD_MISSING without writing.
    EXPECT_EQ(FTD_Init(nullptr), FTD_NO_STATE);
    EXPECT_EQ(FTD_Done(nullptr), FTD_NO_STATE);
    ExpectEveryWrapperMissing(nullptr);
    Log_Close();
    // The log is closed before it is read. Init logs both its entry and its failure with status 3,
    // and Done logs once.
    EXPECT_EQ(LogTexts("FTD2XX "), (std::vector<std::string>{"Init", "Init - chyba=3", "Done"}));
    EXPECT_TRUE(LogHas("Error  ", "FTD2XX ", "Init - chyba=3"));
}
