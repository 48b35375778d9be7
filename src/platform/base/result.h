#pragma once

// A small result type for fallible calls that cross a module boundary.
// C++20 has no std::expected; this offers the subset we use with the same
// names, so moving to std::expected later is a search and replace.

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <typename E>
class Unexpected {
public:
    explicit Unexpected(E error)
        : m_error(std::move(error))
    {
    }
    E& error() & { return m_error; }
    E&& error() && { return std::move(m_error); }
    E const& error() const& { return m_error; }

private:
    E m_error;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error)
{
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Stops the program: for states that cannot happen unless the code is wrong.
[[noreturn]] inline void stop(char const* message)
{
    std::fprintf(stderr, "fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // clang-format off
    template <typename U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Result>)
        && (!std::is_same_v<std::decay_t<U>, Unexpected<E>>)
    Result(U&& value)
        // clang-format on
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    template <typename G>
    Result(Unexpected<G> error)
        : m_storage(std::in_place_index<1>, E(std::move(error).error()))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        if (!has_value())
            stop("Result::value() on an error");
        return std::get<0>(m_storage);
    }
    T const& value() const&
    {
        if (!has_value())
            stop("Result::value() on an error");
        return std::get<0>(m_storage);
    }
    T&& value() &&
    {
        if (!has_value())
            stop("Result::value() on an error");
        return std::move(std::get<0>(m_storage));
    }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    E const& error() const&
    {
        if (has_value())
            stop("Result::error() on a value");
        return std::get<1>(m_storage);
    }
    E&& error() &&
    {
        if (has_value())
            stop("Result::error() on a value");
        return std::move(std::get<1>(m_storage));
    }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(m_storage) : T(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> m_storage;
};

// Result of a call that produces nothing but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <typename G>
    Result(Unexpected<G> error)
        : m_error(E(std::move(error).error()))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (m_failed)
            stop("Result::value() on an error");
    }
    E const& error() const&
    {
        if (!m_failed)
            stop("Result::error() on a value");
        return m_error;
    }

private:
    E m_error {};
    bool m_failed = false;
};

} // namespace base

// Propagates the error of a Result expression out of the enclosing function,
// which must itself return a Result with a compatible error type.
#define TRY(expr)                                                      \
    ({                                                                 \
        auto&& _try_result = (expr);                                   \
        if (!_try_result.has_value())                                  \
            return ::base::unexpected(std::move(_try_result).error()); \
        std::move(_try_result).value();                                \
    })
