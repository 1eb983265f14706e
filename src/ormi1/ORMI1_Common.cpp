/*
 * Shared helpers for the device service's exports and threads. They write the warning, detail and
 * exception log lines, check handles, copy texts out with a cap, find a command slot's lock,
 * record and identifier, and compare request-reset counts. They also give one polling wait on
 * request flags, which callers use before reading a slot under its lock.
 */
#include "ormi1/ORMI1_Common.h"

#include <algorithm>
#include <cstring>

#include "log/M_Log.h"
#include "platform/platform.h"

const char ORMI1_MSG_INVALID_HANDLE[] = "NEPLATNY HNDL";
const char ORMI1_MSG_PARAMETER_ERROR[] = "CHYBA PARAMETRU";
const char ORMI1_MSG_NOT_POSSIBLE_NOW[] = "FUNKCI JESTE NELZE PROVEST";
const char ORMI1_MSG_LINK_FAILURE[] = "CHYBA FTDI";

void ORMI1_Warning(const char *name, const char *message)
{
    ORMI1_Log(LOG_WARNING, "%s - %s", name, message);
}

void ORMI1_Detail(const char *name, const char *message)
{
    ORMI1_Log(LOG_DETAIL, "%s - %s", name, message);
}

void ORMI1_Exception(const char *name) noexcept
{
    ORMI1_Log(LOG_ERROR, "%s - EXCEPTION", name);
}

TPGD ORMI1_Handle(uint32_t hndl, const char *name)
{
    TPGD GD = GD_CheckHandle(hndl);
    if (!GD)
        ORMI1_Warning(name, ORMI1_MSG_INVALID_HANDLE);
    return GD;
}

TPGD ORMI1_Enter(uint32_t hndl, const char *name)
{
    ORMI1_Log(LOG_DETAIL, "%s (hndl=0x%08X)", name, hndl);
    return ORMI1_Handle(hndl, name);
}

// out needs room for ORMI1_TEXT_BYTES + 1 bytes, since the NUL goes at out[n]; a longer text loses
// its tail.
void ORMI1_CopyText(char *out, const std::string &ansi)
{
    const size_t n = std::min(ansi.size(), size_t{ORMI1_TEXT_BYTES});
    std::memcpy(out, ansi.data(), n);
    out[n] = '\0';
}

// The pointers aim into GD's own record, so they stay valid while GD does; users take Lock before
// touching Povel or CommandID.
TORMI1_CommandSlot ORMI1_SendSlot(TPGD GD)
{
    TORMI1_PovelSend &send = GD->ORMI1.Modul.Send;
    return TORMI1_CommandSlot{&send.SlotLock, &send.PovelXX, &send.CommandID};
}

TORMI1_CommandSlot ORMI1_SendKR7Slot(TPGD GD)
{
    TORMI1_PovelSendKR7 &raw = GD->ORMI1.Modul.SendKR7;
    return TORMI1_CommandSlot{&raw.SlotLock, &raw.PovelRAW, &raw.CommandID};
}

uint32_t ORMI1_ResetCount(TPGD GD) { return GD->ORMI1.ID.ResetCount.load(std::memory_order_seq_cst); }

// Any change of the count counts as a reset, so a count that wrapped around still reads as
// abandoned.
bool ORMI1_Abandoned(TPGD GD, uint32_t resetCount) { return ORMI1_ResetCount(GD) != resetCount; }

static bool AnyRaised(std::initializer_list<const TGD_Word *> flags)
{
    for (const TGD_Word *flag : flags)
        if (GD_Raised(*flag))
            return true;
    return false;
}

// A null self, as the exports pass, never leaves early.
static bool MustLeave(const TGD_Thread *self) { return self && (self->Terminated() || GD_ThreadHeld(self)); }

TORMI1_Wait ORMI1_WaitWhileRaised(std::initializer_list<const TGD_Word *> flags, uint32_t ms, const TGD_Thread *self)
{
    const PL_Timeout limit = PL_TimeoutStart(ms);
    // The limit is measured before the first test, so a limit already reached at start returns a
    // time-out even when no flag is raised.
    bool expired = PL_TimeoutExpired(limit);
    while (AnyRaised(flags) && !expired) {
        GD_Pause();
        if (MustLeave(self))
            return ORMI1_WAIT_LEFT;
        expired = PL_TimeoutExpired(limit);
    }
    return expired ? ORMI1_WAIT_TIMEOUT : ORMI1_WAIT_ENDED;
}

LOG_DEFINE_HELPER(ORMI1_Log, LOG_ORMI1, LOG_TAG_ORMI1)
