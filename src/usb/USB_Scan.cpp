/*
 * Builds the table of attached modules from the D2XX device list, where each bridge channel is a
 * separate entry. Entries with an accepted VID/PID and a well-formed serial are merged by VID, PID
 * and 8-digit serial into one node that holds both channel indexes. A rescan fills a local table,
 * and that table replaces the shared one under DevicesLock only when the scan succeeds. Readers
 * copy nodes under the same lock. A failed D2XX call or a thrown exception aborts the scan with
 * USB_SCAN_FAILED.
 */
#include "usb/USB_Scan.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "ftd2xx/D_FTD2XXd.h"
#include "platform/platform.h"

namespace {

struct TUSB_VIDPID {
    uint16_t VID;
    uint16_t PID;
};

// The bridges of ORMI modules, searched in order.
const TUSB_VIDPID AcceptedIds[] = {{FTD_MODULE_VID, FTD_MODULE_PID}};

// A channel's serial number: the module's 8 digits, whose first 3 are its
// type number, and the channel letter.
enum : size_t {
    // Example: the serial "30012345A" has 9 characters; its SerNo is "30012345", its type number
    // "300", and 'A' selects IndexA.
    USB_SERNO_CHARS = 8,
    USB_TYPENO_CHARS = 3,
    USB_SERIAL_CHARS = USB_SERNO_CHARS + 1,
};
// Inclusive bounds for the type number taken from the first three characters of a serial.
enum : int32_t { USB_TYPENO_MIN = 300, USB_TYPENO_MAX = 399 };
enum : char { USB_LETTER_A = 'A', USB_LETTER_B = 'B' };

const char TypeNameModule[] = "ORMI-modularni";
const char TypeNameUnknown[] = "???";

// One entry of the D2XX device list, as far as the scan reads it.
struct TUSB_ListEntry {
    uint32_t Flags;
    uint16_t VID;
    uint16_t PID;
    std::string Serial;
};

// Returns the D2XX status, and entry changes only on FT_OK. The ID word carries the VID in its
// upper 16 bits and the PID in the lower 16, so 0x12345678 gives VID 0x1234 and PID 0x5678.
uint32_t ReadListEntry(TPGD GD, uint32_t index, TUSB_ListEntry &entry)
{
    uint32_t flags = 0, type = 0, id = 0, locId = 0;
    char serial[FT_SERIAL_BUF] = {};
    char description[FT_DESCRIPTION_BUF] = {};
    FT_HANDLE handle = nullptr;
    const uint32_t status =
        FTD_GetDeviceInfoDetail(GD, index, &flags, &type, &id, &locId, serial, description, &handle);
    if (status != FT_OK)
        return status;
    entry.Flags = flags;
    entry.VID = static_cast<uint16_t>(id >> 16);
    entry.PID = static_cast<uint16_t>(id & 0xFFFFu);
    // Up to the first NUL; all 16 bytes when the library wrote none.
    entry.Serial.assign(serial, strnlen(serial, sizeof serial));
    return FT_OK;
}

// The number of entries in a fresh device list.
uint32_t CreateList(TPGD GD, uint32_t &entries)
{
    entries = 0;
    return FTD_CreateDeviceInfoList(GD, &entries);
}

uint32_t ScanList(TPGD GD, TUSB_DevicesInSystem &devices)
{
    uint32_t entries = 0;
    // The first failing D2XX call ends the scan; USB_ScanDevices then empties the partly filled
    // table.
    if (CreateList(GD, entries) != FT_OK)
        return USB_SCAN_FAILED;
    TUSB_ListEntry entry{};
    for (uint32_t index = 0; index < entries; ++index) {
        if (ReadListEntry(GD, index, entry) != FT_OK)
            return USB_SCAN_FAILED;
        // Entries that fail the check, such as other bridges or unrelated serials, are skipped
        // rather than treated as errors.
        if (USB_CheckChannel(entry.VID, entry.PID, entry.Serial))
            USB_AddChannel(devices, index, entry.Flags, entry.VID, entry.PID, entry.Serial);
    }
    return 0;
}

uint32_t ReadSerials(TPGD GD, uint32_t indexA, uint32_t indexB, std::string &serNoA, std::string &serNoB)
{
    uint32_t entries = 0;
    // An empty list fails before any entry is read.
    if (CreateList(GD, entries) != FT_OK || entries == 0)
        return USB_SCAN_FAILED;
    TUSB_ListEntry entry{};
    if (ReadListEntry(GD, indexA, entry) != FT_OK)
        return USB_SCAN_FAILED;
    // Here the serial keeps its channel letter, and no acceptance check is applied.
    serNoA = entry.Serial;
    if (ReadListEntry(GD, indexB, entry) != FT_OK)
        return USB_SCAN_FAILED;
    serNoB = entry.Serial;
    return 0;
}

TUSB_DeviceNode *FindNode(TUSB_DevicesInSystem &devices, uint16_t vid, uint16_t pid, const std::string &serNo)
{
    // All three fields must match, so the A and B channels of one module meet in one node.
    for (uint32_t i = 0; i < devices.Pocet; ++i) {
        TUSB_DeviceNode &node = devices.Tab[i];
        if (node.VID == vid && node.PID == pid && node.SerNo == serNo)
            return &node;
    }
    return nullptr;
}

uint32_t &ChannelIndex(TUSB_DeviceNode &node, char letter)
{
    // Any letter other than 'A' selects IndexB; callers pass only letters that USB_CheckChannel
    // accepted.
    return letter == USB_LETTER_A ? node.IndexA : node.IndexB;
}

}  // namespace

