#include "program/web_page.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace kmov {

namespace {

constexpr std::string_view STARTUP_OPEN =
    "<script id=\"kmov-startup\" type=\"application/octet-stream\">";
constexpr std::string_view MOVIE_OPEN =
    "<script id=\"kmov-movie\" type=\"application/octet-stream\">";
constexpr std::string_view CLOSE = "</script>";

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Where an element lies in the page: its opening tag at `tag`, its content
// [begin, end), its closing tag at `end`.
struct Span {
    size_t tag = 0, begin = 0, end = 0;
};

std::string_view text_of(std::span<const uint8_t> page) {
    return {reinterpret_cast<const char *>(page.data()), page.size()};
}

// The content of the one element opened by `open`; none when the page has
// no such element, or more than one, or it is not closed.
std::optional<Span> element(std::string_view page, std::string_view open) {
    size_t at = page.find(open);
    if (at == std::string_view::npos || page.find(open, at + 1) != std::string_view::npos)
        return std::nullopt;
    size_t begin = at + open.size();
    size_t end = page.find(CLOSE, begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    return Span{at, begin, end};
}

struct Elements {
    Span startup, movie;
};

// Both elements, each exactly once and neither inside the other.
std::optional<Elements> elements(std::string_view page) {
    std::optional<Span> startup = element(page, STARTUP_OPEN);
    std::optional<Span> movie = element(page, MOVIE_OPEN);
    if (!startup || !movie)
        return std::nullopt;
    const Span &first = startup->tag < movie->tag ? *startup : *movie;
    const Span &second = startup->tag < movie->tag ? *movie : *startup;
    if (first.end > second.tag)
        return std::nullopt;
    return Elements{*startup, *movie};
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += BASE64[(v >> shift) & 63];
    }
    size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += BASE64[(v >> 18) & 63];
        out += BASE64[(v >> 12) & 63];
        out += left == 2 ? BASE64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Base64 as the page's script reads it: white space is skipped, padding
// only at the end.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int held = 0, padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            continue;
        if (c == '=') {
            padding++;
            continue;
        }
        const char *digit = std::strchr(BASE64, c);
        if (c == '\0' || digit == nullptr || padding > 0)
            return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(digit - BASE64);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    // Leftover bits must be padding's zeros; at most two '='.
    if (padding > 2 || held >= 6 || (bits & ((1u << held) - 1)) != 0)
        return std::nullopt;
    return out;
}

// The language a stored title is written in, as far as its characters
// tell: "ja" for kana and kanji (and any title code page 932 holds beyond
// ASCII), "ko" for hangul; empty when they do not tell.
std::string title_language(const std::string &stored) {
    if (stored.compare(0, UTF8_MARK_SIZE, UTF8_MARK) != 0) {
        for (char c : stored)
            if (static_cast<unsigned char>(c) >= 0x80)
                return "ja";
        return "";
    }
    for (size_t i = UTF8_MARK_SIZE; i < stored.size();) {
        const auto b = static_cast<unsigned char>(stored[i]);
        const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (length == 3 && i + 3 <= stored.size()) {
            const uint32_t code = (b & 0x0Fu) << 12 |
                                  (static_cast<unsigned char>(stored[i + 1]) & 0x3Fu) << 6 |
                                  (static_cast<unsigned char>(stored[i + 2]) & 0x3Fu);
            if ((code >= 0x3040 && code <= 0x30FF) || (code >= 0x4E00 && code <= 0x9FFF))
                return "ja";
            if (code >= 0xAC00 && code <= 0xD7AF)
                return "ko";
        }
        i += length;
    }
    return "";
}

// Sets the page's <html lang="..."> to `language`, or takes the attribute
// away when the language is not known, so that no page claims a language
// its title is not in. A page without the attribute is left as it is, and
// so is one whose <html ...> tag does not close before `head_end` (where
// the first of the player's elements opens): an attribute found past that
// would be text of an element, not the page's language.
void set_page_language(std::string &page, const std::string &language, size_t head_end) {
    const size_t tag = page.find("<html");
    const size_t close = tag == std::string::npos ? tag : page.find('>', tag);
    if (close == std::string::npos || close >= head_end)
        return;
    const size_t attribute = page.find(" lang=\"", tag);
    if (attribute == std::string::npos || attribute > close)
        return;
    const size_t value = attribute + 7;
    const size_t end = page.find('"', value);
    if (end == std::string::npos || end > close)
        return;
    if (language.empty())
        page.erase(attribute, end + 1 - attribute);
    else
        page.replace(value, end - value, language);
}

} // namespace

bool is_web_page(std::span<const uint8_t> page) {
    constexpr std::string_view DOCTYPE = "<!doctype html";
    if (page.size() < DOCTYPE.size())
        return false;
    for (size_t i = 0; i < DOCTYPE.size(); i++)
        if (std::tolower(page[i]) != DOCTYPE[i])
            return false;
    return true;
}

Expected<WebProgram> read_web_page(std::span<const uint8_t> page) {
    std::string_view text = text_of(page);
    std::optional<Elements> found = elements(text);
    if (!found)
        return Error{"not a kmov web page (no startup and movie elements)"};
    const Span *startup = &found->startup, *movie = &found->movie;
    std::optional<std::vector<uint8_t>> block =
        base64_decode(text.substr(startup->begin, startup->end - startup->begin));
    if (!block || (!block->empty() && block->size() != STARTUP_BLOCK_SIZE))
        return Error{"the web page's startup block is damaged"};
    std::optional<std::vector<uint8_t>> file =
        base64_decode(text.substr(movie->begin, movie->end - movie->begin));
    if (!file)
        return Error{"the web page's movie is not base64"};
    WebProgram program;
    program.block_offset = startup->begin;
    program.file = std::move(*file);
    if (!block->empty()) {
        program.has_block = true;
        program.block = read_startup_block(block->data());
    }
    return program;
}

Expected<std::vector<uint8_t>> pack_web_page(std::span<const uint8_t> page,
                                             std::span<const uint8_t> movie,
                                             const std::string &stored_title) {
    if (Status fits = check_stored_title(stored_title); !fits)
        return fits.error();
    std::string_view text = text_of(page);
    std::optional<Elements> found = elements(text);
    if (!found)
        return Error{"not a kmov web page (no startup and movie elements)"};
    uint8_t block[STARTUP_BLOCK_SIZE];
    // The movie is the whole program file: it starts at offset 0.
    write_startup_block(block, 0, movie_checksum(movie), stored_title);

    // The elements in page order, each replaced by its new content.
    struct Replacement {
        Span span;
        std::string content;
    };
    Replacement parts[2] = {{found->startup, base64_encode(block)},
                            {found->movie, base64_encode(movie)}};
    if (parts[1].span.begin < parts[0].span.begin)
        std::swap(parts[0], parts[1]);
    std::string out;
    out.reserve(page.size() + parts[1].content.size());
    size_t from = 0;
    for (const Replacement &part : parts) {
        out.append(text.substr(from, part.span.begin - from));
        out.append(part.content);
        from = part.span.end;
    }
    out.append(text.substr(from));
    set_page_language(out, title_language(stored_title), parts[0].span.tag);
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace kmov
