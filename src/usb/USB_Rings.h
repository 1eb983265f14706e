// The six link rings: generic operations, the two packet movers of link
// thread B, and the accessors through which the protocol layer reaches them.
// No locks: every hand-over goes through the ring counters or the one-shot
// flags VyslatAO and DataKZBO.
#ifndef KORVA_USB_RINGS_H
#define KORVA_USB_RINGS_H

#include <cstdint>

#include "state/M_GlobalData.h"

// The data part of a stream packet; the rest of GD_PACKET_SIZE is its trailer.
enum : uint32_t { USB_PACKET_DATA = 1024 };

// Generic operations.  A short count is the only sign of a full or empty ring.
void USB_ClearKZA(TUSB_KZA &ring);
void USB_ClearKZB(TUSB_KZB &ring);
void USB_ReadKZA(TUSB_KZA &ring, uint8_t *dst, uint32_t N, uint32_t &count);
void USB_WriteKZA(TUSB_KZA &ring, const uint8_t *src, uint32_t N, uint32_t &count);
void USB_ReadKZB(TUSB_KZB &ring, uint8_t *dst, uint32_t N, uint32_t &count);
void USB_WriteKZB(TUSB_KZB &ring, const uint8_t *src, uint32_t N, uint32_t &count);

// Packet movers, link thread B only.
// Whole received packets from ID.KZBI into an empty ED.KZBI.
void USB_Presun_KZBI_ID_ED(TPGD GD, uint32_t &moved);
// Everything in ED.KZBO into an empty ID.KZBO, with capture and a log line.
void USB_Presun_KZBO_ED_ID(TPGD GD);

// Accessors for the protocol layer and the exported API.
uint32_t USB_GetKZAIPocet(TPGD GD);
void USB_ReadKZAI(TPGD GD, uint8_t *dst, uint32_t N, uint32_t &count);
// Empties ID.KZAI from the consumer's side; bytes arriving meanwhile stay.
void USB_ClearKZAI(TPGD GD);
// Whether the byte is among the bytes now waiting in ID.KZAI; consumes nothing.
bool USB_FindInKZAI(TPGD GD, uint8_t value);
void USB_WriteKZAO(TPGD GD, const uint8_t *src, uint32_t N, uint32_t &count);
// Announces a whole query in ID.KZAO to link thread A.
void USB_SetVyslatAO(TPGD GD);
void USB_ReadEDKZBI(TPGD GD, uint8_t *dst, uint32_t N, uint32_t &count);
void USB_WriteEDKZBO(TPGD GD, const uint8_t *src, uint32_t N, uint32_t &count);
// Empties ID.KZBO, then ED.KZBO; only once the output threads are idle.
uint32_t USB_ClearKZBO(TPGD GD);

#endif
