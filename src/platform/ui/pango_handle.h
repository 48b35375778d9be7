#pragma once

// Owning handles for the GObject-based pango types, private to the text code.

#include <glib-object.h>
#include <memory>
#include <pango/pango.h>

namespace ui::detail {

struct GObjectUnref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};

using LayoutHandle = std::unique_ptr<PangoLayout, GObjectUnref>;
using ContextHandle = std::unique_ptr<PangoContext, GObjectUnref>;

struct FontDescriptionFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescriptionHandle = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

} // namespace ui::detail
