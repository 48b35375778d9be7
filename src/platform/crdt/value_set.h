#pragma once

// The concurrent values of one map key or list element, ascending by op id,
// the winner last.
//
// Nearly every slot holds exactly one value, so that one is stored inline and
// a vector is only allocated while a conflict lasts: this saves an allocation
// and a cache miss per key on every build, load, read and copy of a document.
// The inline value is present when its id is set (op counters start at 1),
// which keeps map entries and list elements a word smaller.

#include "src/platform/base/result.h"
#include "src/platform/crdt/op.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace crdt {

class ValueSet {
public:
    ValueSet() = default;
    ValueSet(ValueSet const& other)
        : m_one(other.m_one)
        , m_many(other.m_many ? std::make_unique<std::vector<ValueOp>>(*other.m_many) : nullptr)
    {
    }
    ValueSet& operator=(ValueSet const& other)
    {
        if (this != &other)
            *this = ValueSet(other);
        return *this;
    }
    ValueSet(ValueSet&&) noexcept = default;
    ValueSet& operator=(ValueSet&&) noexcept = default;

    bool empty() const { return size() == 0; }
    std::size_t size() const { return m_many ? m_many->size() : std::size_t(has_one()); }

    ValueOp const* begin() const { return m_many ? m_many->data() : &m_one; }
    ValueOp const* end() const { return begin() + size(); }
    ValueOp* begin() { return m_many ? m_many->data() : &m_one; }
    ValueOp* end() { return begin() + size(); }
    // Precondition: not empty.
    ValueOp const& back() const { return *(end() - 1); }

    void insert(std::size_t index, ValueOp value)
    {
        if (value.id.counter == 0)
            base::stop("crdt: a value without an op id");
        if (empty()) {
            m_one = std::move(value);
            return;
        }
        if (!m_many) {
            m_many = std::make_unique<std::vector<ValueOp>>();
            m_many->reserve(2);
            m_many->push_back(std::move(m_one));
            m_one = {};
        }
        m_many->insert(m_many->begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    }
    void push_back(ValueOp value) { insert(size(), std::move(value)); }

    template <typename Predicate>
    void erase_if(Predicate predicate)
    {
        if (!m_many) {
            if (has_one() && predicate(std::as_const(m_one)))
                m_one = {};
            return;
        }
        std::erase_if(*m_many, predicate);
        if (m_many->size() <= 1) {
            if (m_many->size() == 1)
                m_one = std::move(m_many->front());
            m_many.reset();
        }
    }

private:
    bool has_one() const { return m_one.id.counter != 0; }

    ValueOp m_one;
    std::unique_ptr<std::vector<ValueOp>> m_many; // set while two or more values conflict
};

} // namespace crdt
