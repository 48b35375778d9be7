/*
 * Presents the application's published element tree to assistive technology through ATK. An object
 * for an element holds no content of its own, only a tree pointer and a node id; queries find the
 * node in the current snapshot through node_of and fall back to neutral answers once it is gone.
 * Requests to act or edit go the other way, through perform to the host, and after an edit the
 * tree is told to read the text again. Clients can keep objects longer than the tree lives, so the
 * tree has to detach them before it goes away.
 */
#include "src/platform/a11y/accessible_object.h"

#include "src/platform/a11y/atk_mapping.h"
#include "src/platform/a11y/atk_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

// GObject's type macros want C-style names at file scope.

struct VumaNodeAccessible {
    // Must stay the first member: GObject takes a pointer to the object as a pointer to its parent
    // type, and the casts in this code rely on the shared address.
    AtkObject parent_instance;
    a11y::AtkTree* tree; // null once detached
    // A pointer because GObject hands out raw zeroed memory and runs no C++ constructors. The
    // instance init creates the string and node_finalize deletes it.
    std::string* id;
    // The root has the application object as its parent and takes its rectangle from the window
    // instead of from its node.
    a11y::ObjectPlace place;
};

struct VumaNodeAccessibleClass {
    AtkObjectClass parent_class;
};

// Adds no fields. It is a type of its own because interfaces attach to a type, not to an instance,
// and only editable nodes should offer the text interfaces.
struct VumaEntryAccessible {
    VumaNodeAccessible parent_instance;
};

struct VumaEntryAccessibleClass {
    VumaNodeAccessibleClass parent_class;
};

// Adds no fields either; it exists to carry AtkWindow for the root.
struct VumaWindowAccessible {
    VumaNodeAccessible parent_instance;
};

struct VumaWindowAccessibleClass {
    VumaNodeAccessibleClass parent_class;
};

// Derives from AtkObject directly and has no node id, so as_node and node_of must not be used on
// it.
struct VumaAppAccessible {
    AtkObject parent_instance;
    a11y::AtkTree* tree;
};

struct VumaAppAccessibleClass {
    AtkObjectClass parent_class;
};

