#pragma once

// The GObject types behind AtkTree's objects: one for every node, a subtype
// with AtkText and AtkEditableText for nodes that take text, one with
// AtkWindow for the root, and the application object above it. Each object
// reads its node from the tree's current snapshot by id, so a publication
// that changes only fields needs no work on the objects.

#include "src/platform/a11y/published_tree.h"

#include <atk/atk.h>

#include <string>

namespace a11y {

class AtkTree;

enum class ObjectPlace {
    Root,  // the top of the published tree (the window)
    Inner, // any other node
};

// A new object (one reference, the caller's) for `node`.
AtkObject* new_node_object(AtkTree& tree, PublishedNode const& node, ObjectPlace place);
// Cuts the object from its tree: from now on it reports itself defunct and
// does nothing. Clients may still hold it for a while.
void detach_node_object(AtkObject* object);
std::string const& node_object_id(AtkObject* object);

AtkObject* new_application_object(AtkTree& tree, std::string const& name);

// Makes our types and the ATK interfaces atk-bridge listens on known to
// GObject. The bridge hooks signals by type name when it starts; a signal
// whose interface no class has initialised yet is silently never heard.
void register_object_types();
void detach_application_object(AtkObject* object);

} // namespace a11y
