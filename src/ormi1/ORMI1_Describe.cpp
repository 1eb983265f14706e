// What the module said about itself at the open, a fresh status from its
// identification, and the reset request.
#include <algorithm>
#include <cstring>

#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"

namespace {

const char MSG_NO_COMMUNICATION[] = "CHYBA KOMUNIKACE S MODULEM";

void CopyText(TPGD GD, const std::u16string &field, char *out)
{
    ORMI1_CopyText(out, PL_UnicodeToAnsi(GD_GetText(GD, field)));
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
    const TKR7_PovelImplementace &imp = GD->ORMI1.Modul.Imp;
    if (imp.Status.load(std::memory_order_relaxed) != 0) {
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
    char *const texts[] = {text0, text1, text2, text3, text4, text5};
    if (!typ || !vyrCislo || std::find(std::begin(texts), std::end(texts), nullptr) != std::end(texts)) {
        ORMI1_Warning(NAME, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    typ[0] = vyrCislo[0] = '\0';
    for (char *text : texts)
        text[0] = '\0';
    const TKR7_PovelInfo &info = GD->ORMI1.Modul.Info;
    if (info.Status.load(std::memory_order_relaxed) != 0) {
        ORMI1_Warning(NAME, MSG_NO_COMMUNICATION);
        return VELTA3_DEVICE_FAILURE;
    }
    CopyText(GD, info.Typ, typ);
    CopyText(GD, info.VyrCislo, vyrCislo);
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        CopyText(GD, info.Text[i], texts[i]);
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
    const uint32_t answered = GD->KR7.ED.PovelInfo.Status.load(std::memory_order_relaxed);
    const uint32_t word = ORMI1_StatusWord(GD_GetText(GD, request.Text[GD_INFO_TEXTS - 1]));
    // A request that an Open on another thread reset has not been answered.
    if (waited == ORMI1_WAIT_TIMEOUT || ORMI1_Abandoned(GD, resets)) {
        ORMI1_Warning(NAME, "povel Info - TIMEOUT");
        return VELTA3_DEVICE_FAILURE;
    }
    if (answered != 0) {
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
