#pragma once

// The card a message's attachment is shown as, below its text: a picture,
// a video poster or a file tile, or a locked card when the content may not
// be shown. Sizes are pure functions of the record, the width the card may
// take and the window scale, so that the message list can keep the room for
// a card in a row's height before the row is ever drawn.

#include "src/document/attachment.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/image.h"

#include <memory>
#include <string>
#include <string_view>

namespace ui {
class ImageStore;
}

namespace chat_ui {

struct Frame;

struct CardSize {
    double width = 0;
    double height = 0;
    bool operator==(CardSize const&) const = default;
};

// The card itself, for `width` px of room at window scale `scale`.
CardSize attachment_card_size(document::Attachment const& attachment, double width, double scale);
// What a row keeps for the card: the card and the space around it.
double attachment_card_room(document::Attachment const& attachment, double width, double scale);

// The pictures the application draws itself.
bool is_builtin_picture(std::string_view blob);

enum class CardForm {
    Denied, // "Access not granted": the content may not or cannot be shown
    Image,
    Video,
    File,
};

// How the card is drawn: by kind, unless reading is not allowed or the
// reference names nothing this application can show.
CardForm attachment_card_form(document::Attachment const& attachment, bool readable);

// An image card's picture, or, while there is none to paint, the line the
// placeholder shows. Asks peers for shared content that is not held yet.
struct CardPicture {
    std::shared_ptr<ui::Image const> image;
    std::string_view status;
};
CardPicture attachment_card_picture(ui::ImageStore* images, std::string_view blob);

// Draws the card of `attachment` in the row at `x`, `top`, with `width` px of
// room; returns the y below the room it keeps (top + attachment_card_room).
double draw_attachment_card(Frame& f, document::Attachment const& attachment, double x, double top, double width);

} // namespace chat_ui