bool USB_CheckVIDPID(uint16_t vid, uint16_t pid)
{
    for (const TUSB_VIDPID &ids : AcceptedIds)
        if (ids.VID == vid && ids.PID == pid)
            return true;
    return false;
}

bool USB_CheckTypeNo(const std::string &typeNo)
{
    int32_t number = 0;
    // Example: "350" passes, "299" and "400" fail the range, and text that cannot be parsed fails
    // outright.
    return PL_TextToInt32(typeNo, number) && number >= USB_TYPENO_MIN && number <= USB_TYPENO_MAX;
}

void USB_GetTypeName(const std::string &typeNo, std::string &name)
{
    name = USB_CheckTypeNo(typeNo) ? TypeNameModule : TypeNameUnknown;
}

bool USB_CheckChannel(uint16_t vid, uint16_t pid, const std::string &serial)
{
    // The serial must have exactly 9 characters, its 8 leading digits must parse as a number, the
    // first three must be an accepted type number, and the last character must be a channel
    // letter.
    if (!USB_CheckVIDPID(vid, pid) || serial.size() != USB_SERIAL_CHARS)
        return false;
    int32_t number = 0;
    if (!PL_TextToInt32(std::string_view(serial).substr(0, USB_SERNO_CHARS), number))
        return false;
    if (!USB_CheckTypeNo(serial.substr(0, USB_TYPENO_CHARS)))
        return false;
    const char letter = serial[USB_SERNO_CHARS];
    return letter == USB_LETTER_A || letter == USB_LETTER_B;
}

void USB_ClearDevices(TUSB_DevicesInSystem &devices) { GD_ResetDevices(devices); }

// The entry's status is the D2XX flags word as it stands, so the public flag
// names carry the D2XX library's numbers.
static_assert(VELTA3_DEVICE_FLAG_OPENED == FT_FLAGS_OPENED && VELTA3_DEVICE_FLAG_HIGH_SPEED == FT_FLAGS_HISPEED);

