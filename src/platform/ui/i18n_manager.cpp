/*
 * Stores message texts per normalized locale and turns a key into finished text. The path of a
 * lookup is find, which picks the raw message along a fallback chain, then resolve, which fills in
 * the braces, and last pseudo_transform when the pseudo-locale is on. Locale names pass through
 * normalize_locale both when stored and when selected, so the two spellings meet at the same map
 * key. Changes to texts, locale or pseudo mode raise one shared revision counter. init empties the
 * catalogues, so resources have to be added after it.
 */
#include "src/platform/ui/i18n_manager.h"

#include <cctype>
#include <cstdlib>
#include <glib.h>

namespace ui {

static std::string locale_from_environment()
{
    // The first variable that is set and not empty wins, so LC_ALL overrides LANG. An empty
    // variable counts as unset.
    for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        char const* value = std::getenv(name);
        if (value && *value)
            return I18nManager::normalize_locale(value);
    }
    return "en-US";
}

I18nManager& I18nManager::current()
{
    // Each thread builds its own manager, so no lock is needed, but resources added on one thread
    // are not visible on another.
    thread_local I18nManager manager(locale_from_environment());
    return manager;
}

I18nManager::I18nManager()
    : m_locale("en-US")
{
}

I18nManager::I18nManager(std::string locale)
    : m_locale(normalize_locale(locale))
{
}

