// Channel-B stream packets and the protocol's two stream rings, which
// protocol thread B (KR7_ThreadB.cpp) moves them between.
//
// Packet: 1024 data bytes and a 16-byte trailer, little-endian: status word
// (4), check sum of the data (1), packet ID (1), status/length word W (2),
// ZaplneniM (4), ZaplneniG (4).
#ifndef KORVA_KR7_STREAM_H
#define KORVA_KR7_STREAM_H

#include <cstdint>

#include "state/M_GlobalData.h"
#include "usb/USB_Rings.h"

// Error flags of a decoded input packet.
enum : uint32_t {
    KR7_PACKET_E_STATUS = 1,    // status word not 0
    KR7_PACKET_E_SUM = 2,       // check sum mismatch
    KR7_PACKET_E_ID = 4,        // unexpected packet ID
    KR7_PACKET_E_COUNT = 8,     // valid count above 1024
};

// Bits of the protocol's ChybaThread.
enum : uint32_t {
    KR7_ERROR_BAD_PACKET = 1,       // a bad input packet (the first one latched in ChybaPaketB)
    KR7_ERROR_INPUT_RING_FULL = 2,  // input payload did not fit into KR7.ED.KZBI
    KR7_ERROR_MODULE_AD = 4,        // the module reports an error (W bit 13)
    KR7_ERROR_MODULE_DA = 8,
};

// Bits of W.
enum : uint32_t {
    KR7_W_COUNT = 0x07FF,      // valid count, when KR7_W_HAS_COUNT is set
    KR7_W_MODULE_ERROR = 0x2000,
    KR7_W_HAS_COUNT = 0x8000,
};

struct TKR7_PaketB {
    uint8_t Data[USB_PACKET_DATA];
    uint32_t StatusWord;
    uint8_t ReceivedSum;
    uint8_t ID;
    uint16_t W;
    uint32_t Pocet;            // valid data bytes, 0 to 1024
    uint32_t ZaplneniM;
    uint32_t ZaplneniG;
    uint8_t ComputedSum;
    uint32_t Errors;           // KR7_PACKET_E_ flags
};

// The packet ID in an input packet's trailer.
uint8_t KR7_PaketID(const uint8_t *packet);
// Decodes and checks one input packet of GD_PACKET_SIZE bytes, reading nothing
// else (GD neither, which may be null); the pause a bad packet costs is the
// batch's, made by protocol thread B.
void KR7_DecodePaketBI(TPGD GD, const uint8_t *packet, uint8_t expectedID, TKR7_PaketB &P);
// Builds one output packet of count (at most 1024) payload bytes from a
// 1024-byte block; advances PaketID_BO.
void KR7_BuildPaketBO(TPGD GD, const uint8_t *block, uint32_t count, uint8_t *packet);

void KR7_ReadKZB(TPGD GD, TKR7_KZB &ring, uint8_t *dst, uint32_t N, uint32_t &count);
void KR7_WriteKZB(TPGD GD, TKR7_KZB &ring, const uint8_t *block, uint32_t N, uint32_t &count);
// Empties KR7.ED.KZBO; only while nothing serves the output direction.
void KR7_ClearKZBO(TPGD GD);
uint32_t KR7_GetKZBOVolno(TPGD GD);
void KR7_SetStartPrenosu(TPGD GD, uint32_t AD, uint32_t DA);

#endif
