/*
 * Attaches dispatch facts to a copy of a context, leaving the caller's untouched, and turns
 * identifiers into readable labels.
 */
#include "src/platform/actions/action_context.h"

namespace actions {

ActionContext ActionContext::enriched_by(DispatchFacts facts) const
{
    ActionContext copy = *this;
    copy.dispatch = std::move(facts);
    return copy;
}

namespace context {

static bool is_ascii_lower(char c)
{
    return c >= 'a' && c <= 'z';
}
static bool is_ascii_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}
static bool is_separator(char c)
{
    return c == '-' || c == '_' || c == '.' || c == ':' || c == ' ' || c == '/';
}

std::string humanize_identifier(std::string_view identifier)
{
    // Two passes: the first splits into words with single spaces, the second fixes the case, since
    // that needs the letter after each word start.
    std::string words;
    bool pending_space = false;
    char previous = 0;
    for (char c : identifier) {
        if (is_separator(c)) {
            // Leading separators add no space, a run of them gives one, and a trailing one is
            // never written out because no letter follows.
            pending_space = !words.empty();
            previous = c;
            continue;
        }
        // A lower-to-upper step starts a word inside camelCase.
        if (is_ascii_upper(c) && is_ascii_lower(previous))
            pending_space = true;
        if (pending_space) {
            words.push_back(' ');
            pending_space = false;
        }
        words.push_back(c);
        previous = c;
    }
    // Sentence case: first letter upper, the letters that began camelCase words lower.
    bool first = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        char& c = words[i];
        if (first) {
            if (is_ascii_lower(c))
                c = static_cast<char>(c - 'a' + 'A');
            first = false;
            continue;
        }
        bool word_start = i > 0 && words[i - 1] == ' ';
        // A word start followed by another capital or by the end keeps its case, so "openURL"
        // becomes "Open URL" while "audioOnly" becomes "Audio only".
        bool next_is_lower = i + 1 < words.size() && is_ascii_lower(words[i + 1]);
        if (word_start && is_ascii_upper(c) && next_is_lower)
            c = static_cast<char>(c - 'A' + 'a');
    }
    return words;
}

} // namespace context

} // namespace actions
