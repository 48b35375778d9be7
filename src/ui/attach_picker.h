#pragma once

// The attach picker: the popover above the composer that lists what the
// attachment source directory holds.

#include "src/ui/view_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chat_ui {

struct PickerEntry {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    bool video = false;
    bool operator==(PickerEntry const&) const = default;
};

// What the picker draws from, borrowed for one frame.
struct AttachPickerView {
    std::vector<PickerEntry> const& entries;
    bool listing_pending = false;
    std::optional<std::string> const& status;
    std::string_view directory;
    // While an import runs the rows cannot start another.
    bool import_pending = false;
    std::optional<std::size_t> highlight; // the row the arrow keys chose
};

// How many rows the picker shows at `scale`.
std::size_t picker_rows(double scale);

// Draws the picker (with its dismissing backdrop region) while it is open,
// above `composer`.
void draw_attach_picker(Frame& frame, ui::Rect composer, AttachPickerView const& picker);

// The attachment status beside the composer, at its top right, for when
// the picker is closed; `alpha` fades it out.
void draw_attachment_status(Frame& frame, ui::Rect composer, std::string_view status, double alpha);
// A status that reports a failure or a cancellation.
bool is_alert_status(std::string_view status);

} // namespace chat_ui