namespace {

using a11y::AtkTree;
using a11y::PublishedNode;

// An unchecked cast, so the object must be of the node type or derived from it. Interface pointers
// such as AtkText* work too, since in GObject they are the address of the instance itself.
VumaNodeAccessible* as_node(gpointer object)
{
    return reinterpret_cast<VumaNodeAccessible*>(object);
}

// The node an object stands for, or null when it is detached or its node
// is gone from the snapshot.
PublishedNode const* node_of(gpointer object)
{
    auto* self = as_node(object);
    if (!self->tree)
        return nullptr;
    return self->tree->published().find(*self->id);
}

// Sends an action to the host only while the node is still published, so a client holding an old
// object cannot act on an element that has gone. The result is the host's answer.
bool perform(gpointer object, ui::SemanticAction const& action)
{
    auto* self = as_node(object);
    if (!self->tree || !node_of(object))
        return false;
    return self->tree->host().perform(*self->id, action);
}

// --- AtkObject --------------------------------------------------------------

char const* node_get_name(AtkObject* object)
{
    // The string stays owned by the snapshot; ATK callers do not free names or descriptions.
    auto const* node = node_of(object);
    return node ? node->label.c_str() : "";
}

char const* node_get_description(AtkObject* object)
{
    auto const* node = node_of(object);
    return node ? node->description.c_str() : "";
}

AtkObject* node_get_parent(AtkObject* object)
{
    auto* self = as_node(object);
    auto const* node = node_of(object);
    if (!node)
        return nullptr;
    // The root's parent lies outside the snapshot, so it cannot be found by node id. As ATK
    // expects of get_parent, no reference is added, unlike in node_ref_child.
    if (self->place == a11y::ObjectPlace::Root)
        return self->tree->application();
    return self->tree->object(node->parent);
}

gint node_get_n_children(AtkObject* object)
{
    auto const* node = node_of(object);
    return node ? static_cast<gint>(node->children.size()) : 0;
}

AtkObject* node_ref_child(AtkObject* object, gint index)
{
    auto const* node = node_of(object);
    if (!node || index < 0 || static_cast<std::size_t>(index) >= node->children.size())
        return nullptr;
    AtkObject* child = as_node(object)->tree->object(node->children[static_cast<std::size_t>(index)]);
    // The caller owns the reference it receives and will drop it, so one is added here to leave
    // the tree's own untouched.
    return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint node_get_index_in_parent(AtkObject* object)
{
    auto const* node = node_of(object);
    if (!node)
        return -1;
    return static_cast<gint>(node->index_in_parent);
}

AtkRole node_get_role(AtkObject* object)
{
    auto const* node = node_of(object);
    return node ? a11y::atk_role_for(*node) : ATK_ROLE_INVALID;
}

AtkStateSet* node_ref_state_set(AtkObject* object)
{
    AtkStateSet* set = atk_state_set_new();
    auto const* node = node_of(object);
    if (!node) {
        // Defunct is the state that tells a client to drop the object; it is reported alone, since
        // nothing else is known about a missing node.
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    auto placement = as_node(object)->tree->host().placement();
    // When the host reports no placement, the window counts as active.
    auto activity = !placement || placement->active ? a11y::WindowActivity::Active : a11y::WindowActivity::Inactive;
    a11y::StateMask mask = a11y::states_for(*node, activity);
    // The bit number is the AtkStateType value itself, so a mask with only bit 3 set adds the
    // state whose value is 3.
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (mask & (a11y::StateMask { 1 } << bit))
            atk_state_set_add_state(set, static_cast<AtkStateType>(bit));
    }
    return set;
}

AtkAttributeSet* add_attribute(AtkAttributeSet* set, char const* name, char const* value)
{
    // The caller frees the set with atk_attribute_set_free, which uses g_free on the struct and
    // both strings, so all three must come from GLib's allocator.
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value);
    return g_slist_append(set, attribute);
}

AtkAttributeSet* node_get_attributes(AtkObject* object)
{
    auto const* node = node_of(object);
    if (!node)
        return nullptr;
    // The node id lets scripts and tests find an element without relying on
    // its label, which follows the language.
    AtkAttributeSet* set = add_attribute(nullptr, "toolkit", "vuma");
    return add_attribute(set, "id", node->id.c_str());
}

// Declared here because the class init below needs it, while its body has to follow the type
// macros that define vuma_node_accessible_parent_class.
void node_finalize(GObject* object);

// --- AtkComponent -----------------------------------------------------------

// The node's rectangle in the asked coordinates; false when it has none.
bool node_extents(gpointer object, AtkCoordType coords, double& x, double& y, double& w, double& h)
{
    auto const* node = node_of(object);
    if (!node)
        return false;
    auto* self = as_node(object);
    auto placement = self->tree->host().placement();
    // Node bounds are divided by the pixel ratio, while the window's size and origin are used as
    // they come. With a ratio of 2, bounds from x 100 to 300 become x 50 and width 100. A missing
    // or non-positive ratio counts as 1, which also rules out a division by zero.
    double ratio = placement && placement->pixel_ratio > 0 ? placement->pixel_ratio : 1.0;
    // The root stands for the whole window, so its own bounds are ignored and it needs a placement
    // to have a size.
    if (self->place == a11y::ObjectPlace::Root) {
        if (!placement)
            return false;
        x = 0;
        y = 0;
        w = placement->size.width;
        h = placement->size.height;
    } else {
        if (!node->bounds)
            return false;
        x = node->bounds->x0 / ratio;
        y = node->bounds->y0 / ratio;
        w = node->bounds->width() / ratio;
        h = node->bounds->height() / ratio;
    }
    // Up to here x and y are relative to the window; the other coordinate types are derived from
    // that.
    switch (coords) {
    case ATK_XY_SCREEN:
        // Without the window's origin a screen position cannot be given, so the answer is
        // "unknown" and not a window position passed off as one.
        if (!placement)
            return false;
        x += placement->origin.x;
        y += placement->origin.y;
        break;
    // Subtracts the parent's window position: a child at window x 50 in a parent at 30 gets 20.
    // The parent is asked in window coordinates, so the recursion stops after one level. If the
    // parent has no rectangle, the window coordinates are kept.
    case ATK_XY_PARENT: {
        if (self->place == a11y::ObjectPlace::Root)
            break;
        double px = 0, py = 0, pw = 0, ph = 0;
        AtkObject* parent = self->tree->object(node->parent);
        if (parent && node_extents(parent, ATK_XY_WINDOW, px, py, pw, ph)) {
            x -= px;
            y -= py;
        }
        break;
    }
    case ATK_XY_WINDOW:
    default:
        break;
    }
    return true;
}

void component_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords)
{
    double fx = 0, fy = 0, fw = 0, fh = 0;
    bool known = node_extents(component, coords, fx, fy, fw, fh);
    // Callers may pass null for the values they do not want. An unknown rectangle is reported as
    // -1 in all four.
    auto set = [](gint* out, gint value) {
        if (out)
            *out = value;
    };
    set(x, known ? static_cast<gint>(std::lround(fx)) : -1);
    set(y, known ? static_cast<gint>(std::lround(fy)) : -1);
    set(width, known ? static_cast<gint>(std::lround(fw)) : -1);
    set(height, known ? static_cast<gint>(std::lround(fh)) : -1);
}

