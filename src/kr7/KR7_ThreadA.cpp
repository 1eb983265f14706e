#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "kr7/KR7_Thread.h"
#include "log/M_Log.h"

static const TGD_ThreadInfo KR7_THREAD_A{LOG_KR7, LOG_TAG_KR7, 'A'};

TKR7_ThreadA::TKR7_ThreadA() : TGD_Thread(KR7_THREAD_A) {}

// The fields every command record has, whatever its type.
struct TKR7_Zaznam {
    TGD_Word *Stav;
    TGD_Word *Poradi;
    TGD_Word *Status;
    TKR7_PovelXX *Vstupy;  // the record of a carrier, else null
};

template <typename Povel>
static TKR7_Zaznam KR7_ZaznamOf(Povel &povel, TKR7_PovelXX *vstupy)
{
    return TKR7_Zaznam{&povel.Stav, &povel.Poradi, &povel.Status, vstupy};
}

struct TKR7_ZaznamPopis {
    TKR7_PovelDruh Druh;
    TKR7_Zaznam (*Zaznam)(TKR7_ED &ed);
    void (*Uloz)(TPGD GD, const TKR7_Zaznam &z, const TKR7_Prace &w);  // results of a success
};

static void KR7_StoreImplementace(TPGD GD, const TKR7_Zaznam &, const TKR7_Prace &w)
{
    GD_StoreImplementace(GD->KR7.ED.PovelImp.Implementace, w.Implementace);
}

enum : uint32_t { KR7_INFO_LINE = GD_INFO_LINE };

static void KR7_StoreInfo(TPGD GD, const TKR7_Zaznam &, const TKR7_Prace &w)
{
    TKR7_PovelInfo &info = GD->KR7.ED.PovelInfo;
    GD_SetText(GD, info.Typ, w.Text.substr(0, KR7_INFO_LINE));
    GD_SetText(GD, info.VyrCislo, w.Text.substr(KR7_INFO_LINE, KR7_INFO_LINE));
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        GD_SetText(GD, info.Text[i], w.Text.substr((2 + i) * KR7_INFO_LINE, KR7_INFO_LINE));
}

static void KR7_StoreNothing(TPGD, const TKR7_Zaznam &, const TKR7_Prace &) {}

static void KR7_StoreOdpoved(TPGD, const TKR7_Zaznam &z, const TKR7_Prace &w)
{
    std::memcpy(z.Vstupy->Odpoved, w.Odpoved, w.OdpovedPocet);
    z.Vstupy->OdpovedPocet.store(w.OdpovedPocet, std::memory_order_relaxed);
}

// In the order the thread serves them.
static const TKR7_ZaznamPopis KR7_ZAZNAMY[KR7_POVEL_POCET] = {
    {KR7_POVEL_IMPLEMENTACE, [](TKR7_ED &ed) { return KR7_ZaznamOf(ed.PovelImp, nullptr); }, KR7_StoreImplementace},
    {KR7_POVEL_INFO, [](TKR7_ED &ed) { return KR7_ZaznamOf(ed.PovelInfo, nullptr); }, KR7_StoreInfo},
    {KR7_POVEL_STARTFW, [](TKR7_ED &ed) { return KR7_ZaznamOf(ed.PovelStartFW, nullptr); }, KR7_StoreNothing},
    {KR7_POVEL_RESET, [](TKR7_ED &ed) { return KR7_ZaznamOf(ed.PovelReset, nullptr); }, KR7_StoreNothing},
    {KR7_POVEL_XX, [](TKR7_ED &ed) { return KR7_ZaznamOf(ed.PovelXX, &ed.PovelXX); }, KR7_StoreOdpoved},
    {KR7_POVEL_RAW, [](TKR7_ED &ed) { return KR7_ZaznamOf(ed.PovelRAW, &ed.PovelRAW); }, KR7_StoreOdpoved},
};

