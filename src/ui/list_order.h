#pragma once

// Workspaces, categories and channels are listed by their order read as an
// unsigned 32-bit number, the way the document readers sort them, so every
// list agrees with the readers' order: an order of -1 sorts last, not first.

#include <cstdint>

namespace chat_ui {

inline std::uint32_t order_key(std::int64_t order)
{
    return static_cast<std::uint32_t>(order);
}

// Less-than on records (or pointers to them) with an `order` field; meant for
// std::stable_sort, so equal orders keep the readers' order.
struct ByOrder {
    template <typename T>
    bool operator()(T const& a, T const& b) const
    {
        return order_key(a.order) < order_key(b.order);
    }
    template <typename T>
    bool operator()(T const* a, T const* b) const
    {
        return order_key(a->order) < order_key(b->order);
    }
};

} // namespace chat_ui
