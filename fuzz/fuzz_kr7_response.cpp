// Response verification on any bytes: the first input byte is the query's
// packet ID, the rest the response, held in a buffer of exactly its size so
// that any read outside it is caught.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kr7/KR7_Exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > GD_KZA_SIZE)
        return 0;
    const uint8_t id = data[0];
    const std::vector<uint8_t> response(data + 1, data + size);
    std::string text;
    const uint32_t result = KR7_VerifyOdpoved(response.data(), static_cast<uint32_t>(response.size()), id, text);
    const bool known = result == KR7_OK || (result >= KR7_E_FRAME && result <= KR7_E_INTERPRETATION);
    if (!known || text.empty() || (result == KR7_OK) != (text == KR7_TEXT_OK))
        std::abort();
    return 0;
}