// The records hold 32-bit counts that never exceed their 1000-byte buffers;
// a larger one still reads nothing beyond them and fails as too long.
static uint16_t KR7_Count16(uint32_t count)
{
    return static_cast<uint16_t>(std::min<uint32_t>(count, std::numeric_limits<uint16_t>::max()));
}

static void KR7_TakeInputs(const TKR7_PovelXX &rec, TKR7_Prace &w)
{
    const uint32_t n = rec.DotazPocet.load(std::memory_order_relaxed);
    std::memcpy(w.Dotaz, rec.Dotaz, std::min<size_t>(n, sizeof w.Dotaz));
    w.DotazPocet = KR7_Count16(n);
    w.OdpovedPocet = KR7_Count16(rec.OdpovedPocet.load(std::memory_order_relaxed));
    w.Timeout = rec.Timeout.load(std::memory_order_relaxed);
}

// A raised record is taken with its request number and inputs together.
static bool KR7_TakePovel(TPGD GD, const TKR7_Zaznam &z, TKR7_Prace &w, uint32_t &poradi)
{
    if (!GD_Raised(*z.Stav))
        return false;
    std::lock_guard<std::mutex> lock(GD->KR7.ID.PovelLock);
    if (!GD_Raised(*z.Stav))
        return false;
    poradi = z.Poradi->load(std::memory_order_relaxed);
    if (z.Vstupy)
        KR7_TakeInputs(*z.Vstupy, w);
    return true;
}

// Results land only in the request that was taken, never in a later one.
static void KR7_FinishPovel(TPGD GD, const TKR7_ZaznamPopis &p, const TKR7_Zaznam &z, uint32_t poradi,
                            uint32_t result, const TKR7_Prace &w)
{
    std::lock_guard<std::mutex> lock(GD->KR7.ID.PovelLock);
    if (z.Stav->load(std::memory_order_relaxed) != 1 || z.Poradi->load(std::memory_order_relaxed) != poradi)
        return;
    if (result == KR7_POVEL_OK)
        p.Uloz(GD, z, w);
    z.Status->store(result == KR7_POVEL_OK ? 0 : 1, std::memory_order_relaxed);
    GD_Lower(*z.Stav);
}

static void KR7_ServePovel(TPGD GD, const TKR7_ZaznamPopis &p, TKR7_Prace &w)
{
    const TKR7_Zaznam z = p.Zaznam(GD->KR7.ED);
    uint32_t poradi = 0;
    if (!KR7_TakePovel(GD, z, w, poradi))
        return;
    const char *name = KR7_PovelJmeno(p.Druh);
    Log_Printf(LOG_KR7 | LOG_DETAIL, LOG_TAG_KR7, "Thread A - %s", name);
    const uint32_t result = KR7_Povel(GD, p.Druh, w);
    if (result != KR7_POVEL_OK)
        Log_Printf(LOG_KR7 | LOG_WARNING, LOG_TAG_KR7, "Thread A - %s - chyba %u - %s", name, result,
                   w.StatusText.c_str());
    else
        Log_Printf(LOG_KR7 | LOG_DETAIL, LOG_TAG_KR7, "Thread A - %s - OK", name);
    KR7_FinishPovel(GD, p, z, poradi, result, w);
}

// Every 1 ms, each raised record in the fixed order.
static void KR7_ThreadAPass(TKR7_ThreadA &t)
{
    PL_Sleep(1);
    for (const TKR7_ZaznamPopis &p : KR7_ZAZNAMY) {
        if (t.Terminated())
            return;
        KR7_ServePovel(t.GD, p, t.Prace);
    }
}

void TKR7_ThreadA::Execute() { GD_ThreadRun(*this, KR7_ThreadAPass); }

void KR7_AbandonPovel(TPGD GD, TGD_Word &Stav, TGD_Word &Poradi)
{
    std::lock_guard<std::mutex> lock(GD->KR7.ID.PovelLock);
    Poradi.fetch_add(1, std::memory_order_relaxed);
    GD_Lower(Stav);
}
