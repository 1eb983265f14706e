// What the module said about itself at the open, a fresh status from its
// identification, and the reset request.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "platform/platform_seams.h"

namespace {

const char MSG_NO_COMMUNICATION[] = "CHYBA KOMUNIKACE S MODULEM";

// Typ, VyrCislo and the six lines.
enum : size_t { ORMI1_DESCRIPTION_TEXTS = 2 + GD_INFO_TEXTS };

// What a query request holds: its Status and the results of the exchange
// that gave it, read in one step under the lock that thread A stores them
// under and Open's reset empties them under.
struct TORMI1_Described {
    uint32_t Status;
    TKR7_Implementace Implementace;
    std::u16string Texts[ORMI1_DESCRIPTION_TEXTS];
};

TORMI1_Described Capabilities(TPGD GD)
{
    const TKR7_PovelImplementace &imp = GD->ORMI1.Modul.Imp;
    TORMI1_Described d{};
    TGD_Guard lock(GD->TextAndResultLock);
    d.Status = GD_Load(imp.Status);
    GD_StoreImplementace(d.Implementace, imp.Implementace);
    return d;
}

// Typ, VyrCislo and the six lines, in this order.
TORMI1_Described Identification(TPGD GD, const TKR7_PovelInfo &info)
{
    TORMI1_Described d{};
    TGD_Guard lock(GD->TextAndResultLock);
    d.Status = GD_Load(info.Status);
    d.Texts[0] = GD_TextUnderLock(info.Typ);
    d.Texts[1] = GD_TextUnderLock(info.VyrCislo);
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        d.Texts[2 + i] = GD_TextUnderLock(info.Text[i]);
    return d;
}

// The bits that characters 3 and 4 of the sixth line stand for.
struct TORMI1_StatusChar {
    size_t Position;  // 0-based
    char16_t Char;
    uint32_t Bits;
};

const TORMI1_StatusChar StatusChars[] = {
    {2, u'0', 0x09}, {2, u'1', 0x08}, {2, u'2', 0x01},
    {3, u'1', 0x02}, {3, u'2', 0x04},
};

}  // namespace

uint32_t ORMI1_StatusWord(const std::u16string &text5)
{
    uint32_t word = 0;
    for (const TORMI1_StatusChar &c : StatusChars)
        if (text5.size() > c.Position && text5[c.Position] == c.Char)
            word |= c.Bits;
    return word;
}

uint32_t ORMI1_GetKR7Description(uint32_t hndl, uint32_t *impA, uint32_t *impB, uint32_t *impC, uint32_t *impD)
{
    static const char NAME[] = "GetKR7Description";
    TPGD GD = ORMI1_Enter(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    if (!impA || !impB || !impC || !impD) {
        ORMI1_Warning(NAME, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    *impA = *impB = *impC = *impD = 0;
    const TORMI1_Described imp = Capabilities(GD);
    if (imp.Status != GD_STATUS_OK) {
        ORMI1_Warning(NAME, MSG_NO_COMMUNICATION);
        return VELTA3_DEVICE_FAILURE;
    }
    *impA = GD_Load(imp.Implementace.ImpA);
    *impB = GD_Load(imp.Implementace.ImpB);
    *impC = GD_Load(imp.Implementace.ImpC);
    *impD = GD_Load(imp.Implementace.ImpD);
    return VELTA3_OK;
}

uint32_t ORMI1_GetDeviceDescription(uint32_t hndl, char *typ, char *vyrCislo, char *text0, char *text1, char *text2,
                                    char *text3, char *text4, char *text5)
{
    static const char NAME[] = "GetDeviceDescription";
    TPGD GD = ORMI1_Enter(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    char *const texts[] = {typ, vyrCislo, text0, text1, text2, text3, text4, text5};
    if (std::find(std::begin(texts), std::end(texts), nullptr) != std::end(texts)) {
        ORMI1_Warning(NAME, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    for (char *text : texts)
        text[0] = '\0';
    const TORMI1_Described info = Identification(GD, GD->ORMI1.Modul.Info);
    if (info.Status != GD_STATUS_OK) {
        ORMI1_Warning(NAME, MSG_NO_COMMUNICATION);
        return VELTA3_DEVICE_FAILURE;
    }
    // Every text converted before the first is copied: a conversion that
    // runs out of memory leaves all eight empty.
    std::string ansi[ORMI1_DESCRIPTION_TEXTS];
    for (size_t i = 0; i < std::size(ansi); ++i)
        ansi[i] = PL_UnicodeToAnsi(info.Texts[i]);
    for (size_t i = 0; i < std::size(texts); ++i)
        ORMI1_CopyText(texts[i], ansi[i]);
    return VELTA3_OK;
}

uint32_t ORMI1_GetDeviceStatus(uint32_t hndl, uint32_t *status)
{
    static const char NAME[] = "GetDeviceStatus";
    TPGD GD = ORMI1_Enter(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    if (!status) {
        ORMI1_Warning(NAME, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    *status = 0;
    ORMI1_Detail(NAME, "povel Info");
    TKR7_PovelInfo &request = GD->ORMI1.Modul.GetStatus;
    const uint32_t resets = ORMI1_ResetCount(GD);
    GD_Raise(request.Stav);
    const TORMI1_Wait waited = ORMI1_WaitWhileRaised({&request.Stav}, ORMI1_REQUEST_TIMEOUT);
    PL_StallPoint(PL_STALL_EXPORT_WAITED);
    // The request's own Status is the protocol layer's one for its exchange.
    const TORMI1_Described answer = Identification(GD, request);
    const uint32_t answered = answer.Status;
    const uint32_t word = ORMI1_StatusWord(answer.Texts[ORMI1_DESCRIPTION_TEXTS - 1]);
    // A request that an Open on another thread reset, or that thread A gave
    // up, has not been answered.
    if (waited == ORMI1_WAIT_TIMEOUT || ORMI1_Abandoned(GD, resets) || answered == GD_STATUS_TIMEOUT) {
        ORMI1_Warning(NAME, "povel Info - TIMEOUT");
        return VELTA3_DEVICE_FAILURE;
    }
    if (answered != GD_STATUS_OK) {
        ORMI1_Warning(NAME, "povel Info - CHYBNA ODPOVED");
        return VELTA3_DEVICE_FAILURE;
    }
    *status = word;
    return VELTA3_OK;
}

uint32_t ORMI1_DeviceReset(uint32_t hndl)
{
    static const char NAME[] = "DeviceReset";
    TPGD GD = ORMI1_Enter(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    TKR7_PovelReset &request = GD->ORMI1.Modul.Reset;
    if (GD_Raised(request.Stav)) {
        ORMI1_Warning(NAME, ORMI1_MSG_NOT_POSSIBLE_NOW);
        return VELTA3_NOT_POSSIBLE_NOW;
    }
    ORMI1_Detail(NAME, "povel Reset");
    GD_Raise(request.Stav);
    ORMI1_Detail(NAME, "povel Reset - OK");
    return VELTA3_OK;
}
