#include "kr7/KR7_Exchange.h"

#include <cstdio>
#include <cstring>

#include "kr7/KR7_Bytes.h"
#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "platform/platform_seams.h"
#include "state/GD_Ring.h"
#include "state/GD_Thread.h"
#include "usb/USB_Rings.h"

const char KR7_TEXT_OK[] = "OK";

static_assert(GD_KZA_SIZE <= GD_BUFA_SIZE, "a response taken from KZAI must fit a response buffer");

// The bytes of an error micro-packet after its head: Err, then pozice.
enum : uint32_t { KR7_ERR_NIBBLES = 2, KR7_POZICE_NIBBLES = 4 };

// Positions of the trailer's bytes, counted back from the end byte (1).
enum : uint32_t { KR7_BACK_CHECKSUM_HEAD = 4, KR7_BACK_SUM_LOW = 3, KR7_BACK_SUM_HIGH = 2 };

uint32_t KR7_BuildDotaz(TPGD GD, const uint8_t *payload, uint16_t n, TKR7_BufA &Dotaz)
{
    TGD_Byte &counter = GD->KR7.ID.PaketID_A;
    const uint8_t n4 = GD_Load(counter) & KR7_NIBBLE_MASK;
    const uint8_t id = static_cast<uint8_t>(KR7_ID_BASE + n4);
    GD_Store(counter, static_cast<uint8_t>((n4 + 1) & KR7_NIBBLE_MASK));
    const uint32_t PocetD = n + KR7_PACKET_OVERHEAD;
    if (PocetD > sizeof Dotaz)
        return PocetD;
    Dotaz[0] = KR7_QUERY_START;
    Dotaz[1] = id;
    std::memcpy(Dotaz + KR7_PAYLOAD_AT, payload, n);
    const uint8_t sum = KR7_Sum8(Dotaz + 1, n + 1u);
    uint8_t *tail = Dotaz + KR7_PAYLOAD_AT + n;
    tail[0] = KR7_HEAD_CHECKSUM;
    tail[1] = sum & KR7_NIBBLE_MASK;
    tail[2] = sum >> 4;
    tail[3] = KR7_QUERY_END;
    return PocetD;
}

TKR7_Result KR7_WriteDotaz(TPGD GD, const TKR7_BufA &Dotaz, uint32_t PocetD, std::string &StatusText)
{
    StatusText = KR7_TEXT_OK;
    if (PocetD == 0)
        return KR7_OK;
    if (PocetD > KR7_MAX_DOTAZ || GD_RingFree(GD->USB.ID.KZAO) < PocetD + 2) {
        StatusText = "Chyba zapisu do USB";
        return KR7_E_WRITE;
    }
    uint8_t framed[GD_KZA_SIZE];
    framed[0] = KR7_FRAME;
    std::memcpy(framed + 1, Dotaz, PocetD);
    framed[PocetD + 1] = KR7_FRAME;
    // The engine is the only producer of KZAO, so the free space seen above
    // only grows and the frame goes in whole.
    uint32_t written = 0;
    USB_WriteKZAO(GD, framed, PocetD + 2, written);
    USB_SetVyslatAO(GD);
    return KR7_OK;
}

// A failure's text may take memory, which a test can make run out.
static TKR7_Result KR7_Fail(std::string &StatusText, TKR7_Result result, const char *text)
{
    PL_AllocationPoint();
    StatusText = text;
    return result;
}

// The nibbles after an error head, low first; positions past the response read as 0.
static uint32_t KR7_ErrorValue(const uint8_t *Odpoved, uint32_t m, uint32_t from, uint32_t nibbles)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < nibbles; ++i) {
        const uint32_t at = from + i;
        if (at < m)
            value += static_cast<uint32_t>(Odpoved[at]) << (4 * i);
    }
    return value;
}

static TKR7_Result KR7_ErrorPacket(const uint8_t *Odpoved, uint32_t m, uint32_t head, std::string &StatusText)
{
    const uint32_t err = KR7_ErrorValue(Odpoved, m, head + 1, KR7_ERR_NIBBLES) & 0xFFu;
    const uint32_t pozice = KR7_ErrorValue(Odpoved, m, head + 1 + KR7_ERR_NIBBLES, KR7_POZICE_NIBBLES) & 0xFFFFu;
    char text[96];
    std::snprintf(text, sizeof text, " Chyba interpretace dotazu (Err=%u, pozice=%u)", err, pozice);
    return KR7_Fail(StatusText, KR7_E_INTERPRETATION, text);
}

