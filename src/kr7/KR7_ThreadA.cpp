#include <algorithm>
#include <cstring>
#include <limits>

#include "kr7/KR7_Thread.h"
#include "kr7/M_KR7.h"
#include "log/M_Log.h"

static const TGD_ThreadInfo KR7_THREAD_A{LOG_KR7, LOG_TAG_KR7, 'A'};

TKR7_ThreadA::TKR7_ThreadA() : TGD_Thread(KR7_THREAD_A) {}

// The fields every command record has, whatever its type.
struct TKR7_RecordFields {
    TGD_Word *Stav;
    TGD_Word *Generation;
    TGD_Word *Status;
    TKR7_PovelXX *Carrier;  // the record of a carrier, else null
};

template <typename Povel>
static TKR7_RecordFields KR7_FieldsOf(Povel &povel, TKR7_PovelXX *carrier)
{
    return TKR7_RecordFields{&povel.Stav, &povel.Generation, &povel.Status, carrier};
}

struct TKR7_RecordRow {
    TKR7_CommandKind Kind;
    TKR7_RecordFields (*Fields)(TKR7_ED &ed);
    // The results of a success; null: the command has none.
    void (*Store)(TPGD GD, const TKR7_RecordFields &z, const TKR7_CommandWork &w);
};

static TKR7_RecordFields KR7_ImpFields(TKR7_ED &ed) { return KR7_FieldsOf(ed.PovelImp, nullptr); }
static TKR7_RecordFields KR7_InfoFields(TKR7_ED &ed) { return KR7_FieldsOf(ed.PovelInfo, nullptr); }
static TKR7_RecordFields KR7_StartFWFields(TKR7_ED &ed) { return KR7_FieldsOf(ed.PovelStartFW, nullptr); }
static TKR7_RecordFields KR7_ResetFields(TKR7_ED &ed) { return KR7_FieldsOf(ed.PovelReset, nullptr); }
static TKR7_RecordFields KR7_XXFields(TKR7_ED &ed) { return KR7_FieldsOf(ed.PovelXX, &ed.PovelXX); }
static TKR7_RecordFields KR7_RAWFields(TKR7_ED &ed) { return KR7_FieldsOf(ed.PovelRAW, &ed.PovelRAW); }

static void KR7_StoreImplementace(TPGD GD, const TKR7_RecordFields &, const TKR7_CommandWork &w)
{
    GD_StoreImplementace(GD->KR7.ED.PovelImp.Implementace, w.Implementace);
}

// Runs under PovelLock; GD_SetText takes TextAndResultLock inside it (GD_LOCK_ORDER).
static void KR7_StoreInfo(TPGD GD, const TKR7_RecordFields &, const TKR7_CommandWork &w)
{
    TKR7_PovelInfo &info = GD->KR7.ED.PovelInfo;
    GD_SetText(GD, info.Typ, w.Text.substr(0, GD_INFO_LINE));
    GD_SetText(GD, info.VyrCislo, w.Text.substr(GD_INFO_LINE, GD_INFO_LINE));
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        GD_SetText(GD, info.Text[i], w.Text.substr((2 + i) * GD_INFO_LINE, GD_INFO_LINE));
}

static void KR7_StoreOdpoved(TPGD, const TKR7_RecordFields &z, const TKR7_CommandWork &w)
{
    std::memcpy(z.Carrier->Odpoved, w.Odpoved, w.OdpovedPocet);
    GD_Store(z.Carrier->OdpovedPocet, w.OdpovedPocet);
}

// In the order the thread serves them.
static const TKR7_RecordRow KR7_RECORDS[KR7_COMMAND_KINDS] = {
    {.Kind = KR7_POVEL_IMPLEMENTACE, .Fields = KR7_ImpFields, .Store = KR7_StoreImplementace},
    {.Kind = KR7_POVEL_INFO, .Fields = KR7_InfoFields, .Store = KR7_StoreInfo},
    {.Kind = KR7_POVEL_STARTFW, .Fields = KR7_StartFWFields, .Store = nullptr},
    {.Kind = KR7_POVEL_RESET, .Fields = KR7_ResetFields, .Store = nullptr},
    {.Kind = KR7_POVEL_XX, .Fields = KR7_XXFields, .Store = KR7_StoreOdpoved},
    {.Kind = KR7_POVEL_RAW, .Fields = KR7_RAWFields, .Store = KR7_StoreOdpoved},
};

