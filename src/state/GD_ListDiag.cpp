/*
 * Fills an application's string list with one line per field of the driver's shared record, for a
 * diagnostic view. GD_ListDiag clears the list, returns on a null record, and then writes a local
 * date-time line and five sections. Each section is a header line followed by rows, and an empty
 * line stands before each header. A Lister carries the list and the record, and every line goes
 * through its Add. Small formatters turn each loaded field into decimal, fixed-width hex or
 * True/False text. Of the lines it lists, only the device table is read under a lock, and it is
 * copied before its rows are written.
 */
#include "state/GD_ListDiag.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "state/GD_Thread.h"

namespace {

// Every method ends in Add, so all lines share one format and one callback.
struct Lister {
    VELTA3_StringList *List;
    TPGD GD;

    void Add(const std::string &name, const std::string &value) const
    {
        // With separator "=", the row ("Modul.Stav", "3") becomes "Modul.Stav=3". The pointer
        // passed to add is valid only during the call, since `line` ends with this function.
        const std::string line = name + List->separator + value;
        List->add(List->context, line.c_str());
    }
    void Row(const std::string &name, const std::string &value) const { Add(name, value); }
    // A header line is the section name followed by the separator, with no value.
    void Header(const char *name) const { Add(name, ""); }
    // An empty name and value give a line holding only the separator, which divides the sections.
    void Separator() const { Add("", ""); }
};

// Every pattern passed here takes an unsigned long long (%llu or %llX), so v is widened to match.
// The longest result, 0x plus 16 hex digits, fits the 32 characters.
std::string Fmt(const char *format, uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(v));
    return text;
}

std::string U(uint32_t v) { return Fmt("%llu", v); }
std::string D(int64_t v) { return std::to_string(v); }
// Only the low byte is shown: 0x1A3 gives "0xA3".
std::string X2(uint32_t v) { return Fmt("0x%02llX", v & 0xFFu); }
// Padded to eight hex digits: 255 gives "0x000000FF".
std::string X8(uint32_t v) { return Fmt("0x%08llX", v); }
std::string X16(uint64_t v) { return Fmt("0x%016llX", v); }
// Eight hex digits with no prefix: 0xBEEF gives "0000BEEF".
std::string H8(uint32_t v) { return Fmt("%08llX", v); }
std::string B(bool v) { return v ? "True" : "False"; }

// Passes the text through GD_GetText for this record before converting it to UTF-8.
std::string T(TPGD GD, const std::u16string &text) { return PL_UnicodeToUtf8(GD_GetText(GD, text)); }

// Lists exactly the first eight words, each as eight hex digits and a space, so the row ends in a
// space and the buffer must hold at least eight.
std::string W8(const uint32_t *words)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += Fmt("%08llX ", GD_Load(words[i]));
    return out;
}

// Each byte is padded to eight digits as a word would be: 0x5A gives "0000005A ".
std::string Y8(const uint8_t *bytes)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += Fmt("%08llX ", GD_Load(bytes[i]));
    return out;
}

// Twenty-seven bytes as two digits and a space each, whatever count the record holds beside them.
std::string Y27(const uint8_t *bytes)
{
    std::string out;
    for (int i = 0; i < 27; ++i)
        out += Fmt("%02llX ", GD_Load(bytes[i]));
    return out;
}

// Fits any ring type that has these four counters, and always lists them in this order.
template <typename Ring>
void RingRows(const Lister &l, const std::string &name, const Ring &ring)
{
    l.Row((name + ".Zapis"), U(GD_Load(ring.Zapis)));
    l.Row((name + ".Cteni"), U(GD_Load(ring.Cteni)));
    l.Row((name + ".Pocet"), U(GD_Load(ring.Pocet)));
    l.Row((name + ".Volno"), U(GD_Load(ring.Volno)));
}

// StavRow and StatusRow take any command record with such a field, so each command's rows open
// with Stav and close with Status.
template <typename Povel>
void StavRow(const Lister &l, const std::string &name, const Povel &p)
{
    l.Row(name + ".Stav", U(GD_Load(p.Stav)));
}

template <typename Povel>
void StatusRow(const Lister &l, const std::string &name, const Povel &p)
{
    l.Row(name + ".Status", U(GD_Load(p.Status)));
}

