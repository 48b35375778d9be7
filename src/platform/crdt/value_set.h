#pragma once

// The concurrent values of one map key or list element, ascending by op id,
// the winner last.
//
// Nearly every slot holds exactly one value, so that one is stored inline and
// a vector is only allocated while a conflict lasts: this saves an allocation
// and a cache miss per key on every build, load, read and copy of a document.

#include "src/platform/crdt/op.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace crdt {

class ValueSet {
public:
    bool empty() const { return size() == 0; }
    std::size_t size() const { return m_many.empty() ? std::size_t(m_has_one) : m_many.size(); }

    ValueOp const* begin() const { return m_many.empty() ? &m_one : m_many.data(); }
    ValueOp const* end() const { return begin() + size(); }
    ValueOp* begin() { return m_many.empty() ? &m_one : m_many.data(); }
    ValueOp* end() { return begin() + size(); }
    // Precondition: not empty.
    ValueOp const& back() const { return *(end() - 1); }

    void insert(std::size_t index, ValueOp value)
    {
        if (empty()) {
            m_one = std::move(value);
            m_has_one = true;
            return;
        }
        if (m_many.empty()) {
            m_many.reserve(2);
            m_many.push_back(std::move(m_one));
            m_one = {};
            m_has_one = false;
        }
        m_many.insert(m_many.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    }
    void push_back(ValueOp value) { insert(size(), std::move(value)); }

    template <typename Predicate>
    void erase_if(Predicate predicate)
    {
        if (m_many.empty()) {
            if (m_has_one && predicate(std::as_const(m_one))) {
                m_one = {};
                m_has_one = false;
            }
            return;
        }
        std::erase_if(m_many, predicate);
        if (m_many.size() == 1) {
            m_one = std::move(m_many.front());
            m_has_one = true;
            m_many = {};
        }
    }

private:
    ValueOp m_one;
    bool m_has_one = false;
    std::vector<ValueOp> m_many; // two or more, or empty
};

} // namespace crdt
