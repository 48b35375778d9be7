#pragma once

// Shaped bodies of messages with mentions, kept between frames while they are
// drawn: a message's layout is reshaped only when its text, mentions or width
// change. Plain bodies need no entry here; the text renderer caches their
// shaping itself. Row heights are the message list model's.

#include "src/document/records.h"
#include "src/platform/ui/color.h"
#include "src/platform/ui/rich_text_layout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace ui {
class TextRenderer;
}

namespace chat_ui {

struct MentionStyle {
    std::string_view me;
    ui::Color background; // the message list's fill
    ui::Color fallback;   // the primary text colour
};

class MessageLayoutCache {
public:
    // The mention layout of `message` at 15 px wrapped to `width`; valid until
    // the next call for the same message or `end_frame`.
    ui::RichTextLayout const& mention_layout(ui::TextRenderer& text, document::Message const& message, double width,
        MentionStyle const& style);
    // Drops entries not used since the previous call.
    void end_frame();
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string text;
        std::vector<document::Mention> mentions;
        double width = 0;
        std::unique_ptr<ui::RichTextLayout> layout;
        std::uint64_t frame = 0;
    };
    std::unordered_map<std::string, Entry> m_entries;
    std::uint64_t m_frame = 1;
};

// Splits `text` into runs at the mention spans: spans off character
// boundaries, outside the text or overlapping an earlier span are skipped.
// Returns (start, end, mention index or -1) triples.
struct TextRun {
    std::size_t start = 0;
    std::size_t end = 0;
    int mention = -1;
};
std::vector<TextRun> split_mention_runs(std::string_view text, std::vector<document::Mention> const& mentions);

} // namespace chat_ui
