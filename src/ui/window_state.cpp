/*
 * Builds the keyboard focus order; the pointers lead into hit_regions and dangle once that vector
 * is replaced.
 */
#include "src/ui/window_state.h"

#include "src/ui/accessibility.h"

#include <unordered_set>

namespace chat_ui {

std::vector<HitRegion const*> WindowState::focusable_regions() const
{
    std::vector<HitRegion const*> out;
    std::unordered_set<std::string> seen;
    for (auto const& region : hit_regions) {
        // The kind is tested first, so an unfocusable region never uses up an id.
        if (is_focusable(region.target.kind) && seen.insert(accessible_id(region.target)).second)
            out.push_back(&region);
    }
    return out;
}

} // namespace chat_ui
