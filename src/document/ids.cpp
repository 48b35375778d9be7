/*
 * The random bytes come from libuuid, so ids need no shared counter.
 */
#include "src/document/ids.h"

#include "src/platform/base/hex.h"

#include <uuid/uuid.h>

namespace document {

std::string new_id(std::string_view prefix)
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    return std::string(prefix) + base::hex_encode(uuid);
}

} // namespace document
