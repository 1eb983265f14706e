// Device commands (command words encoded into generic micro-packets) and raw
// protocol commands: the two send exports post, device-service thread A
// forwards, the two read exports wait for the slot and take its result.
#include <algorithm>
#include <cstring>

#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "platform/platform_seams.h"

namespace {

enum : uint32_t {
    // A raw slot's buffers hold 1062 bytes; a command and its answer use the first 200.
    ORMI1_RAW_BYTES_USED = VELTA3_MAX_KR7_BYTES,
    ORMI1_MAX_RAW_PARAM = GD_KR7_COMMAND_BYTES,       // 1062: beyond it a raw command is refused at once
    ORMI1_MAX_READ_TIMEOUT = VELTA3_READ_TIMEOUT_MAX,  // ms
};

// Operations of a command word (bits 24-31), compared as a whole byte.
enum : uint8_t { ORMI1_OP_READ = 0x20, ORMI1_OP_WRITE = 0x40, ORMI1_OP_WAIT = 0x80 };
// Address nibbles travel in 0x10 to 0x1F, data nibbles in 0x00 to 0x0F.
enum : uint8_t { ORMI1_ADDRESS_NIBBLE = 0x10, ORMI1_NIBBLE = 0x0F };

// responseStatus of the read exports.
enum TORMI1_ResponseStatus : uint32_t {
    ORMI1_RESPONSE_DELIVERED = VELTA3_RESPONSE_DELIVERED,
    ORMI1_RESPONSE_PENDING = VELTA3_RESPONSE_PENDING,
    ORMI1_RESPONSE_TIMEOUT = VELTA3_RESPONSE_TIMEOUT,
    ORMI1_RESPONSE_FAILED = VELTA3_RESPONSE_FAILED,
};

uint8_t Operation(uint32_t word) { return static_cast<uint8_t>(word >> 24); }
uint8_t Low(uint8_t byte) { return byte & ORMI1_NIBBLE; }
uint8_t High(uint8_t byte) { return static_cast<uint8_t>(byte >> 4); }

// One word's micro-packet at out (room for 5 bytes); its length, 0 for an
// operation that cannot be encoded.  A wait adds its time to the budget.
uint32_t EncodeWord(uint32_t word, uint8_t *out, uint32_t &budget)
{
    const uint8_t op = Operation(word);
    const uint8_t a = static_cast<uint8_t>(word >> 8);
    const uint8_t d = static_cast<uint8_t>(word);
    switch (op) {
    case ORMI1_OP_WAIT:
        out[0] = static_cast<uint8_t>(ORMI1_OP_WAIT + Low(d));
        budget += Low(d) + 1u;
        return 1;
    case ORMI1_OP_READ:
    case ORMI1_OP_WRITE:
        out[0] = op;
        out[1] = static_cast<uint8_t>(ORMI1_ADDRESS_NIBBLE + Low(a));
        out[2] = static_cast<uint8_t>(ORMI1_ADDRESS_NIBBLE + High(a));
        if (op == ORMI1_OP_READ)
            return 3;
        out[3] = Low(d);
        out[4] = High(d);
        return 5;
    default:
        return 0;
    }
}

// Read words among the stored ones: each takes one answer byte.
uint32_t ReadWords(const TORMI1_PovelSend &send)
{
    const uint32_t count = GD_Load(send.CommandBufLen);
    uint32_t reads = 0;
    for (uint32_t i = 0; i < count; ++i)
        reads += Operation(GD_Load(send.CommandBuf[i])) == ORMI1_OP_READ ? 1 : 0;
    return reads;
}

// The slot's result as the read exports report it.
TORMI1_ResponseStatus ResponseStatus(uint32_t status)
{
    if (status == GD_STATUS_OK)
        return ORMI1_RESPONSE_DELIVERED;
    return status == GD_STATUS_TIMEOUT ? ORMI1_RESPONSE_TIMEOUT : ORMI1_RESPONSE_FAILED;
}

// What tells the two read exports apart: the command slot each reads, and
// how the response in it reaches the caller.
struct TORMI1_ResponseReader {
    const char *Name;
    TORMI1_CommandSlot (*Slot)(TPGD GD);
    // Under the slot's lock: copies the ended command's response to the
    // caller; its length.
    uint32_t (*Deliver)(TPGD GD, void *responseBuf);
};

// The send exports after their argument checks: the pending test, the
// encoder or limit checks, then the post with Stav raised last, all one
// step under the slot's lock, so that of two sends at once the second finds
// the first one pending.
template <typename Prepare>
uint32_t PostCommand(const char *name, const char *detail, const TORMI1_CommandSlot &slot, uint32_t commandID,
                     Prepare prepare)
{
    TGD_Guard lock(*slot.Lock);
    TKR7_PovelXX &povel = *slot.Povel;
    if (GD_Raised(povel.Stav)) {
        ORMI1_Warning(name, ORMI1_MSG_NOT_POSSIBLE_NOW);
        return VELTA3_NOT_POSSIBLE_NOW;
    }
    if (prepare() != VELTA3_OK) {
        ORMI1_Warning(name, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    ORMI1_Detail(name, detail);
    GD_Store(*slot.CommandID, commandID);
    GD_Store(povel.Status, GD_STATUS_NONE);
    GD_Raise(povel.Stav);
    return VELTA3_OK;
}

// Both read exports: wait at most timeout ms for the slot, then report it.
// A command that ends in the pass that reaches the time-out counts as ended.
uint32_t ReadResponse(const TORMI1_ResponseReader &reader, uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                      void *responseBuf, uint32_t *responseLen, uint32_t *responseStatus)
{
    const char *const name = reader.Name;
    ORMI1_Log(LOG_DETAIL, "%s (hndl=0x%08X, timeout=%u)", name, hndl, timeout);
    TPGD GD = ORMI1_Handle(hndl, name);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    if (timeout > ORMI1_MAX_READ_TIMEOUT || !commandID || !responseBuf || !responseLen || !responseStatus) {
        ORMI1_Warning(name, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    const TORMI1_CommandSlot slot = reader.Slot(GD);
    const TKR7_PovelXX &povel = *slot.Povel;
    const uint32_t resets = ORMI1_ResetCount(GD);
    *responseLen = 0;
    ORMI1_WaitWhileRaised({&povel.Stav}, timeout);
    PL_StallPoint(PL_STALL_EXPORT_WAITED);
    TORMI1_ResponseStatus status = ORMI1_RESPONSE_PENDING;
    uint32_t length = 0;
    {
        // The identifier with the result it belongs to: no send, copy back
        // or reset of the slot comes between them.
        TGD_Guard lock(*slot.Lock);
        *commandID = GD_Load(*slot.CommandID);
        if (!GD_Raised(povel.Stav)) {
            status = ResponseStatus(GD_Load(povel.Status));
            length = status == ORMI1_RESPONSE_DELIVERED ? reader.Deliver(GD, responseBuf) : 0;
        }
    }
    if (status == ORMI1_RESPONSE_PENDING) {
        ORMI1_Warning(name, "UDAJE JESTE NEDOSTUPNE");
        *responseStatus = ORMI1_RESPONSE_PENDING;
        return VELTA3_OK;
    }
    // A command that an Open on another thread reset was given up, not answered.
    if (ORMI1_Abandoned(GD, resets)) {
        status = ORMI1_RESPONSE_TIMEOUT;
        length = 0;
    }
    *responseStatus = status;
    *responseLen = length;
    ORMI1_Log(LOG_DETAIL, "%s (commandID=%u, responseLen=%u, responseStatus=%u)", name, *commandID, *responseLen,
              *responseStatus);
    return VELTA3_OK;
}

// Under the slot's lock: two reads of one slot build and copy it in turn.
uint32_t DeliverSend(TPGD GD, void *responseBuf)
{
    ORMI1_BuildSendResponse(GD);
    const TORMI1_PovelSend &send = GD->ORMI1.Modul.Send;
    const uint32_t n = std::min<uint32_t>(GD_Load(send.ResponseBufLen), GD_COMMAND_WORDS);
    GD_LoadAll(static_cast<uint32_t *>(responseBuf), send.ResponseBuf, n);
    return n;
}

uint32_t DeliverSendKR7(TPGD GD, void *responseBuf)
{
    const TORMI1_PovelSendKR7 &raw = GD->ORMI1.Modul.SendKR7;
    const uint32_t n = std::min<uint32_t>(GD_Load(raw.ResponseBufLen), GD_KR7_COMMAND_BYTES);
    GD_LoadAll(static_cast<uint8_t *>(responseBuf), raw.ResponseBuf, n);
    return n;
}

const TORMI1_ResponseReader CommandReader{.Name = "ReadCommandResponse", .Slot = ORMI1_SendSlot,
                                         .Deliver = DeliverSend};
const TORMI1_ResponseReader KR7CommandReader{.Name = "ReadKR7CommandResponse", .Slot = ORMI1_SendKR7Slot,
                                            .Deliver = DeliverSendKR7};

}  // namespace

// ---- Device commands ---------------------------------------------------------

uint32_t ORMI1_PrepareSend(TPGD GD, const uint32_t *words, uint32_t count)
{
    if (!GD || !words || count == 0 || count > GD_COMMAND_WORDS)
        return VELTA3_PARAMETER_ERROR;
    TORMI1_PovelSend &send = GD->ORMI1.Modul.Send;
    GD_StoreAll(send.CommandBuf, words, count);
    GD_FillAll(send.ResponseBuf, 0u, count);
    GD_Store(send.CommandBufLen, count);
    GD_Store(send.ResponseBufLen, 0u);

    TKR7_BufA payload;
    uint32_t length = 0;
    uint32_t budget = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = EncodeWord(words[i], payload + length, budget);
        if (n == 0)
            return VELTA3_PARAMETER_ERROR;
        length += n;
    }
    TKR7_PovelXX &xx = send.PovelXX;
    GD_StoreAll(xx.Dotaz, payload, length);
    GD_Store(xx.DotazPocet, length);
    GD_Store(xx.Timeout, budget);
    return VELTA3_OK;
}

uint32_t ORMI1_VerifySendResponse(TPGD GD, uint32_t status)
{
    const TKR7_PovelXX &xx = GD->ORMI1.Modul.Send.PovelXX;
    const uint32_t answered = GD_Load(xx.OdpovedPocet);
    if (status != GD_STATUS_OK || ReadWords(GD->ORMI1.Modul.Send) <= answered)
        return status;
    ORMI1_Log(LOG_WARNING, "Thread A - povel Send - CHYBNA ODPOVED");
    return GD_STATUS_FAILED;
}

// A read word past the answer's bytes (the stored words replaced by a
// refused list) takes none, never a byte of an earlier answer.
uint32_t ORMI1_BuildSendResponse(TPGD GD)
{
    if (!GD)
        return VELTA3_PARAMETER_ERROR;
    TORMI1_PovelSend &send = GD->ORMI1.Modul.Send;
    const uint32_t count = GD_Load(send.CommandBufLen);
    const uint32_t answered =
        std::min<uint32_t>(GD_Load(send.PovelXX.OdpovedPocet), sizeof send.PovelXX.Odpoved);
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = GD_Load(send.CommandBuf[i]);
        if (Operation(word) == ORMI1_OP_READ) {
            if (k < answered)
                word += GD_Load(send.PovelXX.Odpoved[k]);
            ++k;
        }
        GD_Store(send.ResponseBuf[i], word);
    }
    GD_Store(send.ResponseBufLen, count);
    return VELTA3_OK;
}

uint32_t ORMI1_SendCommand(uint32_t hndl, uint32_t commandID, const uint32_t *commandBuf, uint32_t commandLen)
{
    static const char NAME[] = "SendCommand";
    ORMI1_Log(LOG_DETAIL, "SendCommand (hndl=0x%08X, commandID=0x%08X, commandLen=%u)", hndl, commandID, commandLen);
    TPGD GD = ORMI1_Handle(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    if (!commandBuf || commandLen == 0 || commandLen > GD_COMMAND_WORDS) {
        ORMI1_Warning(NAME, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    TORMI1_PovelSend &send = GD->ORMI1.Modul.Send;
    return PostCommand(NAME, "povel XX", ORMI1_SendSlot(GD), commandID, [&] {
        const uint32_t prepared = ORMI1_PrepareSend(GD, commandBuf, commandLen);
        if (prepared == VELTA3_OK)
            GD_Store(send.PovelXX.OdpovedPocet, 0);
        return prepared;
    });
}

uint32_t ORMI1_ReadCommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID, uint32_t *responseBuf,
                                   uint32_t *responseLen, uint32_t *responseStatus)
{
    return ReadResponse(CommandReader, hndl, timeout, commandID, responseBuf, responseLen, responseStatus);
}

// ---- Raw protocol commands ---------------------------------------------------------

uint32_t ORMI1_PrepareSendKR7(TPGD GD, const uint8_t *bytes, uint32_t count, uint32_t responseLen, uint32_t timeout)
{
    if (!GD || !bytes || count == 0 || count > ORMI1_RAW_BYTES_USED || responseLen > ORMI1_RAW_BYTES_USED)
        return VELTA3_PARAMETER_ERROR;
    TORMI1_PovelSendKR7 &raw = GD->ORMI1.Modul.SendKR7;
    GD_StoreAll(raw.PovelRAW.Dotaz, bytes, count);
    GD_StoreAll(raw.CommandBuf, bytes, count);
    GD_FillAll(raw.ResponseBuf, uint8_t{0}, responseLen);
    GD_Store(raw.CommandBufLen, count);
    GD_Store(raw.PovelRAW.DotazPocet, count);
    GD_Store(raw.ResponseBufLen, responseLen);
    GD_Store(raw.PovelRAW.OdpovedPocet, responseLen);
    GD_Store(raw.PovelRAW.Timeout, timeout);
    return VELTA3_OK;
}

uint32_t ORMI1_CopySendKR7Response(TPGD GD)
{
    if (!GD)
        return VELTA3_PARAMETER_ERROR;
    TORMI1_PovelSendKR7 &raw = GD->ORMI1.Modul.SendKR7;
    // The protocol layer never leaves more than its buffer holds; the bound
    // only keeps a wrong count from reading past it.
    const uint32_t n =
        std::min<uint32_t>(GD_Load(raw.PovelRAW.OdpovedPocet), sizeof raw.PovelRAW.Odpoved);
    GD_StoreAll(raw.ResponseBuf, raw.PovelRAW.Odpoved, n);
    GD_Store(raw.ResponseBufLen, n);
    return VELTA3_OK;
}

uint32_t ORMI1_SendKR7Command(uint32_t hndl, uint32_t commandID, const uint8_t *commandBuf, uint32_t commandLen,
                              uint32_t responseLen, uint32_t timeout)
{
    static const char NAME[] = "SendKR7Command";
    ORMI1_Log(LOG_DETAIL, "SendKR7Command (hndl=0x%08X, commandID=0x%08X, commandLen=%u, responseLen=%u, timeout=%u)",
              hndl, commandID, commandLen, responseLen, timeout);
    TPGD GD = ORMI1_Handle(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    if (!commandBuf || commandLen == 0 || commandLen > ORMI1_MAX_RAW_PARAM || responseLen > ORMI1_MAX_RAW_PARAM) {
        ORMI1_Warning(NAME, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    return PostCommand(NAME, "povel", ORMI1_SendKR7Slot(GD), commandID,
                       [&] { return ORMI1_PrepareSendKR7(GD, commandBuf, commandLen, responseLen, timeout); });
}

uint32_t ORMI1_ReadKR7CommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID, uint8_t *responseBuf,
                                      uint32_t *responseLen, uint32_t *responseStatus)
{
    return ReadResponse(KR7CommandReader, hndl, timeout, commandID, responseBuf, responseLen, responseStatus);
}
