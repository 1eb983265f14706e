// Number conversions of texts, the same on every system.
#include <charconv>

#include "platform/platform.h"

bool PL_TextToInt32(std::string_view text, int32_t &value)
{
    // from_chars takes a minus sign but no plus sign.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    int32_t parsed = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (error != std::errc{} || stop != end)
        return false;
    value = parsed;
    return true;
}
