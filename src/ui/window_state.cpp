#include "src/ui/window_state.h"

namespace chat_ui {

std::vector<HitRegion const*> WindowState::focusable_regions() const
{
    std::vector<HitRegion const*> out;
    for (auto const& region : hit_regions) {
        if (is_focusable(region.target.kind))
            out.push_back(&region);
    }
    return out;
}

} // namespace chat_ui
