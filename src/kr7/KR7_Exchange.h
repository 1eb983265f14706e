// Channel-A framing: query building with the packet counter, the framed write
// into the link's command output ring, response verification and the
// exchange engine that protocol thread A runs.
#ifndef KORVA_KR7_EXCHANGE_H
#define KORVA_KR7_EXCHANGE_H

#include <cstdint>
#include <string>

#include "state/M_GlobalData.h"

// Byte classes of channel A.
enum : uint8_t {
    KR7_NIBBLE_MASK = 0x0F,
    KR7_ID_BASE = 0x10,
    KR7_HEAD_ERROR = 0xF3,
    KR7_HEAD_CHECKSUM = 0xF7,
    KR7_QUERY_START = 0xF8,
    KR7_QUERY_END = 0xF9,
    KR7_RESPONSE_START = 0xFA,
    KR7_RESPONSE_END = 0xFB,
    KR7_FRAME = 0xFF,
};

enum : uint32_t {
    KR7_PAYLOAD_AT = 2,                // after the start byte and the packet ID
    KR7_TRAILER = 4,                   // F7, two sum nibbles, end
    KR7_PACKET_OVERHEAD = KR7_PAYLOAD_AT + KR7_TRAILER,
    KR7_MAX_DOTAZ = GD_KZA_SIZE - 2,   // a query with its two framing bytes fills KZAO at most
    KR7_MIN_ODPOVED = KR7_PACKET_OVERHEAD,
};

// Results of the exchange.
enum TKR7_Result : uint32_t {
    KR7_OK = 0,
    KR7_E_WRITE = 1,
    KR7_E_TIMEOUT = 2,
    KR7_E_READ = 3,
    KR7_E_FRAME = 4,
    KR7_E_ID = 5,
    KR7_E_ERROR_PACKET = 6,
    KR7_E_CHECKSUM = 7,
    KR7_E_INTERPRETATION = 8,
};

extern const char KR7_TEXT_OK[];

// Builds F8, ID, payload, F7, sum nibbles, F9 into Dotaz and advances the
// packet counter; the result is PocetD.  A payload that cannot be assembled
// in the buffer is not written, and the length returned makes
// KR7_WriteDotaz refuse it.
uint32_t KR7_BuildDotaz(TPGD GD, const uint8_t *payload, uint16_t n, TKR7_BufA &Dotaz);

// Puts FF, the query and FF into the link's command output ring in one write
// and asks for it to be sent: 0 "OK", or 1 when the whole frame does not fit.
TKR7_Result KR7_WriteDotaz(TPGD GD, const TKR7_BufA &Dotaz, uint32_t PocetD, std::string &StatusText);

// Checks a response of m bytes against the query's packet ID, reading only
// those m bytes: 0, or 4 to 8 with the failure text.
TKR7_Result KR7_VerifyOdpoved(const uint8_t *Odpoved, uint32_t m, uint8_t packetID, std::string &StatusText);

// Sends the query and waits for its response: 0 with the response in
// Odpoved and its length in PocetO, else 1 to 8 with PocetO 0.  The wait also
// ends when protocol thread A is asked to terminate (result 2).
TKR7_Result KR7_DotazOdpoved(TPGD GD, const TKR7_BufA &Dotaz, uint32_t PocetD, uint32_t Timeout,
                             TKR7_BufA &Odpoved, uint32_t &PocetO, std::string &StatusText);

#endif
