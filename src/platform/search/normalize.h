#pragma once

// Search text normalisation: compatibility decomposition, accents (combining
// marks) removed, Unicode case folding, then split into tokens of letters and
// digits. "Crème Brûlée!" → "creme brulee". Invalid UTF-8 is repaired first,
// never refused.

#include <string>
#include <string_view>
#include <vector>

namespace search {

// The tokens of `text`, joined by single spaces.
std::string normalize_search_text(std::string_view text);

// The tokens of `text` in order, duplicates kept.
std::vector<std::string> search_tokens(std::string_view text);

} // namespace search
