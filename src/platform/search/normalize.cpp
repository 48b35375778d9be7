/*
 * Turns free text into the case-folded, accent-free tokens that search compares. Pure ASCII input
 * takes a plain byte loop, while other input goes through GLib's UTF-8 functions; both paths
 * append to the same string under one rule, a space only before a token that is not the first.
 * Splitting into tokens builds on that joined form and cuts it at those spaces.
 */
#include "src/platform/search/normalize.h"

#include <glib.h>

#include <memory>

namespace search {

namespace {

struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

bool is_ascii(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Writes the tokens joined by single spaces.
void normalize_ascii(std::string_view text, std::string& out)
{
    bool in_token = false;
    for (char c : text) {
        if (is_ascii_alnum(c)) {
            // The space is written when the next token starts, not when one ends, so "  Red, car!"
            // gives "red car" with nothing leading, trailing or doubled.
            if (!in_token && !out.empty())
                out.push_back(' ');
            in_token = true;
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            in_token = false;
        }
    }
}

bool is_mark(gunichar c)
{
    switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

void normalize_unicode(std::string_view text, std::string& out)
{
    // Bytes that are not UTF-8 become U+FFFD, which is neither letter nor digit and so separates
    // tokens.
    GString_ valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    GString_ decomposed(g_utf8_normalize(valid.get(), -1, G_NORMALIZE_NFKD));
    if (!decomposed)
        return;
    std::string stripped;
    for (char const* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (is_mark(c))
            continue;
        char buffer[6];
        // g_unichar_to_utf8 adds no terminator, so the length it returns decides how much of the
        // buffer is appended.
        stripped.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
    }
    GString_ folded(g_utf8_casefold(stripped.data(), static_cast<gssize>(stripped.size())));
    bool in_token = false;
    for (char const* p = folded.get(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Folding can expose new marks (rare); drop them too.
        if (is_mark(c))
            continue;
        if (g_unichar_isalnum(c)) {
            if (!in_token && !out.empty())
                out.push_back(' ');
            in_token = true;
            char buffer[6];
            out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
        } else {
            in_token = false;
        }
    }
}

} // namespace

std::string normalize_search_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    if (is_ascii(text))
        normalize_ascii(text, out);
    else
        normalize_unicode(text, out);
    return out;
}

std::vector<std::string> search_tokens(std::string_view text)
{
    std::string normalized = normalize_search_text(text);
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < normalized.size()) {
        auto space = normalized.find(' ', start);
        // The last token has no space after it: in "red car" the second search takes 7 as the end,
        // and start becomes 8, which ends the loop.
        if (space == std::string::npos)
            space = normalized.size();
        tokens.emplace_back(normalized, start, space - start);
        start = space + 1;
    }
    return tokens;
}

} // namespace search
