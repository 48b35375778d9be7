#pragma once

// The fonts of a first frame, loaded ahead on a thread of their own.
//
// Most of what a window's first frame costs is loading fonts: fontconfig
// matching and face loading for each size and weight it draws, the CJK and
// emoji fallbacks included. None of that needs the application's data, so it
// can run while the document loads. The warm-up fills a font map of its own
// thread; once it is done, the font map becomes the default of the thread
// that adopts it, so the text renderers made there afterwards use the loaded
// fonts.
//
// Threads: start on any thread; adopt on the thread that will draw, before
// its text renderer is made. A warm-up not adopted is joined and dropped.

#include <memory>
#include <thread>

typedef struct _PangoFontMap PangoFontMap;

namespace ui {

class FontWarmup {
public:
    // Starts loading the fonts drawn at `text_scale`.
    static FontWarmup start(float text_scale);
    FontWarmup() = default;
    ~FontWarmup();
    FontWarmup(FontWarmup&&) noexcept;
    FontWarmup& operator=(FontWarmup&&) noexcept;

    // Ends the warm-up after the face it is loading and makes its font map
    // the calling thread's default. Does nothing when there was none.
    void adopt();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace ui