gboolean component_grab_focus(AtkComponent* component)
{
    return perform(component, { ui::SemanticActionKind::Focus });
}

void component_init(AtkComponentIface* iface)
{
    iface->get_extents = component_get_extents;
    iface->grab_focus = component_grab_focus;
}

// --- AtkAction --------------------------------------------------------------

gint action_get_n_actions(AtkAction* action)
{
    auto const* node = node_of(action);
    // A node has at most one action, at index 0, and has it exactly when action_name_for gives it
    // a name. The other action callbacks follow the same rule.
    return node && a11y::action_name_for(*node) ? 1 : 0;
}

gboolean action_do_action(AtkAction* action, gint index)
{
    // Checked again at the time of the call, since the node may have lost its action after the
    // client listed it.
    if (index != 0 || action_get_n_actions(action) == 0)
        return FALSE;
    return perform(action, { ui::SemanticActionKind::Press });
}

char const* action_get_name(AtkAction* action, gint index)
{
    auto const* node = node_of(action);
    return index == 0 && node ? a11y::action_name_for(*node) : nullptr;
}

char const* action_get_localized_name(AtkAction* action, gint index)
{
    char const* name = action_get_name(action, index);
    if (!name)
        return nullptr;
    // Every name other than "activate" is shown as "Click", so a new name from action_name_for
    // needs its own case here.
    return std::strcmp(name, "activate") == 0 ? "Activate" : "Click";
}

char const* action_get_description(AtkAction* action, gint index)
{
    // An empty string means the action exists but has no description; null means there is no such
    // action.
    return action_get_name(action, index) ? "" : nullptr;
}

char const* action_get_keybinding(AtkAction*, gint)
{
    return "";
}

void action_init(AtkActionIface* iface)
{
    iface->do_action = action_do_action;
    iface->get_n_actions = action_get_n_actions;
    iface->get_name = action_get_name;
    iface->get_localized_name = action_get_localized_name;
    iface->get_description = action_get_description;
    iface->get_keybinding = action_get_keybinding;
}

// --- AtkText ----------------------------------------------------------------
// ATK counts in characters, the application's edits in bytes of UTF-8.

