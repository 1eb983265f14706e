// The six protocol commands on channel A: capabilities, identification,
// firmware start, reset, and the generic and raw carriers of payloads made
// elsewhere.  They run on protocol thread A only.
#ifndef KORVA_KR7_COMMANDS_H
#define KORVA_KR7_COMMANDS_H

#include <cstdint>
#include <string>

#include "state/M_GlobalData.h"

enum TKR7_CommandKind : uint32_t {
    KR7_POVEL_IMPLEMENTACE,
    KR7_POVEL_INFO,
    KR7_POVEL_STARTFW,
    KR7_POVEL_RESET,
    KR7_POVEL_XX,
    KR7_POVEL_RAW,
    KR7_COMMAND_KINDS
};

// Results of a command.
enum TKR7_PovelResult : uint32_t { KR7_POVEL_OK = 0, KR7_POVEL_FAILED = 1, KR7_POVEL_LENGTH = 2 };

enum : uint32_t { KR7_INFO_CHARS = 128 };

// One command's inputs and decoded results.  The results are written only
// on success; the fixed commands take no inputs.
struct TKR7_CommandWork {
    TKR7_BufA Dotaz;        // payload of the generic and raw commands
    uint16_t DotazPocet;
    uint16_t OdpovedPocet;  // in: expected payload bytes; out: bytes decoded
    uint32_t Timeout;       // ms, of the generic and raw commands
    TKR7_BufA Odpoved;
    TKR7_Implementace Implementace;
    std::u16string Text;    // identification, KR7_INFO_CHARS characters
    std::string StatusText;
};

// The command's name in log lines, e.g. "KR7_Povel_Info".
const char *KR7_CommandName(TKR7_CommandKind kind);

// Builds, exchanges, tests the length and decodes: KR7_POVEL_OK, _FAILED (the
// engine's text in StatusText) or _LENGTH (StatusText "OK").
TKR7_PovelResult KR7_Povel(TPGD GD, TKR7_CommandKind kind, TKR7_CommandWork &w);

TKR7_PovelResult KR7_Povel_Implementace(TPGD GD, TKR7_Implementace &Implementace, std::string &StatusText);
TKR7_PovelResult KR7_Povel_Info(TPGD GD, std::u16string &Text, std::string &StatusText);
TKR7_PovelResult KR7_Povel_StartFW(TPGD GD, std::string &StatusText);
TKR7_PovelResult KR7_Povel_Reset(TPGD GD, std::string &StatusText);
TKR7_PovelResult KR7_Povel_XX(TPGD GD, const TKR7_BufA &Dotaz, uint16_t DotazPocet, uint32_t Timeout,
                              TKR7_BufA &Odpoved, uint16_t &OdpovedPocet, std::string &StatusText);
TKR7_PovelResult KR7_Povel_RAW(TPGD GD, const TKR7_BufA &Dotaz, uint16_t DotazPocet, uint32_t Timeout,
                               TKR7_BufA &Odpoved, uint16_t &OdpovedPocet, std::string &StatusText);

#endif
