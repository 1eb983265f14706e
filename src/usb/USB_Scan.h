// The device scan: the D2XX device list (one entry per bridge channel) paired
// into the table of attached modules, and the two other D2XX queries the
// exported functions need.  Everything runs on the caller's thread and logs
// nothing.
#ifndef KORVA_USB_SCAN_H
#define KORVA_USB_SCAN_H

#include <cstdint>
#include <string>

#include "state/M_GlobalData.h"

// Results of the scan, the serial query and the version query.
enum : uint32_t { USB_SCAN_FAILED = 1 };
// Result of USB_GetDeviceInfo for an index outside the used nodes.
enum : uint32_t { USB_NO_SUCH_DEVICE = 2 };

bool USB_CheckVIDPID(uint16_t vid, uint16_t pid);
bool USB_CheckTypeNo(const std::string &typeNo);
void USB_GetTypeName(const std::string &typeNo, std::string &name);
bool USB_CheckChannel(uint16_t vid, uint16_t pid, const std::string &serial);

void USB_ClearDevices(TUSB_DevicesInSystem &devices);
// Enters one accepted channel: pairs it with the node of its serial number or
// opens a new node.  A module beyond the sixteenth is ignored, so the scan
// still serves the first sixteen.
void USB_AddChannel(TUSB_DevicesInSystem &devices, uint32_t index, uint32_t flags, uint16_t vid, uint16_t pid,
                    const std::string &serial);
// Builds the table from the D2XX list: 0, or USB_SCAN_FAILED.
uint32_t USB_ScanDevices(TPGD GD, TUSB_DevicesInSystem &devices);

// Rescans; only a successful scan replaces USB.Devices.  count is 0 first and
// the new Pocet on success.
uint32_t USB_DevicesInSystem(TPGD GD, uint32_t &count);
// Copies node `index`; every output is zero or empty first, and stays so
// with USB_NO_SUCH_DEVICE.
uint32_t USB_GetDeviceInfo(TPGD GD, uint32_t index, uint32_t &VID, uint32_t &PID, std::string &SerNo,
                           std::string &TypeNo, std::string &TypeName, uint32_t &Status, uint32_t &IndexA,
                           uint32_t &IndexB);
// Copies node `index` (when it is one of the table's sixteen) under the
// table's lock, for a caller that reads several of its fields; the count.
uint32_t USB_CopyDeviceNode(TPGD GD, uint32_t index, TUSB_DeviceNode &node);
// The full serial numbers (letter included) of two entries of a fresh D2XX list.
uint32_t USB_GetSerNoAB(TPGD GD, uint32_t indexA, uint32_t indexB, std::string &serNoA, std::string &serNoB);
// The D2XX library version; left unchanged on failure.
uint32_t USB_GetLibraryVersion(TPGD GD, uint32_t &version);

#endif