std::string const& text_of(gpointer object)
{
    // Shared by nodes that are gone or have no text, so callers get a valid reference without a
    // null test. Otherwise the reference points into the snapshot, so fetch it again after an
    // action instead of keeping it.
    static std::string const none;
    auto const* node = node_of(object);
    return node && node->text ? *node->text : none;
}

gint char_count(std::string const& text)
{
    // Counts code points, not bytes: "né" has 2 characters in 3 bytes.
    return static_cast<gint>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// The byte offset of character `offset`, clamped to the text.
std::size_t byte_at(std::string const& text, gint offset)
{
    gint count = char_count(text);
    offset = std::clamp(offset, 0, count);
    // In "né!" character 2 is at byte 3, because the "é" takes two bytes.
    return static_cast<std::size_t>(g_utf8_offset_to_pointer(text.data(), offset) - text.data());
}

// Characters [start, end); end -1 means to the end.
std::string char_range(std::string const& text, gint start, gint end)
{
    gint count = char_count(text);
    // The end is settled first so that the start can be clamped to it, which keeps the length
    // below from going negative. For 5 characters, start 7 and end -1 become 5 and 5, an empty
    // string.
    if (end < 0 || end > count)
        end = count;
    start = std::clamp(start, 0, end);
    std::size_t from = byte_at(text, start);
    std::size_t to = byte_at(text, end);
    return text.substr(from, to - from);
}

gchar* text_get_text(AtkText* text, gint start, gint end)
{
    // ATK's caller releases the text with g_free, so it gets a copy of its own.
    return g_strdup(char_range(text_of(text), start, end).c_str());
}

gint text_get_character_count(AtkText* text)
{
    return char_count(text_of(text));
}

gunichar text_get_character_at_offset(AtkText* text, gint offset)
{
    auto const& s = text_of(text);
    // Tested before byte_at, which would clamp a wrong offset and return a character that was not
    // asked for.
    if (offset < 0 || offset >= char_count(s))
        return 0;
    return g_utf8_get_char(s.data() + byte_at(s, offset));
}

gint text_get_caret_offset(AtkText* text)
{
    auto* self = as_node(text);
    if (!self->tree)
        return 0;
    // The tree remembers the caret apart from the text, so it is capped in case the text has
    // become shorter.
    return std::min(self->tree->caret(*self->id), char_count(text_of(text)));
}

// Turns a character range into the byte range the host expects, accepting the ends in either
// order. In "né!" both 1 to 2 and 2 to 1 select bytes 1 to 3. Equal ends select nothing and just
// place the caret.
bool select_chars(gpointer object, gint start, gint end)
{
    auto const& s = text_of(object);
    ui::SemanticAction action { ui::SemanticActionKind::SetSelection };
    action.start = byte_at(s, std::min(start, end));
    action.end = byte_at(s, std::max(start, end));
    return perform(object, action);
}

gboolean text_set_caret_offset(AtkText* text, gint offset)
{
    auto* self = as_node(text);
    if (!self->tree || !select_chars(text, offset, offset))
        return FALSE;
    // Recorded only after the host has accepted the move, and clamped to a freshly read text.
    self->tree->set_caret(*self->id, std::clamp(offset, 0, char_count(text_of(text))));
    return TRUE;
}

bool is_word_char(gunichar c)
{
    // The apostrophe counts, so "don't" is one word.
    return g_unichar_isalnum(c) || c == '_' || c == '\'';
}

// The stretch of `granularity` around character `offset`, as characters.
void granule_at(std::string const& s, gint offset, AtkTextGranularity granularity, gint& start, gint& end)
{
    gint count = char_count(s);
    offset = std::clamp(offset, 0, count);
    // The text is decoded once into an array, because the scans below step backwards and index by
    // character, which UTF-8 with its varying widths does not allow directly.
    std::vector<gunichar> chars;
    chars.reserve(static_cast<std::size_t>(count));
    for (char const* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p))
        chars.push_back(g_utf8_get_char(p));
    auto at = [&](gint i) { return chars[static_cast<std::size_t>(i)]; };
    switch (granularity) {
    case ATK_TEXT_GRANULARITY_CHAR:
        // At the end of the text this gives an empty range, with start and end both equal to the
        // count.
        start = offset;
        end = std::min(offset + 1, count);
        return;
    case ATK_TEXT_GRANULARITY_WORD: {
        // The word and the spaces after it, as GTK's entries report it.
        start = offset;
        while (start > 0 && is_word_char(at(start - 1)))
            --start;
        end = offset;
        while (end < count && is_word_char(at(end)))
            ++end;
        // Everything that is not a word character goes with the word before it, punctuation
        // included: in "hi, you" offset 1 gives 0 to 4, which is "hi, ".
        while (end < count && !is_word_char(at(end)))
            ++end;
        return;
    }
    case ATK_TEXT_GRANULARITY_LINE:
    case ATK_TEXT_GRANULARITY_PARAGRAPH: {
        start = offset;
        while (start > 0 && at(start - 1) != '\n')
            --start;
        end = offset;
        while (end < count && at(end) != '\n')
            ++end;
        // The line break belongs to the line it ends, so consecutive lines meet without a gap. In
        // "ab\ncd" offset 1 gives 0 to 3 and offset 3 gives 3 to 5.
        if (end < count)
            ++end;
        return;
    }
    default: // sentences: the draft is short, read it whole
        start = 0;
        end = count;
        return;
    }
}

