/*
 * Checks how an attachment becomes a card, from its record alone up to drawn pixels. The first two
 * tests pass plain values to the size, room and form functions. The others run on the CardPictures
 * fixture, which installs a stub shared store and an image store fed by a loader in this process.
 * Asking for a picture starts its load, so those tests call block_until_idle before they assert
 * how it ended.
 */
#include "src/ui/attachment_card.h"

#include "src/platform/store/blob_requests.h"
#include "src/platform/store/global_store.h"
#include "src/platform/ui/image_store.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/view_frame.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

namespace chat_ui {
namespace {

using document::FileAttachment;
using document::ImageAttachment;
using document::VideoAttachment;

// 64 hexadecimal digits, the length a content key must have; the form test below shows 63 and 65
// being denied.
std::string const key_a(64, 'a');

// The room is the card's height plus a margin that grows with the scale: 24 px times the scale for
// pictures and videos, 12 px times the scale for files.
TEST(AttachmentCard, SizeFollowsTheRecordTheRoomAndTheScale)
{
    struct Case {
        std::string what;
        document::Attachment attachment;
        double width;
        double scale;
        CardSize size;
        double room;
    };
    // A picture keeps its proportions and is bound by the tightest of the column, 380 px across
    // and 210 px high. For 640 x 360 in 900 px the height binds: 210 * 640 / 360 = 373.33, still
    // under 380. In 300 px the column binds: 300 * 360 / 640 = 168.75. These limits do not grow
    // with the scale, whereas a file card's height does: 58 * 1.5 = 87, and with its 18 px margin
    // the room is 105.
    std::vector<Case> cases {
        { "tall image: capped at 210 high", ImageAttachment { "p.png", key_a, 1000, 2000 }, 900, 1, { 105, 210 }, 234 },
        { "wide image: capped at 380 across", ImageAttachment { "p.png", key_a, 640, 360 }, 900, 1.5,
            { 373.33333333333331, 210 }, 246 },
        { "image in a narrow column", ImageAttachment { "p.png", key_a, 640, 360 }, 300, 1, { 300, 168.75 }, 192.75 },
        { "image without dimensions: square", ImageAttachment { "p.png", key_a, 0, 0 }, 150, 1, { 150, 150 }, 174 },
        { "video without dimensions: 16:9", VideoAttachment { "v.webm", key_a, 0, 0, 10 }, 300, 1, { 300, 168.75 },
            192.75 },
        { "video with one dimension: 16:9", VideoAttachment { "v.webm", key_a, 1280, 0, 10 }, 600, 1,
            { 210 * 16 / 9.0, 210 }, 234 },
        { "video with dimensions: as an image", VideoAttachment { "v.webm", key_a, 720, 1280, 10 }, 600, 1,
            { 118.125, 210 }, 234 },
        { "file", FileAttachment { "notes.md", key_a, 10 }, 600, 1, { 360, 58 }, 70 },
        { "file with a long name, scaled", FileAttachment { std::string(300, 'x') + ".pdf", key_a, 10 }, 200, 1.5,
            { 200, 87 }, 105 },
        { "file without a name", FileAttachment { "", key_a, 0 }, 600, 2, { 360, 116 }, 140 },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        auto size = attachment_card_size(k.attachment, k.width, k.scale);
        EXPECT_DOUBLE_EQ(size.width, k.size.width);
        EXPECT_DOUBLE_EQ(size.height, k.size.height);
        EXPECT_DOUBLE_EQ(attachment_card_room(k.attachment, k.width, k.scale), k.room);
    }
}

// Two conditions must both hold: reading is allowed, and the blob is a 64-digit hexadecimal key or
// a known built-in name. Failing either gives Denied, whatever the attachment's type; otherwise
// the type picks the form.
TEST(AttachmentCard, ContentShowsOnlyForKeysAndBuiltInPicturesWhenReadingIsAllowed)
{
    struct Case {
        document::Attachment attachment;
        bool readable;
        CardForm form;
    };
    std::string upper(64, 'F');
    // 22 digits in both cases plus 42 sevens make 64, so this is a full-length key that mixes
    // upper and lower case.
    std::string mixed = "0123456789abcdefABCDEF" + std::string(42, '7');
    std::vector<Case> cases {
        { ImageAttachment { "a.png", key_a }, true, CardForm::Image },
        { ImageAttachment { "a.png", key_a }, false, CardForm::Denied },
        { ImageAttachment { "a.png", upper }, true, CardForm::Image },
        { VideoAttachment { "a.webm", mixed }, true, CardForm::Video },
        { FileAttachment { "a.md", key_a }, true, CardForm::File },
        { FileAttachment { "a.md", key_a }, false, CardForm::Denied },
        { ImageAttachment { "a.png", "vuma-demo://shared-shot" }, true, CardForm::Image },
        { ImageAttachment { "a.png", "vuma-demo://call-grid" }, true, CardForm::Image },
        { ImageAttachment { "a.png", "vuma-demo://call-grid" }, false, CardForm::Denied },
        // Neither a key nor a picture of ours.
        { ImageAttachment { "a.png", std::string(63, 'a') }, true, CardForm::Denied },
        { ImageAttachment { "a.png", std::string(65, 'a') }, true, CardForm::Denied },
        { ImageAttachment { "a.png", std::string(63, 'a') + "g" }, true, CardForm::Denied },
        { ImageAttachment { "a.png", "vuma-demo://elsewhere" }, true, CardForm::Denied },
        { VideoAttachment { "a.webm", "demo:tile-promotion" }, true, CardForm::Video }, // the demo seed's own
        { FileAttachment { "a.md", "/etc/passwd" }, true, CardForm::Denied },
        { FileAttachment { "a.md", "" }, true, CardForm::Denied },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(document::attachment_blob(k.attachment) + (k.readable ? "" : " unreadable"));
        EXPECT_EQ(attachment_card_form(k.attachment, k.readable), k.form);
    }
    // A built-in address is already a URI and passes through unchanged, while a bare key gains the
    // scheme under which the image store is asked for it.
    EXPECT_EQ(document::display_uri("vuma-demo://call-grid"), "vuma-demo://call-grid");
    EXPECT_EQ(document::display_uri(key_a), "vuma-blob://" + key_a);
}

// A shared-content store that holds every key it is asked about, whatever
// the bytes.
class HoldingStore : public store::BlobStore {
public:
    // No bytes come out of this store: the pictures in these tests come from the loader in
    // CardPictures, and the store only settles whether a key counts as held.
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
    base::Result<std::string, store::BlobError> put(std::span<std::uint8_t const>) override
    {
        return base::unexpected(store::BlobError {});
    }
    base::Result<std::string, store::BlobError> put_checked(std::span<std::uint8_t const>, std::string_view) override
    {
        return base::unexpected(store::BlobError {});
    }
    base::Result<store::EvictStats, store::BlobError> evict_unreferenced(std::span<std::string const>) override
    {
        return store::EvictStats {};
    }
    bool has(std::string_view) const override { return holds; }
    store::SniffResult sniff(std::span<std::uint8_t const>) const override { return {}; }
    // Public so that a test can switch it off for a case; has() then denies every key.
    bool holds = true;
};

// Cairo may deliver the PNG in several pieces, so each call adds to the end of the vector passed
// as the closure. Returning success tells cairo to carry on.
cairo_status_t append(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::vector<std::uint8_t>*>(closure)->insert(static_cast<std::vector<std::uint8_t>*>(closure)->end(),
        data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::vector<std::uint8_t> red_png()
{
    // RGB24 has no alpha, so the picture is opaque. The encoded file is built in memory, and the
    // surface must live until the PNG has been written from it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 4);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

// Keys no other test asks about: the shared store remembers each key's state.
std::string fresh_key(char digit)
{
    // 63 letters and one digit make 64, so the result is a well-formed key as long as the argument
    // is a hexadecimal digit. '1' to '3' are in use below; a new test needs another.
    return std::string(63, 'c') + digit;
}

// The store is installed process-wide, so TearDown takes it out again before the next test.
// GoogleTest builds a new fixture for each test, which gives each one its own image store and its
// own `holds` flag.
class CardPictures : public ::testing::Test {
protected:
    void SetUp() override { store::set_store(blobs); }
    void TearDown() override { store::set_store(nullptr); }

    // Every URI decodes to a red picture except those naming "bad" bytes.
    std::string bad_key = fresh_key('1');
    // The loader reads bad_key through `this`, so bad_key is declared first: it is then
    // constructed before the image store and destroyed after it.
    std::unique_ptr<ui::ImageStore> images = ui::ImageStore::create(
        [this](std::string const& uri) -> base::Result<std::vector<std::uint8_t>, std::string> {
            // The URI carries a scheme in front of the key, hence the comparison of its end. The
            // load itself succeeds and hands over text, so the failure arises in decoding.
            if (uri.ends_with(bad_key) || uri == "vuma-demo://call-grid")
                return std::vector<std::uint8_t> { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' };
            return red_png();
        });
    std::shared_ptr<HoldingStore> blobs = std::make_shared<HoldingStore>();
};

TEST_F(CardPictures, StatusFollowsTheImageStoreAndTheSharedStore)
{
    struct Case {
        std::string blob;
        bool held;
        std::string_view before; // while the image store works
        std::string_view after;  // once it is idle; "" when the picture is ready
    };
    // The built-in pictures run with the store holding nothing, which shows that they do not
    // depend on it. A held key goes straight to decoding. The last key is not held and nothing
    // delivers it, so its text is the same before and after.
    std::vector<Case> cases {
        { "vuma-demo://shared-shot", false, "Loading image…", "" },
        { "vuma-demo://call-grid", false, "Loading image…", "Image can't be shown" },
        { fresh_key('2'), true, "Decoding image…", "" },
        { bad_key, true, "Decoding image…", "Image can't be shown" },
        { fresh_key('3'), false, "Loading shared image…", "Loading shared image…" },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.blob);
        blobs->holds = k.held;
        auto first = attachment_card_picture(images.get(), k.blob);
        EXPECT_EQ(first.image, nullptr);
        // A load can end between the two questions the card asks.
        EXPECT_TRUE(first.status == k.before || first.status == k.after) << first.status;
        // Until the image store is idle the outcome depends on timing; from here each case has
        // exactly one right answer.
        images->block_until_idle();
        auto later = attachment_card_picture(images.get(), k.blob);
        EXPECT_EQ(later.status, k.after);
        // The picture and the status exclude each other: an empty status comes with an image, and
        // any other status with none.
        EXPECT_EQ(later.image != nullptr, k.after.empty());
    }
    // Content not held is asked for, never loaded into a failure.
    EXPECT_EQ(images->state("vuma-blob://" + fresh_key('3')), ui::ImageState::Loading);
    // The shared store has the key down as being fetched, so the card goes on waiting rather than
    // reporting a failure.
    EXPECT_EQ(store::blob_state(fresh_key('3')), store::LoadState::Fetching);
}

// Bytes that do not decode leave a placeholder card where the picture would
// be, drawn in the room the row keeps for it.
TEST_F(CardPictures, UndecodableBytesDrawAPlaceholderCard)
{
    auto renderer = ui::OffscreenRenderer::create(600, 400);
    ASSERT_TRUE(renderer);
    ui::Theme theme = ui::Theme::dark();
    ui::TextRenderer text;
    ViewData data;
    data.images = images.get();
    ViewState view;
    WindowState win;
    // At scale 1 the offsets and sizes below are plain pixels.
    win.scale = 1;
    for (std::string blob : { bad_key, std::string("vuma-demo://call-grid") }) {
        SCOPED_TRACE(blob);
        document::Attachment attachment = ImageAttachment { "broken.png", blob, 640, 360 };
        double bottom = 0;
        // The first frame starts the load and may still show the loading text. After the wait the
        // second frame draws the failed state, and its `bottom` and pixels are the ones checked.
        for (int frame = 0; frame < 2; ++frame) {
            auto drawn = (*renderer)->render([&](ui::Painter& painter) {
                painter.clear(theme.colors.surface);
                ui::DrawContext dc { painter, text, theme, { 0, 0, 600, 400 }, std::chrono::steady_clock::now() };
                Frame f { dc, data, view, {}, win, {}, {} };
                bottom = draw_attachment_card(f, attachment, 20, 50, 500);
            });
            ASSERT_TRUE(drawn);
            images->block_until_idle();
        }
        ASSERT_EQ(images->state(document::display_uri(blob)), ui::ImageState::Failed);
        // 640 x 360 in 500 px gives a card 210 px high and a room of 234, so a card drawn from y =
        // 50 ends at 284.
        EXPECT_DOUBLE_EQ(bottom, 50 + attachment_card_room(attachment, 500, 1));
        // The placeholder's disc sits at the card's centre, lifted off the
        // background.
        auto disc = (*renderer)->pixel(20 + 373 / 2, 50 + 8 + 105 - 16);
        auto lifted = theme.colors.lift(0.72);
        // Allows two steps of an 8-bit channel for rounding in the blend and in the stored pixel.
        EXPECT_NEAR(disc.r, lifted.r, 2 / 255.0);
        EXPECT_NEAR(disc.g, lifted.g, 2 / 255.0);
        EXPECT_NEAR(disc.b, lifted.b, 2 / 255.0);
    }
}

} // namespace
} // namespace chat_ui