// The four raw words are always listed. The derived fields follow only when `derived` is true,
// which the ORMI1 module passes and KR7 does not.
void ImpRows(const Lister &l, const std::string &name, const TKR7_PovelImplementace &p, bool derived)
{
    const TKR7_Implementace &i = p.Implementace;
    StavRow(l, name, p);
    l.Row((name + ".Implementace.ImpA"), X8(GD_Load(i.ImpA)));
    l.Row((name + ".Implementace.ImpB"), X8(GD_Load(i.ImpB)));
    l.Row((name + ".Implementace.ImpC"), X8(GD_Load(i.ImpC)));
    l.Row((name + ".Implementace.ImpD"), X8(GD_Load(i.ImpD)));
    if (derived) {
        l.Row((name + ".Implementace.VerzeKR7"), D(GD_Load(i.VerzeKR7)));
        l.Row((name + ".Implementace.PodporaPovelu"), X2(GD_Load(i.PodporaPovelu)));
        l.Row((name + ".Implementace.MaxDotaz"), D(GD_Load(i.MaxDotaz)));
        l.Row((name + ".Implementace.MaxOdpoved"), D(GD_Load(i.MaxOdpoved)));
        l.Row((name + ".Implementace.SirkaData"), D(GD_Load(i.SirkaData)));
        l.Row((name + ".Implementace.SirkaAdresa"), D(GD_Load(i.SirkaAdresa)));
    }
    StatusRow(l, name, p);
}

void InfoRows(const Lister &l, const std::string &name, const TKR7_PovelInfo &p)
{
    StavRow(l, name, p);
    l.Row((name + ".Typ"), T(l.GD, p.Typ));
    l.Row((name + ".VyrCislo"), T(l.GD, p.VyrCislo));
    // GD_INFO_TEXTS rows named Text[0], Text[1] and so on, between the serial number and Status.
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        l.Row((name + ".Text[" + std::to_string(i) + "]"), T(l.GD, p.Text[i]));
    StatusRow(l, name, p);
}

// Used for commands whose listed fields are only Stav and Status.
template <typename Povel>
void FlagRows(const Lister &l, const std::string &name, const Povel &p)
{
    StavRow(l, name, p);
    StatusRow(l, name, p);
}

void PovelXXRows(const Lister &l, const std::string &name, const TKR7_PovelXX &p)
{
    StavRow(l, name, p);
    l.Row((name + ".DotazPocet"), U(GD_Load(p.DotazPocet)));
    l.Row((name + ".Dotaz"), Y27(p.Dotaz));
    l.Row((name + ".OdpovedPocet"), U(GD_Load(p.OdpovedPocet)));
    l.Row((name + ".Odpoved"), Y27(p.Odpoved));
    StatusRow(l, name, p);
}

void ListORMI1(const Lister &l, const TORMI1_Data &o)
{
    const TORMI1_Modul &m = o.Modul;
    ImpRows(l, "Modul.Imp", m.Imp, true);
    InfoRows(l, "Modul.Info", m.Info);
    FlagRows(l, "Modul.StartFW", m.StartFW);
    FlagRows(l, "Modul.Reset", m.Reset);
    l.Row("Modul.GetStatus.Stav", U(GD_Load(m.GetStatus.Stav)));
    l.Row("Modul.GetStatus.Text[5]", T(l.GD, m.GetStatus.Text[5]));
    l.Row("Modul.GetStatus.Status", U(GD_Load(m.GetStatus.Status)));
    l.Row("Modul.Send.CommandID", U(GD_Load(m.Send.CommandID)));
    l.Row("Modul.Send.CommandBufLen", U(GD_Load(m.Send.CommandBufLen)));
    l.Row("Modul.Send.CommandBuf", W8(m.Send.CommandBuf));
    l.Row("Modul.Send.ResponseBufLen", U(GD_Load(m.Send.ResponseBufLen)));
    l.Row("Modul.Send.ResponseBuf", W8(m.Send.ResponseBuf));
    PovelXXRows(l, "Modul.Send.PovelXX", m.Send.PovelXX);
    l.Row("Modul.SendKR7.CommandID", U(GD_Load(m.SendKR7.CommandID)));
    l.Row("Modul.SendKR7.CommandBufLen", U(GD_Load(m.SendKR7.CommandBufLen)));
    l.Row("Modul.SendKR7.CommandBuf", Y8(m.SendKR7.CommandBuf));
    l.Row("Modul.SendKR7.ResponseBufLen", U(GD_Load(m.SendKR7.ResponseBufLen)));
    l.Row("Modul.SendKR7.ResponseBuf", Y8(m.SendKR7.ResponseBuf));
    PovelXXRows(l, "Modul.SendKR7.PovelRAW", m.SendKR7.PovelRAW);
    l.Row("Modul.ZaplneniM", U(GD_Load(m.ZaplneniM)));
    l.Row("Modul.ZaplneniG", U(GD_Load(m.ZaplneniG)));
    l.Row("Modul.MaxBufM", U(GD_Load(m.MaxBufM)));
    l.Row("Modul.MaxBufG", U(GD_Load(m.MaxBufG)));
    l.Row("Modul.Otevren", U(GD_Load(m.Otevren)));
    l.Row("Modul.OtevrenStatus", U(GD_Load(m.OtevrenStatus)));
    l.Row("Modul.Stav", U(GD_Load(m.Stav)));
    RingRows(l, "ED.DataBufAD", o.ED.DataBufAD);
    RingRows(l, "ED.DataBufDA", o.ED.DataBufDA);
    l.Row("ED.ModulBufAD.Pocet", U(GD_Load(o.ED.ModulBufAD.Pocet)));
    l.Row("ED.ModulBufAD.Volno", U(GD_Load(o.ED.ModulBufAD.Volno)));
    l.Row("ED.ModulBufDA.Pocet", U(GD_Load(o.ED.ModulBufDA.Pocet)));
    l.Row("ED.ModulBufDA.Volno", U(GD_Load(o.ED.ModulBufDA.Volno)));
    l.Row("ED.GlobalStatus", X8(GD_Load(o.ED.GlobalStatus)));
    l.Row("ID.ThreadA", X8(GD_ThreadRefValue(o.ID.ThreadA)));
    l.Row("ID.ThreadB", X8(GD_ThreadRefValue(o.ID.ThreadB)));
    l.Row("ID.ThreadC", X8(GD_ThreadRefValue(o.ID.ThreadC)));
    // The callback pointer goes through uintptr_t to 32 bits, so X8 shows only its low half on a
    // 64-bit build.
    l.Row("ID.DrvCallback",
          X8(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GD_Load(o.ID.DrvCallback)))));
    l.Row("ID.StartPrenosuAD", X8(GD_Load(o.ID.StartPrenosuAD)));
    l.Row("ID.StartPrenosuDA", X8(GD_Load(o.ID.StartPrenosuDA)));
}

