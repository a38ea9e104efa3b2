// iconv over the system's code page 932 table; see iconv.h.
#include "iconv.h"

#include <windows.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

namespace {

enum class Encoding { utf8, utf16le, cp932 };

// The pair chosen at iconv_open, read-only after that; it holds no shift state. The iconv_t handed
// out points to one and stays valid until iconv_close deletes it.
struct Converter {
    Encoding to, from;
};

// Names match without regard to case; on false *encoding is left as it was and iconv_open fails
// with EINVAL.
bool encoding_named(const char *name, Encoding *encoding) {
    if (_stricmp(name, "UTF-8") == 0 || _stricmp(name, "UTF8") == 0)
        *encoding = Encoding::utf8;
    else if (_stricmp(name, "UTF-16LE") == 0)
        *encoding = Encoding::utf16le;
    else if (_stricmp(name, "CP932") == 0 || _stricmp(name, "SHIFT_JIS") == 0)
        *encoding = Encoding::cp932;
    else
        return false;
    return true;
}

// Above 0x10FFFF, so no decoded character can equal it.
constexpr char32_t NONE = 0xFFFFFFFF;

// Bytes 0x81 to 0x9F and 0xE0 to 0xFC start a two-byte character; every other byte is read alone
// and left to the system table to accept or reject.
bool is_cp932_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Reads one character: its code point and length, NONE with *bad set when
// the bytes are not one (EILSEQ) or are cut (EINVAL).
char32_t decode(Encoding from, const unsigned char *in, size_t left, size_t *used, int *bad) {
    *bad = 0;
    switch (from) {
    case Encoding::utf8: {
        unsigned char c = in[0];
        // The count of leading one bits gives the length, e.g. 0xE3 >> 4 == 14 gives 3; a
        // continuation byte (0x80 to 0xBF) gives 0.
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // 0xC0 and 0xC1 can only start an overlong form of an ASCII character.
        if (length == 0 || (length == 2 && c < 0xC2)) {
            *bad = EILSEQ;
            return NONE;
        }
        // A cut sequence whose present bytes already break the pattern is EILSEQ; only a possibly
        // valid prefix is EINVAL, so the caller can supply more bytes.
        if (left < length) {
            for (size_t i = 1; i < left; i++)
                if ((in[i] & 0xC0) != 0x80) {
                    *bad = EILSEQ;
                    return NONE;
                }
            *bad = EINVAL;
            return NONE;
        }
        // The lead byte keeps its payload bits: length 2 keeps 0x7F >> 2 = 0x1F, length 3 keeps
        // 0x0F, length 4 keeps 0x07.
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t i = 1; i < length; i++) {
            if ((in[i] & 0xC0) != 0x80) {
                *bad = EILSEQ;
                return NONE;
            }
            code = (code << 6) | (in[i] & 0x3F);
        }
        // Rejects overlong forms, code points past Unicode and surrogates; e.g. E0 80 80 decodes
        // to 0, below 0x800.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            *bad = EILSEQ;
            return NONE;
        }
        *used = length;
        return code;
    }
    case Encoding::utf16le: {
        if (left < 2) {
            *bad = EINVAL;
            return NONE;
        }
        char32_t unit = in[0] | (in[1] << 8);
        // A low surrogate without a high one before it.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            *bad = EILSEQ;
            return NONE;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            *used = 2;
            return unit;
        }
        if (left < 4) {
            *bad = EINVAL;
            return NONE;
        }
        char32_t low = in[2] | (in[3] << 8);
        if (low < 0xDC00 || low > 0xDFFF) {
            *bad = EILSEQ;
            return NONE;
        }
        *used = 4;
        // E.g. D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    case Encoding::cp932: {
        size_t length = is_cp932_lead(in[0]) ? 2 : 1;
        if (left < length) {
            *bad = EINVAL;
            return NONE;
        }
        WCHAR unit = 0;
        // MB_ERR_INVALID_CHARS makes an unmapped byte or pair fail instead of turning into a
        // default character.
        if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(in),
                                static_cast<int>(length), &unit, 1) != 1) {
            *bad = EILSEQ;
            return NONE;
        }
        *used = length;
        return unit;
    }
    }
    *bad = EILSEQ;
    return NONE;
}

