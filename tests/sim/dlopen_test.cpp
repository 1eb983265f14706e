/* The built library as the binding meets it: loaded by name with dlopen,
 * its 20 entry points resolved, a module listed, the capability query
 * exchanged and stream packets read at a set rate. Nothing here is linked
 * against the library; the test runs with its folder on LD_LIBRARY_PATH. */
#include <gtest/gtest.h>

#include "../support/dlfcn_compat.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ftd2xx/ft_abi.h"

namespace {

#ifdef _WIN32
const char *const LIBRARY_NAME = "FTD2XX.DLL";
#else
const char *const LIBRARY_NAME = "libftd2xx.so";
#endif

// Each name must resolve in the loaded library.
const char *const ENTRY_POINTS[] = {
    "FT_GetLibraryVersion", "FT_GetDriverVersion", "FT_CreateDeviceInfoList", "FT_GetDeviceInfoList",
    "FT_GetDeviceInfoDetail", "FT_ListDevices", "FT_Open", "FT_Close", "FT_Read", "FT_Write",
    "FT_ResetDevice", "FT_Purge", "FT_SetTimeouts", "FT_SetFlowControl", "FT_GetQueueStatus",
    "FT_GetStatus", "FT_SetLatencyTimer", "FT_GetLatencyTimer", "FT_SetUSBParameters", "FT_SetBitMode",
};

// The function pointers are filled by aggregate initialization in declaration order, so the list
// of symbol calls in the test must follow the same order.
struct d2xx {
    TFT_CreateDeviceInfoList create_list;
    TFT_GetDeviceInfoDetail detail;
    TFT_Open open;
    TFT_Close close;
    TFT_Read read;
    TFT_Write write;
    TFT_Purge purge;
    TFT_SetTimeouts set_timeouts;
    TFT_SetFlowControl set_flow_control;
    TFT_SetUSBParameters set_usb_parameters;
    TFT_GetStatus get_status;
};

// dlsym returns null for a missing name, so callers check the result before calling through it.
template <typename T> T symbol(void *lib, const char *name)
{
    return reinterpret_cast<T>(dlsym(lib, name));
}

// Adds bytes modulo 256, so 200 + 100 gives 44.
uint8_t sum8(const uint8_t *p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// The setup runs open, USB sizes, 1 ms time-outs, RTS/CTS flow control and a purge of both queues,
// in that order. It uses EXPECT, so it returns the handle even if a step failed.
FT_HANDLE open_configured(const d2xx &ft, int32_t index)
{
    FT_HANDLE h = nullptr;
    EXPECT_EQ(ft.open(index, &h), FT_OK);
    EXPECT_EQ(ft.set_usb_parameters(h, 65536, 65536), FT_OK);
    EXPECT_EQ(ft.set_timeouts(h, 1, 1), FT_OK);
    EXPECT_EQ(ft.set_flow_control(h, FT_FLOW_RTS_CTS, 0x11, 0x13), FT_OK);
    EXPECT_EQ(ft.purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    return h;
}

// Loops because each read returns after its 1 ms time-out with whatever has come. It stops at n
// bytes, at a non-OK status or after 5 s, and returns only what it got, so callers check the size.
std::vector<uint8_t> read_count(const d2xx &ft, FT_HANDLE h, size_t n)
{
    std::vector<uint8_t> out(n);
    size_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (got < n && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        uint32_t k = 0;
        if (ft.read(h, out.data() + got, static_cast<uint32_t>(n - got), &k) != FT_OK)
            break;
        got += k;
    }
    out.resize(got);
    return out;
}

TEST(SimLibrary, LoadsByNameListsTheModuleAnswersAndStreams)
{
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved references fails
    // right here. RTLD_LOCAL keeps its symbols out of the global namespace.
    void *lib = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : ENTRY_POINTS)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    auto reset = symbol<void (*)()>(lib, "ftsim_reset");
    auto set_rate = symbol<int (*)(const char *, uint32_t)>(lib, "ftsim_b_set_rate");
    ASSERT_TRUE(reset && set_rate);
    // The reset puts the default two-channel bus in place before listing; the reset at the end
    // does the same for whatever runs next.
    reset();

    d2xx ft = {symbol<TFT_CreateDeviceInfoList>(lib, "FT_CreateDeviceInfoList"),
               symbol<TFT_GetDeviceInfoDetail>(lib, "FT_GetDeviceInfoDetail"),
               symbol<TFT_Open>(lib, "FT_Open"),
               symbol<TFT_Close>(lib, "FT_Close"),
               symbol<TFT_Read>(lib, "FT_Read"),
               symbol<TFT_Write>(lib, "FT_Write"),
               symbol<TFT_Purge>(lib, "FT_Purge"),
               symbol<TFT_SetTimeouts>(lib, "FT_SetTimeouts"),
               symbol<TFT_SetFlowControl>(lib, "FT_SetFlowControl"),
               symbol<TFT_SetUSBParameters>(lib, "FT_SetUSBParameters"),
               symbol<TFT_GetStatus>(lib, "FT_GetStatus")};

    uint32_t n = 0;
    ASSERT_EQ(ft.create_list(&n), FT_OK);
    ASSERT_EQ(n, 2u);
    const char *serials[] = {"30012345A", "30012345B"};
    for (uint32_t i = 0; i < n; i++) {
        uint32_t flags = 0, type = 0, id = 0, loc = 0;
        char sn[FT_SERIAL_BUF] = {};
        char desc[FT_DESCRIPTION_BUF] = {};
        FT_HANDLE listed = nullptr;
        ASSERT_EQ(ft.detail(i, &flags, &type, &id, &loc, sn, desc, &listed), FT_OK);
        EXPECT_STREQ(sn, serials[i]);
        EXPECT_EQ(id, 0x0403FB72u);
    }

    FT_HANDLE a = open_configured(ft, 0);
    uint8_t query[] = {0xFF, 0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9, 0xFF};
    uint32_t put = 0;
    ASSERT_EQ(ft.write(a, query, sizeof query, &put), FT_OK);
    ASSERT_EQ(put, sizeof query);
    std::vector<uint8_t> answer = read_count(ft, a, 38);
    ASSERT_EQ(answer.size(), 38u);
    EXPECT_EQ(answer[0], 0xFA);
    EXPECT_EQ(answer[1], 0x10);
    EXPECT_EQ(answer[34], 0xF7);
    EXPECT_EQ(answer[37], 0xFB);
    // The sum is compared modulo 256 after the cast, so with byte 36 equal to 5 and byte 35 equal
    // to 12, bytes 1 to 33 must sum to 92.
    EXPECT_EQ(sum8(answer.data() + 1, 33), static_cast<uint8_t>(answer[36] * 16 + answer[35]));

    constexpr uint32_t RATE = 8000000;
    constexpr size_t PACKETS = 200;
    // The stream rate is set before channel B opens, and t0 is taken before the open, so the
    // elapsed time covers the whole stream.
    ASSERT_EQ(set_rate("30012345B", RATE), 0);
    auto t0 = std::chrono::steady_clock::now();
    FT_HANDLE b = open_configured(ft, 1);
    std::vector<uint8_t> stream = read_count(ft, b, PACKETS * 1040);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(stream.size(), PACKETS * 1040);
    // 199 packets of 1040 bytes at 8,000,000 bytes a second take at least about 25.9 ms.
    EXPECT_GE(elapsed, (PACKETS - 1) * 1040.0 / RATE); /* no faster than the set rate */
    for (size_t k = 0; k < PACKETS; k++) {
        const uint8_t *p = stream.data() + k * 1040;
        uint32_t status;
        // Each 1040-byte packet has a 4-byte word at 1024 that must be zero, an 8-bit sum of its
        // first 1024 bytes at 1028, and a count at 1029 that rises by one per packet, modulo 256,
        // from the first packet read. The 16-bit little-endian value at 1030 must be zero.
        std::memcpy(&status, p + 1024, 4);
        EXPECT_EQ(status, 0u) << k;
        EXPECT_EQ(p[1028], sum8(p, 1024)) << k;
        EXPECT_EQ(p[1029], static_cast<uint8_t>(stream[1029] + k)) << k; /* the purge may have taken some */
        EXPECT_EQ(p[1030] | p[1031] << 8, 0) << k;
    }

    uint32_t rx = 0, tx = 0, ev = 0;
    // Channel A must still answer after the stream on B.
    EXPECT_EQ(ft.get_status(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(ft.close(a), FT_OK);
    EXPECT_EQ(ft.close(b), FT_OK);
    reset();
}

#ifdef SIM_INCOMPLETE_LIBRARY
TEST(SimLibrary, IncompleteBuildLacksExactlyOneEntryPoint)
{
    void *lib = dlopen(SIM_INCOMPLETE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    std::vector<std::string> missing;
    for (const char *name : ENTRY_POINTS)
        if (!dlsym(lib, name))
            missing.push_back(name);
    // The names are collected in ENTRY_POINTS order, so exactly one name must be missing and it
    // must be SIM_OMITTED_ENTRY.
    EXPECT_EQ(missing, std::vector<std::string>{SIM_OMITTED_ENTRY});
}
#endif

} // namespace