// The caller loads the values and passes them in, so KR7 and USB, whose records differ, share
// these four rows.
void StatusRows(const Lister &l, int32_t statusInit, const std::u16string &statusInitText, int32_t status,
                const std::u16string &statusText)
{
    l.Row("ED.StatusInit", D(statusInit));
    l.Row("ED.StatusInitText", T(l.GD, statusInitText));
    l.Row("ED.Status", D(status));
    l.Row("ED.StatusText", T(l.GD, statusText));
}

// Uses the same command helpers as ORMI1, but lists the implementation without its derived fields.
void ListKR7(const Lister &l, const TKR7_Data &k)
{
    const TKR7_ED &ed = k.ED;
    ImpRows(l, "ED.PovelImp", ed.PovelImp, false);
    InfoRows(l, "ED.PovelInfo", ed.PovelInfo);
    FlagRows(l, "ED.PovelStartFW", ed.PovelStartFW);
    FlagRows(l, "ED.PovelReset", ed.PovelReset);
    StatusRows(l, GD_Load(ed.StatusInit), ed.StatusInitText, GD_Load(ed.Status), ed.StatusText);
    l.Row("ED.ChybaThread", X8(GD_Load(ed.ChybaThread)));
    l.Row("ED.ChybaPaketB", X8(GD_Load(ed.ChybaPaketB)));
    l.Row("ED.StatusPaketB", X8(GD_Load(ed.StatusPaketB)));
    l.Row("ID.PaketID_A", D(GD_Load(k.ID.PaketID_A)));
    l.Row("ID.PaketID_BI", D(GD_Load(k.ID.PaketID_BI)));
    l.Row("ID.PaketID_BO", D(GD_Load(k.ID.PaketID_BO)));
    RingRows(l, "ED.KZBI", ed.KZBI);
    RingRows(l, "ED.KZBO", ed.KZBO);
    l.Row("ID.ThreadA", X8(GD_ThreadRefValue(k.ID.ThreadA)));
    l.Row("ID.ThreadB", X8(GD_ThreadRefValue(k.ID.ThreadB)));
    l.Row("ID.StartPrenosuAD", X8(GD_Load(k.ID.StartPrenosuAD)));
    l.Row("ID.StartPrenosuDA", X8(GD_Load(k.ID.StartPrenosuDA)));
}

// Device strings are in the system code page; going through UTF-16 gives the UTF-8 that the other
// text rows use.
std::string AnsiText(const std::string &ansi) { return PL_UnicodeToUtf8(PL_AnsiToUnicode(ansi)); }

void DeviceRows(const Lister &l, uint32_t i, const TUSB_DeviceNode &n)
{
    const std::string p = "Devices.Tab[" + std::to_string(i) + "].";
    char vidPid[16];
    // Four hex digits each: VID 0x403 and PID 0x6001 give "0403 / 6001", which fits in 16
    // characters.
    std::snprintf(vidPid, sizeof vidPid, "%04X / %04X", n.VID, n.PID);
    l.Row((p + "VID / PID"), vidPid);
    l.Row((p + "Status"), U(n.Status));
    l.Row((p + "SerNo"), AnsiText(n.SerNo));
    l.Row((p + "TypeNo / TypeName"), AnsiText(n.TypeNo) + " / " + AnsiText(n.TypeName));
    l.Row((p + "Index A / B"), U(n.IndexA) + " / " + U(n.IndexB));
}

