#pragma once

// An optional value kept on the heap: what std::optional<T> is to a record,
// at the size of a pointer. For fields that few records hold but that are
// large (an agent's work, an attachment, a resource reference): a channel of
// 30 000 message records otherwise carries hundreds of bytes of empty
// optionals per message, which is memory to allocate and touch on every read.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace document {

template <typename T>
class Boxed {
public:
    Boxed() = default;
    Boxed(std::nullopt_t) { }
    // From anything a T can be made of (an ImageAttachment for an Attachment).
    // clang-format off
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed> && !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>
            && !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> && std::is_constructible_v<T, U &&>)
    Boxed(U&& value)
        // clang-format on
        : m_value(std::make_unique<T>(std::forward<U>(value)))
    {
    }
    Boxed(std::optional<T> value)
        : m_value(value ? std::make_unique<T>(std::move(*value)) : nullptr)
    {
    }
    Boxed(Boxed const& other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {
    }
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(Boxed const& other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(std::nullopt_t)
    {
        m_value.reset();
        return *this;
    }
    // clang-format off
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed> && !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>
            && !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> && std::is_constructible_v<T, U &&>)
    Boxed& operator=(U&& value)
    // clang-format on
    {
        m_value = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }
    Boxed& operator=(std::optional<T> value)
    {
        m_value = value ? std::make_unique<T>(std::move(*value)) : nullptr;
        return *this;
    }

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *m_value; }
    T const& operator*() const { return *m_value; }
    T* operator->() { return m_value.get(); }
    T const* operator->() const { return m_value.get(); }
    template <typename U>
    T value_or(U&& fallback) const
    {
        return m_value ? *m_value : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() { m_value.reset(); }
    std::optional<T> optional() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    friend bool operator==(Boxed const& a, Boxed const& b)
    {
        if (!a.m_value || !b.m_value)
            return !a.m_value && !b.m_value;
        return *a.m_value == *b.m_value;
    }
    friend bool operator==(Boxed const& a, std::nullopt_t) { return !a.m_value; }
    // Spelled out: std::optional's own comparison with any value would take
    // an empty optional as unequal to an empty box.
    friend bool operator==(Boxed const& a, T const& b) { return a.m_value && *a.m_value == b; }
    friend bool operator==(Boxed const& a, std::optional<T> const& b)
    {
        if (!a.m_value || !b)
            return !a.m_value && !b;
        return *a.m_value == *b;
    }

private:
    std::unique_ptr<T> m_value;
};

} // namespace document