gchar* text_get_string_at_offset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end)
{
    auto const& s = text_of(text);
    gint from = 0, to = 0;
    granule_at(s, offset, granularity, from, to);
    if (start)
        *start = from;
    if (end)
        *end = to;
    return g_strdup(char_range(s, from, to).c_str());
}

// Maps ATK's older boundary types to granularities, so both kinds of request share granule_at. The
// start and end variants are treated alike, and the line boundaries take the default.
AtkTextGranularity granularity_of(AtkTextBoundary boundary)
{
    switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR:
        return ATK_TEXT_GRANULARITY_CHAR;
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END:
        return ATK_TEXT_GRANULARITY_WORD;
    case ATK_TEXT_BOUNDARY_SENTENCE_START:
    case ATK_TEXT_BOUNDARY_SENTENCE_END:
        return ATK_TEXT_GRANULARITY_SENTENCE;
    default:
        return ATK_TEXT_GRANULARITY_LINE;
    }
}

gchar* text_get_text_at_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    return text_get_string_at_offset(text, offset, granularity_of(boundary), start, end);
}

gchar* text_get_text_before_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    auto const& s = text_of(text);
    gint from = 0, to = 0;
    granule_at(s, offset, granularity_of(boundary), from, to);
    // The character just before the current stretch lies in the previous one, so looking up from -
    // 1 finds it. In "hi you" offset 4 is in 3 to 6, and character 2 leads to 0 to 3, "hi ". In
    // the first stretch the result is empty.
    if (from > 0)
        granule_at(s, from - 1, granularity_of(boundary), from, to);
    else
        to = from;
    if (start)
        *start = from;
    if (end)
        *end = to;
    return g_strdup(char_range(s, from, to).c_str());
}

gchar* text_get_text_after_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    auto const& s = text_of(text);
    gint from = 0, to = 0;
    granule_at(s, offset, granularity_of(boundary), from, to);
    // The next stretch begins where the current one ends: in "hi you" offset 0 ends at 3, which
    // leads to "you". After the last stretch the result is empty, at the end of the text.
    if (to < char_count(s))
        granule_at(s, to, granularity_of(boundary), from, to);
    else
        from = to;
    if (start)
        *start = from;
    if (end)
        *end = to;
    return g_strdup(char_range(s, from, to).c_str());
}

gint text_get_n_selections(AtkText*)
{
    // The application does not report its selection per node.
    return 0;
}

