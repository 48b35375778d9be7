#pragma once

// Looks up user-facing texts by key in catalogues written in the Fluent
// subset of fluent_resource.h, one catalogue set per locale, with "en-US" as
// the last fallback. A pseudo-locale switch transforms every looked-up text
// visibly (accented, bracketed, longer) so untranslated or clipped texts
// stand out in review.
//
// Threads: one manager per thread (`current()`); texts are looked up on the
// user-interface thread.

#include "src/platform/base/result.h"
#include "src/platform/ui/fluent_resource.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct I18nError {
    std::vector<fluent::ParseError> errors; // every line that was skipped
};

enum class PseudoLocale {
    Off,
    On,
};

class I18nManager {
public:
    // The manager of the calling thread, its locale taken from the
    // environment (LC_ALL, LC_MESSAGES, LANG) on first use.
    static I18nManager& current();

    I18nManager();
    explicit I18nManager(std::string locale);

    // Drops every catalogue and switches to `locale` ("de_DE.UTF-8" and
    // "de-DE" are the same locale).
    void init(std::string_view locale);
    // Adds the messages of `source` to `locale`'s catalogue; later messages
    // replace earlier ones of the same key. Valid messages are added even
    // when some lines are not: the error lists the skipped lines.
    base::Result<void, I18nError> add_resource(std::string_view locale, std::string_view source);

    // The text for `key` in the current locale (then its language, then
    // "en-US"), placeables resolved with `args`; the key itself when no
    // catalogue has it. Pseudo-locale applied.
    std::string lookup(std::string_view key, fluent::Arguments const& args = {}) const;
    // As `lookup` without arguments: variables stay as "{$name}".
    std::string lookup_plain(std::string_view key) const;

    std::string const& current_locale() const { return m_locale; }
    // Counts changes of the catalogues or the locale, so callers can tell
    // whether cached texts are stale.
    std::uint64_t revision() const { return m_revision; }

    void set_pseudo_locale(PseudoLocale pseudo);
    PseudoLocale pseudo_locale() const { return m_pseudo; }

    static std::string normalize_locale(std::string_view locale);
    static std::string pseudo_transform(std::string_view text);

private:
    std::string const* find(std::string_view id) const;
    std::string resolve(std::string_view value, fluent::Arguments const* args, int depth) const;

    std::string m_locale;
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> m_catalogues;
    PseudoLocale m_pseudo = PseudoLocale::Off;
    std::uint64_t m_revision = 0;
};

} // namespace ui
