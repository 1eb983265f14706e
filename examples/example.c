/* A short tour of korva_velta3: start a handle with the diagnostic log,
 * show the interface and D2XX library versions, list the attached modules,
 * open the first one, read what it says about itself, run device commands
 * and a raw command with their callbacks, stream measured data in and
 * output data out, show the driver's state, close and release.
 *
 * Against the simulated D2XX library it needs no set-up: its default module
 * answers the commands and streams a running 32-bit counter. */
#include <stdio.h>
#include <string.h>

#include "korva_velta3.h"

#ifdef _WIN32
#include <windows.h>
static uint64_t NowMs(void) { return GetTickCount64(); }
static void PauseMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static uint64_t NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}
static void PauseMs(unsigned ms)
{
    struct timespec t = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

enum { STREAM_SECONDS = 3, OUTPUT_BYTES = 256 * 1024 };

static void VELTA3_CALL ListClear(void *context) { (void)context; }

static void VELTA3_CALL ListAdd(void *context, const char *line)
{
    (void)context;
    printf("  %s\n", line);
}

static void ListModules(uint32_t hndl)
{
    uint32_t count = 0;
    uint32_t rc = VELTA3_DevicesInSystem(hndl, &count);
    if (rc != VELTA3_OK) {
        printf("VELTA3_DevicesInSystem: %u (is libftd2xx.so on the library path?)\n", (unsigned)rc);
        return;
    }
    printf("%u module(s) attached\n", (unsigned)count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t vid, pid, serNo, typeNo, status, indexA, indexB;
        char typeName[VELTA3_TEXT_BUFFER];
        rc = VELTA3_Device_InfoEx(hndl, i, &vid, &pid, &serNo, &typeNo, typeName, &status, &indexA, &indexB);
        if (rc != VELTA3_OK)
            continue;
        /* An index of VELTA3_NO_CHANNEL means the scan saw no such channel. */
        printf("  [%u] serial %08u, type %u (%s), channels A=%u B=%u\n", (unsigned)i, (unsigned)serNo,
               (unsigned)typeNo, typeName, (unsigned)indexA, (unsigned)indexB);
    }
}

/* Runs on a thread of the library when a command has ended. */
static void VELTA3_CALL Completed(uint32_t hndl, uint32_t typeCB, uint32_t commandID)
{
    (void)hndl;
    printf("  callback: %s command 0x%08X ended\n", typeCB == VELTA3_CALLBACK_COMMAND ? "device" : "raw",
           (unsigned)commandID);
    fflush(stdout);
}

static void ShowModule(uint32_t hndl)
{
    char text[8][VELTA3_TEXT_BUFFER];
    if (VELTA3_GetDeviceDescription(hndl, text[0], text[1], text[2], text[3], text[4], text[5], text[6],
                                    text[7]) == VELTA3_OK) {
        printf("identification:\n");
        for (int i = 0; i < 8; ++i)
            printf("  [%s]\n", text[i]);
    }
    uint32_t a, b, c, d;
    if (VELTA3_GetKR7Description(hndl, &a, &b, &c, &d) == VELTA3_OK)
        printf("capabilities: 0x%08X 0x%08X 0x%08X 0x%08X\n", (unsigned)a, (unsigned)b, (unsigned)c, (unsigned)d);
    uint32_t status = 0;
    if (VELTA3_GetDeviceStatus(hndl, &status) == VELTA3_OK)
        printf("status word: 0x%02X\n", (unsigned)status);
}

/* Writes 0xA5 to register 0x10, reads it back and waits 5 ms; then a raw query. */
static void RunCommands(uint32_t hndl)
{
    const uint32_t words[3] = {0x400010A5u, 0x20001000u, 0x80000005u};
    uint32_t response[3], id = 0, len = 0, status = 0;
    if (VELTA3_SendCommand(hndl, 0x100, words, 3) == VELTA3_OK &&
        VELTA3_ReadCommandResponse(hndl, VELTA3_READ_TIMEOUT_MAX, &id, response, &len, &status) == VELTA3_OK) {
        printf("device command 0x%08X: status %u,", (unsigned)id, (unsigned)status);
        for (uint32_t i = 0; i < len; ++i)
            printf(" 0x%08X", (unsigned)response[i]);
        printf("  (read back 0x%02X)\n", len == 3 ? (unsigned)(response[1] & 0xFF) : 0u);
    }
    const uint8_t query[3] = {0x01, 0x02, 0x03};
    uint8_t answer[4];
    if (VELTA3_SendKR7Command(hndl, 0x200, query, 3, sizeof answer, 1000) == VELTA3_OK &&
        VELTA3_ReadKR7CommandResponse(hndl, VELTA3_READ_TIMEOUT_MAX, &id, answer, &len, &status) == VELTA3_OK) {
        printf("raw command 0x%08X: status %u,", (unsigned)id, (unsigned)status);
        for (uint32_t i = 0; i < len; ++i)
            printf(" %02X", answer[i]);
        printf("\n");
    }
    PauseMs(20); /* lets the callbacks print before the next step */
}

/* Counts the bytes read and checks that the 32-bit counters follow on. */
typedef struct {
    uint64_t Bytes;
    uint32_t Next;
    uint32_t Gaps;
    uint8_t Partial[4];
} Received;

static void Take(Received *r, const uint8_t *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        r->Partial[r->Bytes % 4] = data[i];
        if (++r->Bytes % 4 == 0) {
            const uint32_t v = (uint32_t)r->Partial[0] | (uint32_t)r->Partial[1] << 8 |
                               (uint32_t)r->Partial[2] << 16 | (uint32_t)r->Partial[3] << 24;
            if (r->Bytes > 4 && v != r->Next)
                r->Gaps++;
            r->Next = v + 1;
        }
    }
}