gchar* text_get_selection(AtkText*, gint, gint* start, gint* end)
{
    if (start)
        *start = 0;
    if (end)
        *end = 0;
    return nullptr;
}

gboolean text_add_selection(AtkText* text, gint start, gint end)
{
    // The host takes a single selection, so adding one sets it.
    return select_chars(text, start, end);
}

gboolean text_set_selection(AtkText* text, gint index, gint start, gint end)
{
    return index == 0 && select_chars(text, start, end);
}

gboolean text_remove_selection(AtkText* text, gint index)
{
    if (index != 0)
        return FALSE;
    // Removing a selection means collapsing it to the caret, which leaves the text unchanged.
    gint caret = text_get_caret_offset(text);
    return select_chars(text, caret, caret);
}

void text_init(AtkTextIface* iface)
{
    iface->get_text = text_get_text;
    iface->get_character_count = text_get_character_count;
    iface->get_character_at_offset = text_get_character_at_offset;
    iface->get_caret_offset = text_get_caret_offset;
    iface->set_caret_offset = text_set_caret_offset;
    iface->get_string_at_offset = text_get_string_at_offset;
    iface->get_text_at_offset = text_get_text_at_offset;
    iface->get_text_before_offset = text_get_text_before_offset;
    iface->get_text_after_offset = text_get_text_after_offset;
    iface->get_n_selections = text_get_n_selections;
    iface->get_selection = text_get_selection;
    iface->add_selection = text_add_selection;
    iface->set_selection = text_set_selection;
    iface->remove_selection = text_remove_selection;
}

// --- AtkEditableText --------------------------------------------------------
// Each edit is a selection followed by the operation, as a user would do
// it; the tree then reads the application's new text back.

void after_edit(gpointer object, std::optional<gint> caret = std::nullopt)
{
    auto* self = as_node(object);
    if (self->tree)
        self->tree->text_edited(*self->id, caret);
}

void editable_set_text_contents(AtkEditableText* text, gchar const* contents)
{
    // Null contents clear the text.
    if (perform(text, { ui::SemanticActionKind::SetText, contents ? contents : "" }))
        after_edit(text);
}

void editable_insert_text(AtkEditableText* text, gchar const* string, gint length, gint* position)
{
    if (!string || !position)
        return;
    // The length is in bytes, unlike the position, and a negative one means the string ends at its
    // terminating null.
    std::string inserted = length < 0 ? std::string(string) : std::string(string, static_cast<std::size_t>(length));
    // The insertion goes to the host's current selection, so the caret is put at the wanted
    // position first. If that is refused, nothing may be inserted, or the text would land
    // elsewhere.
    if (!select_chars(text, *position, *position))
        return;
    if (!perform(text, { ui::SemanticActionKind::InsertText, inserted }))
        return;
    *position += char_count(inserted);
    // The position is also an output and now stands after the inserted text, counted in
    // characters: inserting "né" at 3 moves it to 5.
    after_edit(text, *position);
}

void edit_range(gpointer object, gint start, gint end, ui::SemanticActionKind kind)
{
    auto const& s = text_of(object);
    // A negative end means the end of the text and has to be resolved before select_chars, which
    // would take it as the smaller offset and clamp it to 0.
    if (end < 0)
        end = char_count(s);
    // The operation works on whatever is selected, so it must not run if the selection was
    // refused. Deleting 2 to 5 leaves the caret at 2; copying the same range leaves it at 5.
    if (!select_chars(object, start, end))
        return;
    if (!perform(object, { kind }))
        return;
    // Cutting and deleting leave the caret where the range began; where a
    // paste ends is not known here, so the caret goes to the end.
    switch (kind) {
    case ui::SemanticActionKind::Copy:
        after_edit(object, std::max(start, end));
        break;
    case ui::SemanticActionKind::Paste:
        after_edit(object);
        break;
    default:
        after_edit(object, std::min(start, end));
        break;
    }
}

