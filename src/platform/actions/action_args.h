#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace actions {

// The named text arguments of one invocation of a published action.
class ActionArgs {
public:
    ActionArgs() = default;
    explicit ActionArgs(std::map<std::string, std::string, std::less<>> values)
        : m_values(std::move(values))
    {
    }

    // One argument under `key`, e.g. "value"; nothing when the caller left it out.
    std::optional<std::string> text(std::string_view key) const;

    void set(std::string key, std::string value) { m_values.insert_or_assign(std::move(key), std::move(value)); }

private:
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace actions
