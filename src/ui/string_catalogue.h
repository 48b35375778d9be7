#pragma once

// The texts the views look up by key rather than write in, so they can be
// translated and shown in the pseudo-locale.

#include <string>
#include <string_view>

namespace chat_ui {

// The "en-US" catalogue in the Fluent subset the localisation manager reads.
std::string_view catalogue_source();

// The text for `key` from the calling thread's localisation manager, after
// making sure this catalogue is registered there (once per thread).
std::string lookup(std::string_view key);

// Registers the catalogue with the calling thread's manager unless it already
// ran on this thread. Exposed for tests.
void ensure_catalogue_registered();

} // namespace chat_ui