void editable_delete_text(AtkEditableText* text, gint start, gint end)
{
    // Nothing to delete. With an empty selection a backward delete would act like the Backspace
    // key and take the character before the caret.
    if (start == end)
        return;
    edit_range(text, start, end, ui::SemanticActionKind::DeleteBackward);
}

void editable_copy_text(AtkEditableText* text, gint start, gint end)
{
    edit_range(text, start, end, ui::SemanticActionKind::Copy);
}

void editable_cut_text(AtkEditableText* text, gint start, gint end)
{
    edit_range(text, start, end, ui::SemanticActionKind::Cut);
}

void editable_paste_text(AtkEditableText* text, gint position)
{
    // An empty range, so the paste inserts at the position and replaces nothing.
    edit_range(text, position, position, ui::SemanticActionKind::Paste);
}

void editable_init(AtkEditableTextIface* iface)
{
    iface->set_text_contents = editable_set_text_contents;
    iface->insert_text = editable_insert_text;
    iface->delete_text = editable_delete_text;
    iface->copy_text = editable_copy_text;
    iface->cut_text = editable_cut_text;
    iface->paste_text = editable_paste_text;
}

// AtkWindow has signals but no methods to fill in; the function exists because the interface macro
// needs one.
void window_init(AtkWindowIface*)
{
}

} // namespace

// The node type comes first because the entry and window types name it as their parent. Each macro
// expects functions called after its second argument, such as vuma_node_accessible_init, and also
// defines the matching _parent_class pointer.
G_DEFINE_TYPE_WITH_CODE(VumaNodeAccessible, vuma_node_accessible, ATK_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, component_init) G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, action_init))

G_DEFINE_TYPE_WITH_CODE(VumaEntryAccessible, vuma_entry_accessible, vuma_node_accessible_get_type(),
    G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, text_init) G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, editable_init))

G_DEFINE_TYPE_WITH_CODE(VumaWindowAccessible, vuma_window_accessible, vuma_node_accessible_get_type(),
    G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, window_init))

G_DEFINE_TYPE(VumaAppAccessible, vuma_app_accessible, ATK_TYPE_OBJECT)

static void vuma_node_accessible_init(VumaNodeAccessible* self)
{
    // A fresh object is detached but already usable: node_of finds no tree, so queries get neutral
    // answers until new_node_object fills in the fields.
    self->tree = nullptr;
    self->id = new std::string();
    self->place = a11y::ObjectPlace::Inner;
}

static void vuma_node_accessible_class_init(VumaNodeAccessibleClass* klass)
{
    // The entry and window classes start as copies of this one, so they inherit the finalizer and
    // all the callbacks below, and their own class inits stay empty.
    G_OBJECT_CLASS(klass)->finalize = node_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = node_get_name;
    atk->get_description = node_get_description;
    atk->get_parent = node_get_parent;
    atk->get_n_children = node_get_n_children;
    atk->ref_child = node_ref_child;
    atk->get_index_in_parent = node_get_index_in_parent;
    atk->get_role = node_get_role;
    atk->ref_state_set = node_ref_state_set;
    atk->get_attributes = node_get_attributes;
}

static void vuma_entry_accessible_init(VumaEntryAccessible*)
{
}
static void vuma_entry_accessible_class_init(VumaEntryAccessibleClass*)
{
}
static void vuma_window_accessible_init(VumaWindowAccessible*)
{
}
static void vuma_window_accessible_class_init(VumaWindowAccessibleClass*)
{
}

