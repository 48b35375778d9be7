/*
 * Pins down which surface events yield a rectangle through protocol_rect. One table pairs an event
 * kind and a rectangle with the expected verdict, and the loop sends each row through the call: an
 * accepted rectangle has to come back unchanged, a refused one as nullopt.
 */
#include "src/platform/ui/floating_surface.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace ui {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in ui with Rect; inside the
// anonymous namespace below, that lookup would miss it.
static void PrintTo(Rect const& r, std::ostream* os)
{
    *os << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}

namespace floating_surface {
namespace {

TEST(FloatingSurface, ProtocolRectTakesOnlySoundRectanglesOfMovesAndResizes)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    Rect const sound { 760, 300, 1080, 600 };
    struct Case {
        char const* name;
        SurfaceEventKind kind;
        Rect rect;
        bool taken;
    };
    // The limits are inclusive: max_extent passes and max_extent + 1 fails. Negative coordinates
    // are fine, as -900 to -580 is still 320 wide.
    std::vector<Case> cases = {
        { "moved", SurfaceEventKind::Moved, sound, true },
        { "resized", SurfaceEventKind::Resized, sound, true },
        { "off the window's left and top", SurfaceEventKind::Moved, { -900, -50, -580, 250 }, true },
        { "the largest extent", SurfaceEventKind::Resized, { 0, 0, max_extent, max_extent }, true },
        { "the farthest coordinate", SurfaceEventKind::Moved, { -max_coordinate, 0, -max_coordinate + 10, 10 }, true },
        { "reattach carries none", SurfaceEventKind::Reattach, sound, false },
        { "adopted carries none", SurfaceEventKind::Adopted, sound, false },
        { "closed carries none", SurfaceEventKind::Closed, sound, false },
        { "not a number", SurfaceEventKind::Moved, { nan, 300, 1080, 600 }, false },
        { "infinite", SurfaceEventKind::Resized, { 760, 300, inf, 600 }, false },
        { "no width", SurfaceEventKind::Resized, { 760, 300, 760, 600 }, false },
        { "inverted", SurfaceEventKind::Moved, { 760, 600, 1080, 300 }, false },
        { "wider than any desktop", SurfaceEventKind::Resized, { 0, 0, max_extent + 1, 100 }, false },
        { "beyond any desktop", SurfaceEventKind::Moved, { 2e6, 0, 2e6 + 10, 10 }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = protocol_rect({ "chat-call:c_huddle", c.kind, c.rect });
        // NaN is unequal to itself, but its row expects nullopt, so no NaN is ever compared.
        EXPECT_EQ(r, c.taken ? std::optional<Rect>(c.rect) : std::nullopt);
    }
}

} // namespace
} // namespace floating_surface
} // namespace ui
