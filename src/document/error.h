#pragma once

// The one error type of the document layer: a write that the document engine
// rejected, named by the step that made it. Such a rejection means the
// document handle or our own bookkeeping is wrong, so callers usually stop.

#include "src/platform/base/result.h"

#include <cstdint>

namespace document {

enum class Error : std::uint8_t {
    PutMap,        // "put map": creating a map under a key
    PutList,       // "put list": creating a list under a key
    PutText,       // "put text": creating a text object under a key
    InsertMessage, // "insert msg": appending a message map to a channel's list
    Text,          // "text": creating a message body
    Reactions,     // "rx": creating a message's reaction list
    Reaction,      // "rxentry": appending one reaction
    Mentions,      // "mentions": creating a message's mention list
    Mention,       // "mention": appending one mention
    History,       // "hist": creating a message's history list
    HistoryEntry,  // "hrec": appending one history entry
    Attachment,    // "att": creating a message's attachment map
    Put,           // "put": writing a scalar under a key
    Remove,        // "remove": deleting a key or a list element
    Splice,        // "splice": changing the content of a text object
};

// The step's short name, e.g. "insert msg". Never null.
char const* describe(Error error);

template <typename T>
using Result = base::Result<T, Error>;

} // namespace document