TKR7_Result KR7_VerifyOdpoved(const uint8_t *Odpoved, uint32_t m, uint8_t packetID, std::string &StatusText)
{
    if (m == 0 || Odpoved[0] != KR7_RESPONSE_START || Odpoved[m - 1] != KR7_RESPONSE_END)
        return KR7_Fail(StatusText, KR7_E_FRAME, "Chybná odpověď (Start/Stop paketu)");
    if (Odpoved[1] != packetID)
        return KR7_Fail(StatusText, KR7_E_ID, "Chybné ID odpovědi");
    if (m < KR7_MIN_ODPOVED || Odpoved[m - KR7_BACK_CHECKSUM_HEAD] != KR7_HEAD_CHECKSUM)
        return KR7_Fail(StatusText, KR7_E_ERROR_PACKET, "Chybná odpověď (mikropaket ERROR)");
    // Bytes 1 to m-5: the packet ID and the payload.
    const uint32_t covered = m - 1 - KR7_TRAILER;
    const uint8_t expected = static_cast<uint8_t>(Odpoved[m - KR7_BACK_SUM_HIGH] * 16 + Odpoved[m - KR7_BACK_SUM_LOW]);
    if (KR7_Sum8(Odpoved + 1, covered) != expected)
        return KR7_Fail(StatusText, KR7_E_CHECKSUM, "Chyba kontrolního součtu odpovědi");
    for (uint32_t i = 1; i <= covered; ++i)
        if (Odpoved[i] == KR7_HEAD_ERROR)
            return KR7_ErrorPacket(Odpoved, m, i, StatusText);
    StatusText = KR7_TEXT_OK;
    return KR7_OK;
}

// Stopping the protocol layer must not wait for a module that does not
// answer.  The stopper has taken the thread's reference out of its field
// already, so the thread that runs the exchange asks itself.
static bool KR7_ThreadAStopping()
{
    const TGD_Thread *thread = GD_ThreadCurrent();
    return thread && thread->Terminated();
}

static bool KR7_ResponseWaiting(TPGD GD)
{
    return USB_FindInKZAI(GD, KR7_RESPONSE_START) && USB_FindInKZAI(GD, KR7_RESPONSE_END);
}

// Waits until the response's start and end bytes are in KZAI: false on
// time-out (which wins when both come in the same pass) or on a stop request.
static bool KR7_WaitForResponse(TPGD GD, uint32_t Timeout)
{
    const PL_Timeout limit = PL_TimeoutStart(Timeout);
    for (;;) {
        GD_Pause();
        if (PL_TimeoutExceeded(limit) || KR7_ThreadAStopping())
            return false;
        if (KR7_ResponseWaiting(GD))
            return true;
    }
}

static TKR7_Result KR7_TakeResponse(TPGD GD, const TKR7_BufA &Dotaz, uint32_t Timeout, TKR7_BufA &response,
                                    uint32_t &m, std::string &StatusText)
{
    char text[96];
    if (!KR7_WaitForResponse(GD, Timeout)) {
        std::snprintf(text, sizeof text, "Nepřišla odpověď (timeout=%u)", Timeout);
        return KR7_Fail(StatusText, KR7_E_TIMEOUT, text);
    }
    const uint32_t waiting = USB_GetKZAIPocet(GD);
    m = 0;
    USB_ReadKZAI(GD, response, waiting, m);
    if (m < waiting) {
        // No closing parenthesis: callers match this text as it stands.
        std::snprintf(text, sizeof text, "Chyba čtení (přečíst/přečteno = %u/%u", waiting, m);
        return KR7_Fail(StatusText, KR7_E_READ, text);
    }
    return KR7_VerifyOdpoved(response, m, Dotaz[1], StatusText);
}

TKR7_Result KR7_DotazOdpoved(TPGD GD, const TKR7_BufA &Dotaz, uint32_t PocetD, uint32_t Timeout,
                             TKR7_BufA &Odpoved, uint32_t &PocetO, std::string &StatusText)
{
    USB_ClearKZAI(GD);
    KR7_Log(LOG_DETAIL, "Dotaz (pocetD=%u, timeout=%u, PocetO=%u)", PocetD, Timeout, PocetO);
    PocetO = 0;
    if (KR7_WriteDotaz(GD, Dotaz, PocetD, StatusText) != KR7_OK)
        return KR7_E_WRITE;
    TKR7_BufA response;
    uint32_t m = 0;
    const TKR7_Result result = KR7_TakeResponse(GD, Dotaz, Timeout, response, m, StatusText);
    if (result != KR7_OK) {
        Log_Write(LOG_KR7 | LOG_WARNING, LOG_TAG_KR7, StatusText);
        return result;
    }
    std::memcpy(Odpoved, response, m);
    PocetO = m;
    KR7_Log(LOG_DETAIL, "Odpoved (pocetO=%u)", m);
    return KR7_OK;
}
