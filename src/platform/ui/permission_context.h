#pragma once

// What the embedding environment allows the application to do. The framework
// hands one to every draw; the application consults it before acting.

#include <cstdint>

namespace ui {

enum class Capability : std::uint8_t {
    Read,  // show stored content (attachments, images)
    Write, // change the document
    Call,  // microphone, camera and screen in calls
};

class PermissionContext {
public:
    // Everything allowed: the interactive app on its own desktop.
    static PermissionContext permissive();
    // Nothing allowed; grant capabilities one by one (tests, embedded views).
    static PermissionContext restrictive();

    PermissionContext granting(Capability capability) const;
    PermissionContext revoking(Capability capability) const;

    bool check(Capability capability) const;
    bool operator==(PermissionContext const&) const = default;

private:
    explicit PermissionContext(std::uint32_t granted)
        : m_granted(granted)
    {
    }
    static std::uint32_t bit(Capability c) { return 1u << static_cast<unsigned>(c); }

    std::uint32_t m_granted = 0;
};

} // namespace ui