// The records hold 32-bit counts that never exceed their 1000-byte buffers;
// a larger one still reads nothing beyond them and fails as too long.
static uint16_t KR7_Count16(uint32_t count)
{
    return static_cast<uint16_t>(std::min<uint32_t>(count, std::numeric_limits<uint16_t>::max()));
}

static void KR7_TakeInputs(const TKR7_PovelXX &rec, TKR7_CommandWork &w)
{
    const uint32_t n = GD_Load(rec.DotazPocet);
    std::memcpy(w.Dotaz, rec.Dotaz, std::min<size_t>(n, sizeof w.Dotaz));
    w.DotazPocet = KR7_Count16(n);
    w.OdpovedPocet = KR7_Count16(GD_Load(rec.OdpovedPocet));
    w.Timeout = GD_Load(rec.Timeout);
}

// A raised record is taken with its request number and inputs together.
static bool KR7_TakePovel(TPGD GD, const TKR7_RecordFields &z, TKR7_CommandWork &w, uint32_t &generation)
{
    if (!GD_Raised(*z.Stav))
        return false;
    TGD_Guard lock(GD->KR7.ID.PovelLock);
    if (!GD_Raised(*z.Stav))
        return false;
    generation = GD_Load(*z.Generation);
    if (z.Carrier)
        KR7_TakeInputs(*z.Carrier, w);
    return true;
}

// Results land only in the request that was taken, never in a later one.
// A row's Store may take TextAndResultLock under PovelLock (GD_LOCK_ORDER).
static void KR7_FinishPovel(TPGD GD, const TKR7_RecordRow &p, const TKR7_RecordFields &z, uint32_t generation,
                            TKR7_PovelResult result, const TKR7_CommandWork &w)
{
    TGD_Guard lock(GD->KR7.ID.PovelLock);
    if (!GD_Raised(*z.Stav) || GD_Load(*z.Generation) != generation)
        return;
    if (result == KR7_POVEL_OK && p.Store)
        p.Store(GD, z, w);
    GD_Store(*z.Status, result == KR7_POVEL_OK ? GD_STATUS_OK : GD_STATUS_FAILED);
    GD_Lower(*z.Stav);
}

static void KR7_ServePovel(TPGD GD, const TKR7_RecordRow &p, TKR7_CommandWork &w)
{
    const TKR7_RecordFields z = p.Fields(GD->KR7.ED);
    uint32_t generation = 0;
    if (!KR7_TakePovel(GD, z, w, generation))
        return;
    const char *name = KR7_CommandName(p.Kind);
    KR7_Log(LOG_DETAIL, "Thread A - %s", name);
    try {
        const TKR7_PovelResult result = KR7_Povel(GD, p.Kind, w);
        if (result != KR7_POVEL_OK)
            KR7_Log(LOG_WARNING, "Thread A - %s - chyba %u - %s", name, result, w.StatusText.c_str());
        else
            KR7_Log(LOG_DETAIL, "Thread A - %s - OK", name);
        KR7_FinishPovel(GD, p, z, generation, result, w);
    } catch (...) {
        // The query may have gone out: the command ends as failed, never
        // to be sent again, and the pass fails.
        KR7_FinishPovel(GD, p, z, generation, KR7_POVEL_FAILED, w);
        throw;
    }
}

// Every 1 ms, each raised record in the fixed order.
static void KR7_ThreadAPass(TKR7_ThreadA &t)
{
    GD_Pause();
    for (const TKR7_RecordRow &p : KR7_RECORDS) {
        if (t.Terminated())
            return;
        KR7_ServePovel(t.GD, p, t.Work);
    }
}

void TKR7_ThreadA::Execute() { GD_ThreadRun(*this, KR7_ThreadAPass); }

void KR7_AbandonPovel(TPGD GD, TGD_Word &Stav, TGD_Word &Generation)
{
    TGD_Guard lock(GD->KR7.ID.PovelLock);
    GD_Store(Generation, GD_Load(Generation) + 1);  // one step under the lock
    GD_Lower(Stav);
}
