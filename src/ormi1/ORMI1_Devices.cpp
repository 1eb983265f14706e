// The driver version, the device scan and the device-table queries.
#include <cstdio>
#include <cstring>
#include <string>

#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "platform/platform.h"
#include "usb/M_USB.h"

namespace {

// Shared by the scan exports and the device-table queries: logs the parameter warning under the
// export's name and hands back the result the export returns.
uint32_t ParameterError(const char *name)
{
    ORMI1_Warning(name, ORMI1_MSG_PARAMETER_ERROR);
    return VELTA3_PARAMETER_ERROR;
}

// ---- Driver version and device scan ------------------------------------------

// The two exports that ask the D2XX library for one number.
struct TORMI1_ScanExport {
    const char *Name;
    // Returns 0 on success and leaves its number in value; Scan maps any other return to a device
    // failure.
    uint32_t (*Query)(TPGD GD, uint32_t &value);
    // Scan passes the export's name, then the result, then the value, so each format takes its
    // three fields in that order.
    const char *ResultLine;  // name, result, value
};

const TORMI1_ScanExport DriverVersionExport{"DriverVersion", USB_GetLibraryVersion, "%s - ret=%u, version=0x%08X"};
const TORMI1_ScanExport DevicesInSystemExport{"DevicesInSystem", USB_DevicesInSystem, "%s - ret=%u, count=%u"};

// The checks both exports share: the record, or null and the result.
TPGD ScanRequest(const TORMI1_ScanExport &e, uint32_t hndl, const uint32_t *value, uint32_t &result)
{
    // The handle is checked before the pointer, so a bad handle with a null pointer reports the
    // invalid handle, not a parameter error.
    TPGD GD = ORMI1_Enter(hndl, e.Name);
    // Set before the handle check, so a null return for a bad handle already carries the
    // invalid-handle result.
    result = VELTA3_INVALID_HANDLE;
    if (!GD)
        return nullptr;
    if (!value) {
        result = ParameterError(e.Name);
        return nullptr;
    }
    return GD;
}

uint32_t Scan(const TORMI1_ScanExport &e, TPGD GD, uint32_t &value)
{
    // The value is logged as the query left it, even when the result is a device failure.
    const uint32_t result = e.Query(GD, value) == 0 ? VELTA3_OK : VELTA3_DEVICE_FAILURE;
    ORMI1_Log(LOG_DETAIL, e.ResultLine, e.Name, result, value);
    return result;
}

// ---- Device-table queries ------------------------------------------------------

// Items a query delivers.
enum : uint32_t {
    ITEM_VID = 1u << 0,
    ITEM_PID = 1u << 1,
    // The two status items write the same output and differ only in how the log shows it:
    // Device_Status logs hexadecimal, Device_Info and Device_InfoEx log decimal.
    ITEM_STATUS_HEX = 1u << 2,  // the status, logged in hexadecimal
    ITEM_STATUS = 1u << 3,      // the status, logged in decimal
    ITEM_SERNO = 1u << 4,
    ITEM_TYPENO = 1u << 5,
    ITEM_TYPENAME = 1u << 6,
    ITEM_INDEXA = 1u << 7,
    ITEM_INDEXB = 1u << 8,
    ITEMS_INFO = ITEM_VID | ITEM_PID | ITEM_STATUS | ITEM_SERNO | ITEM_TYPENO | ITEM_TYPENAME,
    ITEMS_INFOEX = ITEMS_INFO | ITEM_INDEXA | ITEM_INDEXB,
};

struct TORMI1_DeviceQuery {
    const char *Name;
    uint32_t Items;
};

const TORMI1_DeviceQuery QueryVID{"Device_VID", ITEM_VID};
const TORMI1_DeviceQuery QueryPID{"Device_PID", ITEM_PID};
const TORMI1_DeviceQuery QueryStatus{"Device_Status", ITEM_STATUS_HEX};
const TORMI1_DeviceQuery QuerySerNo{"Device_SerNo", ITEM_SERNO};
const TORMI1_DeviceQuery QueryTypeNo{"Device_TypeNo", ITEM_TYPENO};
const TORMI1_DeviceQuery QueryTypeName{"Device_TypeName", ITEM_TYPENAME};
const TORMI1_DeviceQuery QueryInfo{"Device_Info", ITEMS_INFO};
const TORMI1_DeviceQuery QueryInfoEx{"Device_InfoEx", ITEMS_INFOEX};

// The caller's outputs; null for the items a query does not deliver.
struct TORMI1_DeviceOut {
    uint32_t *Vid = nullptr;
    uint32_t *Pid = nullptr;
    uint32_t *SerNo = nullptr;
    uint32_t *TypeNo = nullptr;
    char *TypeName = nullptr;
    uint32_t *Status = nullptr;
    uint32_t *IndexA = nullptr;
    uint32_t *IndexB = nullptr;
};

// One piece of the result line, in line order; the text piece has no number.
struct TORMI1_DevicePiece {
    uint32_t Item;
    const char *Format;
    // Pointer to the output member that holds this piece's number; null only for the type-name
    // piece, whose value is a text buffer.
    uint32_t *TORMI1_DeviceOut::*Number;
};

// The order here is the order of the log line: an InfoEx line reads vid, pid, status, serNo,
// typeNo, typeName, indexA, indexB.
const TORMI1_DevicePiece Pieces[] = {
    {ITEM_VID, ", vid=0x%04X", &TORMI1_DeviceOut::Vid},
    {ITEM_PID, ", pid=0x%04X", &TORMI1_DeviceOut::Pid},
    {ITEM_STATUS_HEX, ", status=0x%08X", &TORMI1_DeviceOut::Status},
    {ITEM_STATUS, ", status=%u", &TORMI1_DeviceOut::Status},
    {ITEM_SERNO, ", serNo=\"%u\"", &TORMI1_DeviceOut::SerNo},
    {ITEM_TYPENO, ", typeNo=\"%u\"", &TORMI1_DeviceOut::TypeNo},
    {ITEM_TYPENAME, ", typeName=\"%s\"", nullptr},
    {ITEM_INDEXA, ", indexA=%u", &TORMI1_DeviceOut::IndexA},
    {ITEM_INDEXB, ", indexB=%u", &TORMI1_DeviceOut::IndexB},
};

bool PieceSet(const TORMI1_DevicePiece &p, const TORMI1_DeviceOut &out)
{
    return p.Number ? out.*p.Number != nullptr : out.TypeName != nullptr;
}

// Every item the query delivers needs a non-null output; items it does not deliver are not
// checked, so Device_VID needs only Vid.
bool OutputsSet(const TORMI1_DeviceQuery &q, const TORMI1_DeviceOut &out)
{
    for (const TORMI1_DevicePiece &p : Pieces)
        if ((q.Items & p.Item) != 0 && !PieceSet(p, out))
            return false;
    return true;
}

// The lookup's own variables for the items a query does not deliver, so
// that nothing of the caller's but its outputs is written.
struct TORMI1_DeviceSink {
    // Zero-initialised by DeviceQuery; the lookup writes the undelivered items here, and these
    // values are never logged or returned.
    uint32_t Vid, Pid, SerNo, TypeNo, Status, IndexA, IndexB;
    char TypeName[VELTA3_TEXT_BUFFER];
};

// Afterwards no pointer in out is null, which lets DeviceQuery dereference all eight when it calls
// the lookup.
void UseSinkWhereUnset(TORMI1_DeviceOut &out, TORMI1_DeviceSink &sink)
{
    const auto use = [](uint32_t *&output, uint32_t &own) {
        if (!output)
            output = &own;
    };
    use(out.Vid, sink.Vid);
    use(out.Pid, sink.Pid);
    use(out.SerNo, sink.SerNo);
    use(out.TypeNo, sink.TypeNo);
    use(out.Status, sink.Status);
    use(out.IndexA, sink.IndexA);
    use(out.IndexB, sink.IndexB);
    if (!out.TypeName)
        out.TypeName = sink.TypeName;
}

// The number a text spells, 0 for a text that is none.
uint32_t TextNumber(const std::string &text)
{
    int32_t number = 0;
    return PL_TextToInt32(text, number) ? static_cast<uint32_t>(number) : 0;
}

std::string AnsiBufferToUtf8(const char *buffer)
{
    // strnlen stops at the buffer size, so a type name with no terminator is not read past its
    // buffer.
    return PL_UnicodeToUtf8(PL_AnsiToUnicode(std::string_view(buffer, strnlen(buffer, VELTA3_TEXT_BUFFER))));
}

// Built from the caller's variables as they now stand.
void LogDeviceResult(const TORMI1_DeviceQuery &q, uint32_t result, const TORMI1_DeviceOut &out)
{
    const uint32_t level = LOG_ORMI1 | LOG_DETAIL;
    // Leaves early when the level is filtered out, so no conversion or formatting is done for a
    // line that would not be written.
    if (!Log_Passes(level))
        return;
    std::string line = std::string(q.Name) + " - ret=" + std::to_string(result);
    // snprintf cuts off a piece longer than this buffer instead of writing past it.
    char piece[VELTA3_TEXT_BUFFER * 4 + 32];
    for (const TORMI1_DevicePiece &p : Pieces) {
        if ((q.Items & p.Item) == 0)
            continue;
        if (p.Number)
            std::snprintf(piece, sizeof piece, p.Format, *(out.*p.Number));
        else
            std::snprintf(piece, sizeof piece, p.Format, AnsiBufferToUtf8(out.TypeName).c_str());
        line += piece;
    }
    Log_Write(level, LOG_TAG_ORMI1, line);
}

// The entry line is logged before the handle check, so a bad handle is logged too.
uint32_t DeviceQuery(const TORMI1_DeviceQuery &q, uint32_t hndl, uint32_t index, TORMI1_DeviceOut out)
{
    ORMI1_Log(LOG_DETAIL, "%s (hndl=0x%08X, index=%u)", q.Name, hndl, index);
    TPGD GD = ORMI1_Handle(hndl, q.Name);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    // Checked before anything is written, so a parameter error leaves all of the caller's
    // variables untouched.
    if (!OutputsSet(q, out))
        return ParameterError(q.Name);
    TORMI1_DeviceSink sink{};
    UseSinkWhereUnset(out, sink);
    std::string serNo, typeNo, typeName;
    // Vid, Pid, Status and the two indexes are written straight into the caller's variables or the
    // sink; a return of 0 means the entry exists.
    const bool found = USB_GetDeviceInfo(GD, index, *out.Vid, *out.Pid, serNo, typeNo, typeName, *out.Status,
                                         *out.IndexA, *out.IndexB) == 0;
    // A missing entry left the texts empty: both numbers 0 and an empty name.
    *out.SerNo = TextNumber(serNo);
    *out.TypeNo = TextNumber(typeNo);
    ORMI1_CopyText(out.TypeName, typeName);
    // A missing entry still writes every output and logs them; only the result differs.
    const uint32_t result = found ? VELTA3_OK : VELTA3_DEVICE_NOT_FOUND;
    LogDeviceResult(q, result, out);
    return result;
}

}  // namespace

