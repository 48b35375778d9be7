#include "src/document/attachment.h"

namespace document {

std::string const& attachment_name(Attachment const& attachment)
{
    return std::visit([](auto const& variant) -> std::string const& { return variant.name; }, attachment);
}

std::string const& attachment_blob(Attachment const& attachment)
{
    return std::visit([](auto const& variant) -> std::string const& { return variant.blob; }, attachment);
}

} // namespace document