// Writes one code point: its bytes' count, 0 when the target cannot show it.
size_t encode(Encoding to, char32_t code, unsigned char *bytes) {
    switch (to) {
    case Encoding::utf8:
        if (code < 0x80) {
            bytes[0] = static_cast<unsigned char>(code);
            return 1;
        }
        if (code < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            return 2;
        }
        if (code < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            return 3;
        }
        // decode never yields more than 0x10FFFF, so four bytes always suffice.
        bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 4;
    case Encoding::utf16le:
        if (code < 0x10000) {
            bytes[0] = static_cast<unsigned char>(code & 0xFF);
            bytes[1] = static_cast<unsigned char>(code >> 8);
            return 2;
        } else {
            // E.g. 0x1F600 gives high 0xD83D and low 0xDE00.
            char32_t high = 0xD800 + ((code - 0x10000) >> 10), low = 0xDC00 + (code & 0x3FF);
            bytes[0] = static_cast<unsigned char>(high & 0xFF);
            bytes[1] = static_cast<unsigned char>(high >> 8);
            bytes[2] = static_cast<unsigned char>(low & 0xFF);
            bytes[3] = static_cast<unsigned char>(low >> 8);
            return 4;
        }
    case Encoding::cp932: {
        // One WCHAR cannot hold a character beyond the BMP, so such characters are reported as not
        // showable.
        if (code >= 0x10000)
            return 0;
        WCHAR unit = static_cast<WCHAR>(code);
        BOOL defaulted = FALSE;
        // No best-fit mapping and the defaulted flag together turn a character the table lacks
        // into 0 rather than a substitute byte.
        int length = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &unit, 1,
                                         reinterpret_cast<char *>(bytes), 2, nullptr, &defaulted);
        return length > 0 && !defaulted ? static_cast<size_t>(length) : 0;
    }
    }
    return 0;
}

} // namespace

iconv_t iconv_open(const char *to, const char *from) {
    Converter converter;
    if (to == nullptr || from == nullptr || !encoding_named(to, &converter.to) ||
        !encoding_named(from, &converter.from)) {
        errno = EINVAL;
        // The failure value glibc's iconv_open returns.
        return reinterpret_cast<iconv_t>(-1);
    }
    return new Converter(converter);
}

size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left) {
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // Output and counts are left untouched.
    if (in == nullptr || *in == nullptr)
        return 0; // no shift state to reset
    const Converter &converter = *static_cast<Converter *>(cd);
    // One character per pass; the pointers move only after a whole character is written, so on any
    // stop *in points at the character that stopped the call.
    while (*in_left > 0) {
        size_t used = 0;
        int bad = 0;
        char32_t code = decode(converter.from, reinterpret_cast<const unsigned char *>(*in),
                               *in_left, &used, &bad);
        unsigned char bytes[4];
        size_t length = code == NONE ? 0 : encode(converter.to, code, bytes);
        // A decode failure keeps its own errno; an encode failure is always EILSEQ.
        if (code == NONE || length == 0) {
            errno = code == NONE ? bad : EILSEQ;
            return static_cast<size_t>(-1);
        }
        // Checked before copying, so no partial character reaches the output.
        if (length > *out_left) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        memcpy(*out, bytes, length);
        *out += length;
        *out_left -= length;
        *in += used;
        *in_left -= used;
    }
    // Every conversion done is exact, so the count of irreversible ones is always 0.
    return 0;
}

int iconv_close(iconv_t cd) {
    if (cd == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
        errno = EBADF;
        return -1;
    }
    delete static_cast<Converter *>(cd);
    return 0;
}
