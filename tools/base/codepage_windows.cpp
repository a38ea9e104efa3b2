// Code page 932 and UTF-8 through the system's own conversions: the
// conversions of text.h on Windows.
#include "base/text.h"

#include <windows.h>

namespace kmov {

namespace {

// Two passes: the first call measures, the second fills. Empty text and a failed conversion both
// give an empty string, which the callers take as failure.
std::wstring wide_from(const std::string &text, UINT code_page, DWORD flags) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    int count = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
    if (count <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), count);
    return wide;
}

} // namespace

std::string cp932_to_utf8(const std::string &text) {
    const std::wstring wide = wide_from(text, 932, 0);
    // Input that cannot be read as code page 932 comes back unchanged.
    if (wide.empty())
        return text;
    const int length = static_cast<int>(wide.size());
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(count > 0 ? count : 0), '\0');
    if (count > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), count, nullptr, nullptr);
    return out;
}

std::optional<std::string> utf8_to_cp932(const std::string &text) {
    // Answered here because an empty wide string below would read as a failure.
    if (text.empty())
        return std::string();
    // Invalid UTF-8 is refused before any conversion is tried.
    if (!is_utf8(text))
        return std::nullopt;
    const std::wstring wide = wide_from(text, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (wide.empty())
        return std::nullopt;
    const int length = static_cast<int>(wide.size());
    BOOL lacking = FALSE;
    // With WC_NO_BEST_FIT_CHARS, `lacking` reports any character without an exact code page 932
    // form, so the text is refused rather than given a lookalike or a default character.
    int count = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                    nullptr, &lacking);
    if (count <= 0 || lacking)
        return std::nullopt;
    std::string out(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), count, nullptr,
                        nullptr);
    return out;
}

} // namespace kmov