namespace {

void node_finalize(GObject* object)
{
    delete as_node(object)->id;
    // Chaining up comes last, since the parent's finalizer releases the AtkObject part of the
    // instance.
    G_OBJECT_CLASS(vuma_node_accessible_parent_class)->finalize(object);
}

VumaAppAccessible* as_app(gpointer object)
{
    return reinterpret_cast<VumaAppAccessible*>(object);
}

// The application's one child is the published root, once there is one.
AtkObject* app_root(AtkObject* object)
{
    auto* self = as_app(object);
    // An empty snapshot has no root to ask for, so the size is tested first.
    if (!self->tree || self->tree->published().size() == 0)
        return nullptr;
    return self->tree->object(self->tree->published().root());
}

gint app_get_n_children(AtkObject* object)
{
    return app_root(object) ? 1 : 0;
}

AtkObject* app_ref_child(AtkObject* object, gint index)
{
    AtkObject* root = index == 0 ? app_root(object) : nullptr;
    return root ? ATK_OBJECT(g_object_ref(root)) : nullptr;
}

AtkObject* app_get_parent(AtkObject*)
{
    return nullptr;
}

gint app_get_index_in_parent(AtkObject*)
{
    return -1;
}

AtkStateSet* app_ref_state_set(AtkObject*)
{
    return atk_state_set_new();
}

} // namespace

static void vuma_app_accessible_init(VumaAppAccessible* self)
{
    self->tree = nullptr;
}

static void vuma_app_accessible_class_init(VumaAppAccessibleClass* klass)
{
    // The name and role callbacks are not replaced: AtkObject's own return what
    // new_application_object stored.
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = app_get_n_children;
    atk->ref_child = app_ref_child;
    atk->get_parent = app_get_parent;
    atk->get_index_in_parent = app_get_index_in_parent;
    atk->ref_state_set = app_ref_state_set;
}

namespace a11y {

AtkObject* new_node_object(AtkTree& tree, PublishedNode const& node, ObjectPlace place)
{
    GType type = vuma_node_accessible_get_type();
    // Being editable wins over being the root, so an editable root offers the text interfaces and
    // not AtkWindow.
    if (node.editable())
        type = vuma_entry_accessible_get_type();
    else if (place == ObjectPlace::Root)
        type = vuma_window_accessible_get_type();
    // The caller receives the reference that g_object_new creates. The tree pointer set next is
    // not counted, so detach_node_object must be called before the tree is destroyed.
    auto* object = static_cast<VumaNodeAccessible*>(g_object_new(type, nullptr));
    object->tree = &tree;
    *object->id = node.id;
    object->place = place;
    atk_object_set_accessible_id(ATK_OBJECT(object), node.id.c_str());
    return ATK_OBJECT(object);
}

void detach_node_object(AtkObject* object)
{
    // Clients may still hold references, so the object is cut off and not freed. From here on
    // node_of returns null and the object reports itself as defunct.
    as_node(object)->tree = nullptr;
}

std::string const& node_object_id(AtkObject* object)
{
    // The object's own copy of the id, so it can still be read after detaching.
    return *as_node(object)->id;
}

AtkObject* new_application_object(AtkTree& tree, std::string const& name)
{
    auto* object = static_cast<VumaAppAccessible*>(g_object_new(vuma_app_accessible_get_type(), nullptr));
    object->tree = &tree;
    AtkObject* atk = ATK_OBJECT(object);
    atk_object_set_role(atk, ATK_ROLE_APPLICATION);
    atk_object_set_name(atk, name.c_str());
    return atk;
}

void detach_application_object(AtkObject* object)
{
    as_app(object)->tree = nullptr;
}

void register_object_types()
{
    // Taking and dropping a class reference runs the class setup now, so the types are complete
    // before the first object is made.
    for (GType type : { vuma_node_accessible_get_type(), vuma_entry_accessible_get_type(),
             vuma_window_accessible_get_type(), vuma_app_accessible_get_type() })
        g_type_class_unref(g_type_class_ref(type));
    // None of the types here implements these interfaces, so nothing else in this code would load
    // them. Referencing the default interface runs its setup, which is where ATK registers the
    // interface's signals.
    for (GType type : { atk_document_get_type(), atk_hypertext_get_type(), atk_selection_get_type(),
             atk_table_get_type(), atk_value_get_type() })
        g_type_default_interface_unref(g_type_default_interface_ref(type));
}

} // namespace a11y
