// What the device service's exports and threads share: the warning lines of
// the export frame, the handle check, and the one wait for request flags.
#ifndef KORVA_ORMI1_COMMON_H
#define KORVA_ORMI1_COMMON_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "log/M_Log.h"
#include "state/GD_Thread.h"
#include "state/M_GlobalData.h"

// The time-out of every device-service request, in ms.
enum : uint32_t { ORMI1_REQUEST_TIMEOUT = 1100 };

// Texts go to the caller as at most this many ANSI bytes and a NUL.
enum : size_t { ORMI1_TEXT_BYTES = VELTA3_TEXT_BUFFER - 1 };
// The text cut to ORMI1_TEXT_BYTES and its NUL; the bytes after the NUL stay
// as they were.
void ORMI1_CopyText(char *out, const std::string &ansi);

extern const char ORMI1_MSG_INVALID_HANDLE[];    // invalid handle
extern const char ORMI1_MSG_PARAMETER_ERROR[];   // null pointer or value out of range
extern const char ORMI1_MSG_NOT_POSSIBLE_NOW[];  // a request of the kind is still pending
extern const char ORMI1_MSG_LINK_FAILURE[];      // channel-B failure of the link

// A line of the device service's log category and tag at `level`.
LOG_HELPER(ORMI1_Log);
// "<name> - <message>" at Warning or Detail level.
void ORMI1_Warning(const char *name, const char *message);
void ORMI1_Detail(const char *name, const char *message);
// "<name> - EXCEPTION" at Error level: a failure no result code names (the
// system out of memory or threads).
void ORMI1_Exception(const char *name) noexcept;

// The record of a valid handle; null, with the export's warning, otherwise.
TPGD ORMI1_Handle(uint32_t hndl, const char *name);
// The same after the entry line "<name> (hndl=0x...)" of an export that
// shows no other input.
TPGD ORMI1_Enter(uint32_t hndl, const char *name);

// A waiting export takes the count of request resets before it raises or
// looks at its request, and asks after it has read the results whether an
// Open on another thread has reset (abandoned) the request meanwhile;
// thread A takes it as it forwards a request and asks before it stores the
// result.
uint32_t ORMI1_ResetCount(TPGD GD);
bool ORMI1_Abandoned(TPGD GD, uint32_t resetCount);

// A command slot as its users share it, and their one way to its lock: the
// slot's lock, its request record and the identifier of its command.
struct TORMI1_CommandSlot {
    TGD_Lock *Lock;
    TKR7_PovelXX *Povel;
    uint32_t *CommandID;
};
TORMI1_CommandSlot ORMI1_SendSlot(TPGD GD);
TORMI1_CommandSlot ORMI1_SendKR7Slot(TPGD GD);

enum TORMI1_Wait { ORMI1_WAIT_ENDED, ORMI1_WAIT_TIMEOUT, ORMI1_WAIT_LEFT };

// Polls every 1 ms while one of the flags is 1 and the time has not run out.
// The time-out is judged by the elapsed time last measured, so a flag that
// falls in the pass that reaches the limit still counts as a time-out; a
// caller that wants the flag to decide reads it afterwards.  A worker
// thread that waits passes itself: the wait is left at once when the
// thread is told to terminate or is held.
TORMI1_Wait ORMI1_WaitWhileRaised(std::initializer_list<const TGD_Word *> flags, uint32_t ms,
                                  const TGD_Thread *self = nullptr);

#endif
