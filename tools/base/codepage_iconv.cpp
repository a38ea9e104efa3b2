// Code page 932 and UTF-8 through the C library's iconv (CP932, the same
// table as Windows'): the conversions of text.h on Linux.
#include "base/text.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace kmov {

namespace {

// Converts `text` through one iconv descriptor, 256 output bytes at a time; nullopt when the pair
// of encodings cannot be opened, or, unless `lenient`, at the first byte iconv cannot take.
std::optional<std::string> convert(const std::string &text, const char *to, const char *from,
                                   bool lenient) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::vector<char> input(text.begin(), text.end());
    char *in = input.data();
    size_t in_left = input.size();
    char buffer[256];
    while (in_left > 0) {
        char *o = buffer;
        size_t o_left = sizeof buffer;
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, static_cast<size_t>(o - buffer));
        // E2BIG only means the buffer filled, so the loop goes on with a fresh one; any other stop
        // is a byte that cannot be converted.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            if (!lenient) {
                iconv_close(cd);
                return std::nullopt;
            }
            // The failing byte becomes '?' and conversion resumes after it.
            out.push_back('?');
            in++;
            in_left--;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string cp932_to_utf8(const std::string &text) {
    // Text that cannot be converted at all comes back unchanged.
    return convert(text, "UTF-8", "CP932", true).value_or(text);
}

std::optional<std::string> utf8_to_cp932(const std::string &text) {
    return convert(text, "CP932", "UTF-8", false);
}

} // namespace kmov