/* A bad packet, or input lost or held back by a full ring. */
static const uint32_t LOST_INPUT = VELTA3_GLOBAL_BAD_PACKET | VELTA3_GLOBAL_OVERFLOW;

static void StreamInput(uint32_t hndl)
{
    static uint8_t buffer[1 << 20];
    Received r;
    memset(&r, 0, sizeof r);
    /* A clean start: what came before is dropped, with the status bits it set. */
    VELTA3_ClearDataBuffers(hndl, 0, VELTA3_CLEAR_BIT);
    VELTA3_StartStopDataBufferTransfer(hndl, 0, VELTA3_START_BIT);
    const uint64_t start = NowMs();
    uint64_t shown = start;
    for (uint64_t now = start; now - start < STREAM_SECONDS * 1000u; now = NowMs()) {
        uint32_t got = 0;
        if (VELTA3_ReadDataBuffer(hndl, buffer, sizeof buffer, &got) != VELTA3_OK)
            break;
        Take(&r, buffer, got);
        if (got == 0)
            PauseMs(1);
        if (now - shown >= 500) {
            printf("\r  input: %llu bytes", (unsigned long long)r.Bytes);
            fflush(stdout);
            shown = now;
        }
    }
    VELTA3_StartStopDataBufferTransfer(hndl, 0, 0);
    const double seconds = (double)(NowMs() - start) / 1000.0;
    uint32_t size, count, freeBytes, inSize, inCount, inFree, status = 0;
    VELTA3_GetDataBuffersStatus(hndl, &size, &count, &freeBytes, &inSize, &inCount, &inFree, &status);
    printf("\r  input: %llu bytes in %.1f s, %.2f MB/s, %u gaps in the counter, status 0x%08X%s\n",
           (unsigned long long)r.Bytes, seconds, (double)r.Bytes / seconds / 1e6, (unsigned)r.Gaps,
           (unsigned)status, r.Gaps == 0 && (status & LOST_INPUT) == 0 ? " - nothing lost" : " - data lost");
}

static void SendOutput(uint32_t hndl)
{
    static uint8_t data[OUTPUT_BYTES];
    for (uint32_t i = 0; i < OUTPUT_BYTES; ++i)
        data[i] = (uint8_t)i;
    uint32_t written = 0;
    VELTA3_WriteDataBuffer(hndl, data, OUTPUT_BYTES, &written);
    VELTA3_StartStopDataBufferTransfer(hndl, VELTA3_START_BIT, 0);
    uint32_t size, count = written, freeBytes, inSize, inCount, inFree, status;
    const uint64_t start = NowMs();
    while (count > 0 && NowMs() - start < 5000) {
        PauseMs(5);
        VELTA3_GetDataBuffersStatus(hndl, &size, &count, &freeBytes, &inSize, &inCount, &inFree, &status);
    }
    VELTA3_StartStopDataBufferTransfer(hndl, 0, 0);
    printf("  output: %u bytes written, %u still in the host ring%s\n", (unsigned)written, (unsigned)count,
           count == 0 ? " - all sent" : "");
    if (VELTA3_GetDeviceBuffersStatus(hndl, &size, &count, &freeBytes, &inSize, &inCount, &inFree, &status) ==
        VELTA3_OK)
        printf("  module buffers: output %u of %u bytes used, input %u of %u\n", (unsigned)count, (unsigned)size,
               (unsigned)inCount, (unsigned)inSize);
}

static void UseModule(uint32_t hndl)
{
    uint32_t rc = VELTA3_Open(hndl, 0, Completed);
    printf("VELTA3_Open: %u\n", (unsigned)rc);
    if (rc != VELTA3_OK)
        return;
    ShowModule(hndl);
    RunCommands(hndl);
    printf("data:\n");
    StreamInput(hndl);
    SendOutput(hndl);
    printf("VELTA3_Close: %u\n", (unsigned)VELTA3_Close(hndl));
}

int main(void)
{
    uint32_t hndl = VELTA3_InitDiag();
    if (hndl == 0) {
        fprintf(stderr, "VELTA3_InitDiag failed (is DLL.log held by another program?)\n");
        return 1;
    }
    printf("interface version 0x%08X\n", (unsigned)VELTA3_InterfaceVersion());

    uint32_t version = 0;
    if (VELTA3_DriverVersion(hndl, &version) == VELTA3_OK)
        printf("D2XX library version 0x%08X\n", (unsigned)version);
    ListModules(hndl);
    UseModule(hndl);

    VELTA3_StringList list = {NULL, ListClear, ListAdd, '='};
    VELTA3_StringList *plist = &list;
    printf("driver state:\n");
    VELTA3_ListDiag(hndl, &plist);

    uint32_t rc = VELTA3_Done(hndl);
    printf("VELTA3_Done: %u\n", (unsigned)rc);
    return rc == VELTA3_OK ? 0 : 1;
}