// Widened through uintptr_t so that X16 shows the whole handle.
uint64_t HandleValue(FT_HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// A rescan on another application thread replaces the table under its lock;
// the rows are listed from a copy, so the list's callbacks run unlocked.
void ListDevices(const Lister &l, TUSB_Data &u)
{
    TUSB_DevicesInSystem devices;
    {
        TGD_Guard lock(u.DevicesLock);
        devices = u.Devices;
    }
    // Pocet is listed as stored, but at most GD_DEVICES_MAX entries are read, so a larger count
    // cannot run past Tab.
    const uint32_t count = std::min<uint32_t>(devices.Pocet, GD_DEVICES_MAX);
    l.Row("Devices.Pocet", U(devices.Pocet));
    for (uint32_t i = 0; i < count; ++i)
        DeviceRows(l, i, devices.Tab[i]);
}

void ListUSB(const Lister &l, TUSB_Data &u)
{
    ListDevices(l, u);
    l.Row("Modul.Index", D(GD_Load(u.Modul.Index)));
    l.Row("Modul.HNDL_A", X16(HandleValue(GD_Load(u.Modul.HNDL_A))));
    l.Row("Modul.HNDL_B", X16(HandleValue(GD_Load(u.Modul.HNDL_B))));
    RingRows(l, "ED.KZBI", u.ED.KZBI);
    RingRows(l, "ED.KZBO", u.ED.KZBO);
    l.Row("ED.DataKZBO", B(GD_Load(u.ED.DataKZBO)));
    l.Row("ED.StartAI", B(GD_Load(u.ED.StartAI)));
    l.Row("ED.StartAO", B(GD_Load(u.ED.StartAO)));
    l.Row("ED.StartBI", B(GD_Load(u.ED.StartBI)));
    l.Row("ED.StartBO", B(GD_Load(u.ED.StartBO)));
    StatusRows(l, GD_Load(u.ED.StatusInit), u.ED.StatusInitText, GD_Load(u.ED.Status), u.ED.StatusText);
    l.Row("ED.ChybaThread", X8(GD_Load(u.ED.ChybaThread)));
    RingRows(l, "ID.KZAI", u.ID.KZAI);
    RingRows(l, "ID.KZAO", u.ID.KZAO);
    RingRows(l, "ID.KZBI", u.ID.KZBI);
    RingRows(l, "ID.KZBO", u.ID.KZBO);
    l.Row("ID.VyslatAO", B(GD_Load(u.ID.VyslatAO)));
    l.Row("ID.ThreadA", X8(GD_ThreadRefValue(u.ID.ThreadA)));
    l.Row("ID.ThreadB", X8(GD_ThreadRefValue(u.ID.ThreadB)));
}

void ListFTDI(const Lister &l, const TFTD_Data &f)
{
    l.Row("InitStatus", U(f.FT_InitStatus));
    // As with the callback pointer, only the low 32 bits of the library handle are shown.
    l.Row("LibHandle", X8(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f.FT_LibHandle))));
}

void ListGlobal(const Lister &l, const TGD_Data &g)
{
    // The two markers and the version are plain eight-digit hex without 0x; HNDL is shown in full
    // 64 bits.
    l.Row("Znacka 1", H8(g.Znacka1));
    l.Row("Znacka 2", H8(g.Znacka2));
    l.Row("Verze API", H8(g.VerzeAPI));
    l.Row("HNDL", X16(g.HNDL));
}

}  // namespace

void GD_ListDiag(TPGD GD, VELTA3_StringList *list)
{
    // The list is cleared before the null check, so a null record leaves an empty list rather than
    // stale lines.
    list->clear(list->context);
    if (!GD)
        return;
    const Lister l{list, GD};
    // The first line is the time of listing, as PL_LocalDateTimeText renders it, under a fixed
    // name.
    l.Add("Datum, čas", PL_LocalDateTimeText(PL_LocalTime()));
    l.Separator();
    l.Header("ORMI1");
    ListORMI1(l, GD->ORMI1);
    l.Separator();
    l.Header("KR7");
    ListKR7(l, GD->KR7);
    l.Separator();
    l.Header("USB");
    ListUSB(l, GD->USB);
    l.Separator();
    l.Header("FTDI");
    ListFTDI(l, GD->FTD);
    l.Separator();
    l.Header("Global");
    ListGlobal(l, GD->Global);
}
