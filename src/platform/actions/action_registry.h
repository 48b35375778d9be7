#pragma once

// Decoders of encoded actions by kind. The application registers its decoders
// at start; the executor looks them up for every dispatch.

#include "src/platform/actions/encoded_action.h"
#include "src/platform/actions/typed_action.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace actions {

// Parses the JSON text of one kind. Must not throw; a text that does not parse
// yields an ActionError with code Decode.
using ActionDecoder = std::function<base::Result<std::unique_ptr<TypedAction>, ActionError>(std::string_view json)>;

class ActionRegistry {
public:
    // Refuses a second decoder for the same kind.
    base::Result<void, ActionError> register_decoder(std::string kind, ActionDecoder decoder);
    bool has_kind(std::string_view kind) const;
    std::vector<std::string> kinds() const;

    base::Result<std::unique_ptr<TypedAction>, ActionError> decode(EncodedAction const& action) const;

private:
    std::map<std::string, ActionDecoder, std::less<>> m_decoders;
};

} // namespace actions