std::string I18nManager::normalize_locale(std::string_view locale)
{
    // "de_DE.UTF-8@euro" -> "de-DE"; "C" and "POSIX" mean no preference.
    std::size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos)
        locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return "en-US";
    std::string out;
    bool region = false;
    for (char c : locale) {
        if (c == '_' || c == '-') {
            out += '-';
            region = true;
            continue;
        }
        // Letters are lower case up to the first separator and upper case after it, through later
        // separators too: "zh_hant_tw" becomes "zh-HANT-TW".
        out += region ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                      : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

void I18nManager::init(std::string_view locale)
{
    m_locale = normalize_locale(locale);
    m_catalogues.clear();
    // Raised even when the locale stays the same, because the catalogues are gone and cached texts
    // no longer match.
    ++m_revision;
}

base::Result<void, I18nError> I18nManager::add_resource(std::string_view locale, std::string_view source)
{
    fluent::FluentResource parsed = fluent::parse(source);
    auto& catalogue = m_catalogues[normalize_locale(locale)];
    bool changed = false;
    for (auto& entry : parsed.entries) {
        auto it = catalogue.find(entry.id);
        // An identical message is not a change, so adding the same source twice leaves the
        // revision alone and cached texts stay valid.
        if (it != catalogue.end() && it->second == entry.value)
            continue;
        catalogue[entry.id] = std::move(entry.value);
        changed = true;
    }
    if (changed)
        ++m_revision;
    // Errors are reported only after the valid entries are stored, so a failed result does not
    // mean that nothing was added.
    if (!parsed.errors.empty())
        return base::unexpected(I18nError { std::move(parsed.errors) });
    return {};
}

std::string const* I18nManager::find(std::string_view id) const
{
    // "de-DE" gives "de". Without a dash, find returns npos and substr keeps the whole name, so
    // the same catalogue is just tried twice.
    std::string language = m_locale.substr(0, m_locale.find('-'));
    for (std::string_view locale :
        { std::string_view(m_locale), std::string_view(language), std::string_view("en-US") }) {
        auto catalogue = m_catalogues.find(locale);
        if (catalogue == m_catalogues.end())
            continue;
        auto message = catalogue->second.find(id);
        // The pointer leads into the catalogue itself and must not be kept across init or
        // add_resource.
        if (message != catalogue->second.end())
            return &message->second;
    }
    return nullptr;
}

// Copies plain text and replaces each "{...}" in one pass from left to right. Inserted arguments
// are not scanned again, so braces inside an argument's value stay literal. An opening brace with
// no closing one ends the scan and the rest is copied unchanged.
std::string I18nManager::resolve(std::string_view value, fluent::Arguments const* args, int depth) const
{
    std::string out;
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t open = value.find('{', pos);
        if (open == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        out += value.substr(pos, open - pos);
        std::size_t close = value.find('}', open);
        if (close == std::string_view::npos) {
            out += value.substr(open);
            break;
        }
        std::string_view inner = value.substr(open + 1, close - open - 1);
        while (!inner.empty() && inner.front() == ' ')
            inner.remove_prefix(1);
        while (!inner.empty() && inner.back() == ' ')
            inner.remove_suffix(1);
        // A quoted literal keeps its inner spaces, since trimming stops at the quotes: { "  " }
        // yields two spaces.
        if (inner.size() >= 2 && inner.front() == '"') {
            out += inner.substr(1, inner.size() - 2);
        } else if (inner.starts_with('$')) {
            auto it = args ? args->find(inner.substr(1)) : fluent::Arguments::const_iterator();
            // With null args the iterator above is only a placeholder; testing args first keeps it
            // from being compared.
            if (args && it != args->end())
                out += it->second;
            else
                out += "{" + std::string(inner) + "}";
        } else if (std::string const* ref = depth < 8 ? find(inner) : nullptr) {
            // The depth limit ends reference cycles: a message that names itself is expanded eight
            // levels deep, and the next reference stays in braces.
            out += resolve(*ref, args, depth + 1);
        } else {
            out += "{" + std::string(inner) + "}";
        }
        pos = close + 1;
    }
    return out;
}

std::string I18nManager::lookup(std::string_view key, fluent::Arguments const& args) const
{
    // A key starting with '-' is treated as missing here, while a reference inside another message
    // goes to find without this check.
    std::string const* value = key.starts_with('-') ? nullptr : find(key);
    if (!value)
        return std::string(key);
    std::string text = resolve(*value, &args, 0);
    // Applied once to the finished text, so referenced messages do not get brackets of their own.
    return m_pseudo == PseudoLocale::On ? pseudo_transform(text) : text;
}

std::string I18nManager::lookup_plain(std::string_view key) const
{
    std::string const* value = key.starts_with('-') ? nullptr : find(key);
    if (!value)
        return std::string(key);
    std::string text = resolve(*value, nullptr, 0);
    return m_pseudo == PseudoLocale::On ? pseudo_transform(text) : text;
}

void I18nManager::set_pseudo_locale(PseudoLocale pseudo)
{
    if (pseudo == m_pseudo)
        return;
    m_pseudo = pseudo;
    ++m_revision;
}

std::string I18nManager::pseudo_transform(std::string_view text)
{
    static constexpr char const* accented[26] = { "á", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "í", "ĵ", "ķ", "ĺ", "ɱ", "ñ",
        "ó", "þ", "ǫ", "ŕ", "š", "ţ", "ú", "ṽ", "ŵ", "ẋ", "ý", "ž" };
    static constexpr char const* accented_upper[26] = { "Å", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ", "Ṁ",
        "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž" };
    std::string out = "[";
    std::size_t vowels = 0;
    bool in_placeable = false;
    for (char c : text) {
        // Unresolved placeables stay readable so reviewers see what is missing.
        if (c == '{')
            in_placeable = true;
        if (in_placeable) {
            out += c;
            if (c == '}')
                in_placeable = false;
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            out += accented[c - 'a'];
            if (std::string_view("aeiou").find(c) != std::string_view::npos)
                ++vowels;
        } else if (c >= 'A' && c <= 'Z') {
            out += accented_upper[c - 'A'];
        } else {
            // Bytes outside A-Z and a-z pass unchanged, which keeps multi-byte UTF-8 characters
            // whole.
            out += c;
        }
    }
    // Translations run about a third longer than English; pad to match so
    // layouts that only fit English show up.
    std::size_t chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    // Adds a third of the character count, rounded up: 9 characters give (9 + 2) / 3 = 3 marks,
    // "~·~". Counting characters instead of bytes keeps accented text from being padded too much.
    for (std::size_t i = 0; i < (chars + 2) / 3; ++i)
        out += i % 2 == 0 ? "~" : "·";
    (void)vowels;
    out += "]";
    return out;
}

} // namespace ui
