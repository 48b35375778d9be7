#include "src/document/error.h"

namespace document {

char const* describe(Error error)
{
    switch (error) {
    case Error::PutMap:
        return "put map";
    case Error::PutList:
        return "put list";
    case Error::PutText:
        return "put text";
    case Error::InsertMsg:
        return "insert msg";
    case Error::Text:
        return "text";
    case Error::Rx:
        return "rx";
    case Error::RxEntry:
        return "rxentry";
    case Error::Mentions:
        return "mentions";
    case Error::Mention:
        return "mention";
    case Error::Hist:
        return "hist";
    case Error::Hrec:
        return "hrec";
    case Error::Att:
        return "att";
    case Error::Put:
        return "put";
    case Error::Remove:
        return "remove";
    case Error::Splice:
        return "splice";
    }
    return "unknown document write";
}

} // namespace document