uint32_t ORMI1_DriverVersion(uint32_t hndl, uint32_t *version)
{
    uint32_t result = 0;
    TPGD GD = ScanRequest(DriverVersionExport, hndl, version, result);
    // When ScanRequest returns null, result already holds the invalid handle or parameter error it
    // chose.
    return GD ? Scan(DriverVersionExport, GD, *version) : result;
}

uint32_t ORMI1_DevicesInSystem(uint32_t hndl, uint32_t *count)
{
    uint32_t result = 0;
    TPGD GD = ScanRequest(DevicesInSystemExport, hndl, count, result);
    if (!GD)
        return result;
    // The scan replaces the device table that an Open reads: one of the
    // lifecycle exports.
    TGD_Guard lifecycle(GD->ORMI1.ID.LifecycleLock);
    return Scan(DevicesInSystemExport, GD, *count);
}

uint32_t ORMI1_Device_VID(uint32_t hndl, uint32_t index, uint32_t *vid)
{
    // The designated initializer leaves the other seven pointers null, so UseSinkWhereUnset sends
    // them to the sink.
    return DeviceQuery(QueryVID, hndl, index, {.Vid = vid});
}

uint32_t ORMI1_Device_PID(uint32_t hndl, uint32_t index, uint32_t *pid)
{
    return DeviceQuery(QueryPID, hndl, index, {.Pid = pid});
}

