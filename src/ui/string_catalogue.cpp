/*
 * Supplies the chat's own texts by key from a message block built into the program. lookup
 * registers that block with the current I18nManager before its first query, so callers need no
 * setup step. A flag kept per thread limits registration to one run on each thread.
 */
#include "src/ui/string_catalogue.h"

#include "src/platform/ui/i18n_manager.h"

namespace chat_ui {

namespace {

constexpr std::string_view source = "# Chat — user-facing strings.\n"
                                    "# Marker beside a participant in the mention picker that is an agent rather than "
                                    "a person, so that somebody can tell at a glance they are addressing software.\n"
                                    "chat-mention-agent-tag = agent\n"
                                    "\n"
                                    "# Status line under the user's own name in the sidebar's identity bar.\n"
                                    "chat-identity-available = Available\n"
                                    "chat-identity-in-voice = In voice\n"
                                    "\n"
                                    "# Chip under the workspace title that adds a channel category.\n"
                                    "chat-sidebar-add-category = ＋ Category\n"
                                    "\n"
                                    "# Control buttons along the bottom of the expanded call overlay.\n"
                                    "chat-call-mute = Mute\n"
                                    "chat-call-unmute = Unmute\n"
                                    "chat-call-deafen = Deafen\n"
                                    "chat-call-undeafen = Undeafen\n"
                                    "chat-call-audio-only = Audio only\n"
                                    "chat-call-collapse = Collapse\n"
                                    "chat-call-leave = Leave";

constexpr char const* locale = "en-US";
// Must name a message in the block above, since ensure_catalogue_registered uses it to tell
// whether the texts resolve.
constexpr char const* probe_key = "chat-mention-agent-tag";

} // namespace

std::string_view catalogue_source()
{
    return source;
}

void ensure_catalogue_registered()
{
    thread_local bool registered = false;
    if (registered)
        return;
    auto& manager = ui::I18nManager::current();
    // Read before the text is added, so that an unchanged value afterwards shows that the add had
    // no effect.
    auto revision = manager.revision();
    // Parse errors cannot happen for this fixed text; the valid messages are
    // added either way.
    (void)manager.add_resource(manager.current_locale(), source);
    if (manager.revision() == revision) {
        // Nothing changed: check whether the texts resolve at all, with the
        // pseudo-locale out of the way for the check.
        auto pseudo = manager.pseudo_locale();
        if (pseudo == ui::PseudoLocale::On)
            manager.set_pseudo_locale(ui::PseudoLocale::Off);
        auto plain = manager.lookup_plain(probe_key);
        if (pseudo == ui::PseudoLocale::On)
            manager.set_pseudo_locale(ui::PseudoLocale::On);
        // Getting the key back is taken as an unresolved message. Only then is the manager
        // initialised with the fixed locale and the text added again; a manager that already
        // resolves the texts keeps its locale.
        if (plain == probe_key) {
            manager.init(locale);
            (void)manager.add_resource(locale, source);
        }
    }
    // Set whichever path was taken, so a thread does not try again even if the texts still fail to
    // resolve.
    registered = true;
}

std::string lookup(std::string_view key)
{
    ensure_catalogue_registered();
    return ui::I18nManager::current().lookup(key);
}

} // namespace chat_ui
