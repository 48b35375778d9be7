/*
 * Turns a document write error into a short constant string.
 */
#include "src/document/error.h"

namespace document {

char const* describe(Error error)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out an Error value added without a name here.
    switch (error) {
    case Error::PutMap:
        return "put map";
    case Error::PutList:
        return "put list";
    case Error::PutText:
        return "put text";
    case Error::InsertMessage:
        return "insert msg";
    case Error::Text:
        return "text";
    case Error::Reactions:
        return "rx";
    case Error::Reaction:
        return "rxentry";
    case Error::Mentions:
        return "mentions";
    case Error::Mention:
        return "mention";
    case Error::History:
        return "hist";
    case Error::HistoryEntry:
        return "hrec";
    case Error::Attachment:
        return "att";
    case Error::Put:
        return "put";
    case Error::Remove:
        return "remove";
    case Error::Splice:
        return "splice";
    }
    // Reached by a value outside the enumerators, such as a cast integer.
    return "unknown document write";
}

} // namespace document
