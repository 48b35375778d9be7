#pragma once

// Sets or unsets environment variables for one test and restores the previous
// values when it ends, so tests do not leak into each other.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnv {
public:
    using Setting = std::pair<std::string, std::optional<std::string>>; // nullopt = unset

    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<Setting> settings)
    {
        for (auto const& [name, value] : settings)
            set(name, value);
    }
    ~ScopedEnv()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            apply(it->first, it->second);
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

    void set(std::string const& name, std::optional<std::string> const& value)
    {
        char const* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

private:
    static void apply(std::string const& name, std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<Setting> m_saved;
};

} // namespace test_support