uint32_t ORMI1_Device_Status(uint32_t hndl, uint32_t index, uint32_t *status)
{
    return DeviceQuery(QueryStatus, hndl, index, {.Status = status});
}

uint32_t ORMI1_Device_SerNo(uint32_t hndl, uint32_t index, uint32_t *serNo)
{
    return DeviceQuery(QuerySerNo, hndl, index, {.SerNo = serNo});
}

uint32_t ORMI1_Device_TypeNo(uint32_t hndl, uint32_t index, uint32_t *typeNo)
{
    return DeviceQuery(QueryTypeNo, hndl, index, {.TypeNo = typeNo});
}

uint32_t ORMI1_Device_TypeName(uint32_t hndl, uint32_t index, char *typeName)
{
    return DeviceQuery(QueryTypeName, hndl, index, {.TypeName = typeName});
}

uint32_t ORMI1_Device_Info(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid, uint32_t *serNo,
                           uint32_t *typeNo, char *typeName, uint32_t *status)
{
    // Positional, so the order must match TORMI1_DeviceOut's fields: Vid, Pid, SerNo, TypeNo,
    // TypeName, Status, IndexA, IndexB; here Status comes after TypeName, not in the parameter
    // order of the log line.
    return DeviceQuery(QueryInfo, hndl, index, {vid, pid, serNo, typeNo, typeName, status, nullptr, nullptr});
}

uint32_t ORMI1_Device_InfoEx(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid, uint32_t *serNo,
                             uint32_t *typeNo, char *typeName, uint32_t *status, uint32_t *indexA, uint32_t *indexB)
{
    return DeviceQuery(QueryInfoEx, hndl, index, {vid, pid, serNo, typeNo, typeName, status, indexA, indexB});
}