void USB_AddChannel(TUSB_DevicesInSystem &devices, uint32_t index, uint32_t flags, uint16_t vid, uint16_t pid,
                    const std::string &serial)
{
    // The serial has passed USB_CheckChannel, so both substrings and the letter index are in
    // range.
    const std::string serNo = serial.substr(0, USB_SERNO_CHARS);
    const char letter = serial[USB_SERNO_CHARS];
    if (TUSB_DeviceNode *node = FindNode(devices, vid, pid, serNo)) {
        // The channel earlier in list order keeps its index.
        uint32_t &channel = ChannelIndex(*node, letter);
        // Status, VID, PID and the type fields stay those of the channel that opened the node.
        if (channel == GD_NONE)
            channel = index;
        return;
    }
    if (devices.Pocet >= GD_DEVICES_MAX)
        return;
    TUSB_DeviceNode &node = devices.Tab[devices.Pocet];
    ChannelIndex(node, letter) = index;
    node.Status = flags;
    node.VID = vid;
    node.PID = pid;
    node.SerNo = serNo;
    node.TypeNo = serial.substr(0, USB_TYPENO_CHARS);
    USB_GetTypeName(node.TypeNo, node.TypeName);
    devices.Pocet++;
}

uint32_t USB_ScanDevices(TPGD GD, TUSB_DevicesInSystem &devices)
{
    // Clearing first means no node from an earlier scan can pair with this scan's channels.
    USB_ClearDevices(devices);
    // Anything thrown by the D2XX wrappers or the string operations is handled like a failed call.
    try {
        const uint32_t result = ScanList(GD, devices);
        if (result == 0)
            return 0;
    } catch (...) {
    }
    // A second clear drops the nodes entered before the failure, so a failed scan leaves no
    // partial table.
    USB_ClearDevices(devices);
    return USB_SCAN_FAILED;
}

uint32_t USB_DevicesInSystem(TPGD GD, uint32_t &count)
{
    count = 0;
    // The scan runs outside the lock into this local table, so lookups are blocked only for the
    // swap.
    TUSB_DevicesInSystem fresh;
    if (USB_ScanDevices(GD, fresh) != 0)
        return USB_SCAN_FAILED;
    TUSB_Data &usb = GD->USB;
    {
        // A swap cannot fail halfway, so no lookup ever sees a partial table;
        // the old texts are released after the lock.
        TGD_Guard guard(usb.DevicesLock);
        std::swap(usb.Devices, fresh);
        count = usb.Devices.Pocet;
    }
    return 0;
}

uint32_t USB_CopyDeviceNode(TPGD GD, uint32_t index, TUSB_DeviceNode &node)
{
    TUSB_Data &usb = GD->USB;
    TGD_Guard guard(usb.DevicesLock);
    // An index beyond the table leaves node untouched; the returned count tells whether the copied
    // node is in use.
    if (index < GD_DEVICES_MAX)
        node = usb.Devices.Tab[index];
    return usb.Devices.Pocet;
}

uint32_t USB_GetDeviceInfo(TPGD GD, uint32_t index, uint32_t &VID, uint32_t &PID, std::string &SerNo,
                           std::string &TypeNo, std::string &TypeName, uint32_t &Status, uint32_t &IndexA,
                           uint32_t &IndexB)
{
    VID = PID = Status = IndexA = IndexB = 0;
    SerNo.clear();
    TypeNo.clear();
    TypeName.clear();
    TUSB_DeviceNode node{};
    // The count is read under the same lock as the copy, so the range test and the node come from
    // one table.
    if (index >= USB_CopyDeviceNode(GD, index, node))
        return USB_NO_SUCH_DEVICE;
    VID = node.VID;
    PID = node.PID;
    SerNo = node.SerNo;
    TypeNo = node.TypeNo;
    TypeName = node.TypeName;
    Status = node.Status;
    IndexA = node.IndexA;
    IndexB = node.IndexB;
    return 0;
}

uint32_t USB_GetSerNoAB(TPGD GD, uint32_t indexA, uint32_t indexB, std::string &serNoA, std::string &serNoB)
{
    try {
        // A thrown exception becomes USB_SCAN_FAILED, and the serial outputs may then hold only
        // part of the result.
        return ReadSerials(GD, indexA, indexB, serNoA, serNoB);
    } catch (...) {
        return USB_SCAN_FAILED;
    }
}

uint32_t USB_GetLibraryVersion(TPGD GD, uint32_t &version)
{
    uint32_t word = 0;
    if (FTD_GetLibraryVersion(GD, &word) != FT_OK)
        return USB_SCAN_FAILED;
    version = word;
    return 0;
}
