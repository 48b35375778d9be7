/*
 * Turns a person's status into its stored spelling and back. The two functions must stay mirror
 * images: a new status needs a case in one and a comparison in the other.
 */
#include "src/document/records.h"

namespace document {

char const* status_name(PersonStatus status)
{
    switch (status) {
    case PersonStatus::Online:
        return "online";
    case PersonStatus::Idle:
        return "idle";
    case PersonStatus::Dnd:
        return "dnd";
    case PersonStatus::Offline:
        return "offline";
    }
    // Reached only when the value matches none of the enumerators, for example after a cast from
    // an integer.
    return "online";
}

PersonStatus status_from_name(std::string_view name)
{
    if (name == "idle")
        return PersonStatus::Idle;
    if (name == "dnd")
        return PersonStatus::Dnd;
    if (name == "offline")
        return PersonStatus::Offline;
    return PersonStatus::Online;
}

} // namespace document
