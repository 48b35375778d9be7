/*
 * Builds and tests sets of capabilities held as bits: Read 1, Write 2, Call 4. Changes return a
 * new context and leave the original as it was.
 */
#include "src/platform/ui/permission_context.h"

namespace ui {

PermissionContext PermissionContext::permissive()
{
    // Lists each capability by hand, so a new one needs adding here.
    return PermissionContext(bit(Capability::Read) | bit(Capability::Write) | bit(Capability::Call));
}

PermissionContext PermissionContext::restrictive()
{
    return PermissionContext(0);
}

PermissionContext PermissionContext::granting(Capability capability) const
{
    return PermissionContext(m_granted | bit(capability));
}

PermissionContext PermissionContext::revoking(Capability capability) const
{
    return PermissionContext(m_granted & ~bit(capability));
}

bool PermissionContext::check(Capability capability) const
{
    return (m_granted & bit(capability)) != 0;
}

} // namespace ui
