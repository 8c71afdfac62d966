/*
 * Builds message text: printf-style formatting into a std::string, and errno descriptions with
 * trailing punctuation trimmed.
 */
#include "error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace imaging {

std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses a copy because vsnprintf consumes the list; a count of zero or an encoding
    // error leaves the result empty.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

std::string systemErrorText(int err)
{
    std::string text = std::strerror(err);
    while (!text.empty()
           && (text.back() == '.' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'
               || text.back() == '\n'))
        text.pop_back();
    return text;
}

} // namespace imaging
