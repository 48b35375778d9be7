#pragma once

// A scalar as the document keeps it in a map slot or list element.
//
// Strings and bytes of up to 38 bytes sit inside the value itself: ids, user
// names, emoji and short labels make up most of a record's fields, and kept
// inline they cost no allocation when a document loads and no extra cache
// miss when a record is read. Longer ones are allocated. The value is the
// same 40 bytes as a ScalarValue.

#include "src/platform/crdt/types.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace crdt {

class StoredScalar {
public:
    StoredScalar() = default;
    explicit StoredScalar(ScalarValue const& value) { set(value); }
    StoredScalar(StoredScalar const& other) { copy_from(other); }
    StoredScalar(StoredScalar&& other) noexcept { take_from(other); }
    StoredScalar& operator=(StoredScalar const& other)
    {
        if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    StoredScalar& operator=(StoredScalar&& other) noexcept
    {
        if (this != &other) {
            release();
            take_from(other);
        }
        return *this;
    }
    ~StoredScalar() { release(); }

    bool is_counter() const { return m_kind == Kind::Counter; }
    // Adds `delta` to a counter (wrapping); false for anything else.
    bool increment(std::int64_t delta)
    {
        if (m_kind != Kind::Counter)
            return false;
        set_number(Kind::Counter, number() + static_cast<std::uint64_t>(delta));
        return true;
    }

    // The raw form, for the state snapshot: a kind code, then the bytes of
    // a string or bytes value or the number of any other.
    std::uint8_t kind_code() const { return static_cast<std::uint8_t>(m_kind); }
    bool holds_bytes() const { return has_bytes(); }
    std::string_view raw_bytes() const { return bytes(); }
    std::uint64_t raw_number() const { return number(); }
    // Nothing for an unknown kind code.
    static std::optional<StoredScalar> from_raw(std::uint8_t kind, std::uint64_t number, std::string_view bytes)
    {
        if (kind > static_cast<std::uint8_t>(Kind::Timestamp))
            return std::nullopt;
        StoredScalar scalar;
        auto k = static_cast<Kind>(kind);
        if (k == Kind::String || k == Kind::Bytes)
            scalar.set_bytes(k, bytes);
        else if (k != Kind::Null)
            scalar.set_number(k, k == Kind::Bool ? number != 0 : number);
        return scalar;
    }
    static bool kind_holds_bytes(std::uint8_t kind)
    {
        return kind == static_cast<std::uint8_t>(Kind::String) || kind == static_cast<std::uint8_t>(Kind::Bytes);
    }

    Value to_value() const
    {
        switch (m_kind) {
        case Kind::Null:
            return Null {};
        case Kind::Bool:
            return number() != 0;
        case Kind::Int:
            return static_cast<std::int64_t>(number());
        case Kind::Uint:
            return number();
        case Kind::Double: {
            double d;
            std::uint64_t bits = number();
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case Kind::String:
            return std::string(bytes());
        case Kind::Bytes: {
            std::string_view b = bytes();
            return Bytes(b.begin(), b.end());
        }
        case Kind::Counter:
            return Counter { static_cast<std::int64_t>(number()) };
        case Kind::Timestamp:
            return Timestamp { static_cast<std::int64_t>(number()) };
        }
        return Null {};
    }

private:
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Int,
        Uint,
        Double,
        String,
        Bytes,
        Counter,
        Timestamp,
    };
    static constexpr std::size_t inline_capacity = 38;
    static constexpr std::uint8_t out_of_line_marker = 0xFF;

    struct OutOfLine {
        char* data;
        std::size_t size;
    };

    std::uint64_t number() const
    {
        std::uint64_t n;
        std::memcpy(&n, m_storage, sizeof n);
        return n;
    }
    OutOfLine out_of_line() const
    {
        OutOfLine out;
        std::memcpy(&out, m_storage, sizeof out);
        return out;
    }
    std::string_view bytes() const
    {
        if (m_length == out_of_line_marker) {
            OutOfLine out = out_of_line();
            return { out.data, out.size };
        }
        return { m_storage, m_length };
    }
    void set_bytes(Kind kind, std::string_view b)
    {
        m_kind = kind;
        if (b.size() <= inline_capacity) {
            m_length = static_cast<std::uint8_t>(b.size());
            if (!b.empty())
                std::memcpy(m_storage, b.data(), b.size());
            return;
        }
        m_length = out_of_line_marker;
        OutOfLine out { new char[b.size()], b.size() };
        std::memcpy(out.data, b.data(), b.size());
        std::memcpy(m_storage, &out, sizeof out);
    }
    void set_number(Kind kind, std::uint64_t n)
    {
        m_kind = kind;
        m_length = 0;
        std::memcpy(m_storage, &n, sizeof n);
    }
    void set(ScalarValue const& value)
    {
        std::visit(
            [this](auto const& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Null>)
                    m_kind = Kind::Null;
                else if constexpr (std::is_same_v<T, bool>)
                    set_number(Kind::Bool, v ? 1 : 0);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    set_number(Kind::Int, static_cast<std::uint64_t>(v));
                else if constexpr (std::is_same_v<T, std::uint64_t>)
                    set_number(Kind::Uint, v);
                else if constexpr (std::is_same_v<T, double>) {
                    std::uint64_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    set_number(Kind::Double, bits);
                } else if constexpr (std::is_same_v<T, std::string>)
                    set_bytes(Kind::String, v);
                else if constexpr (std::is_same_v<T, Bytes>)
                    set_bytes(Kind::Bytes, std::string_view(reinterpret_cast<char const*>(v.data()), v.size()));
                else if constexpr (std::is_same_v<T, Counter>)
                    set_number(Kind::Counter, static_cast<std::uint64_t>(v.value));
                else if constexpr (std::is_same_v<T, Timestamp>)
                    set_number(Kind::Timestamp, static_cast<std::uint64_t>(v.millis));
            },
            value);
    }
    bool has_bytes() const { return m_kind == Kind::String || m_kind == Kind::Bytes; }
    void copy_from(StoredScalar const& other)
    {
        if (other.has_bytes())
            set_bytes(other.m_kind, other.bytes());
        else
            set_number(other.m_kind, other.number());
    }
    void take_from(StoredScalar& other)
    {
        std::memcpy(static_cast<void*>(this), &other, sizeof *this);
        other.m_kind = Kind::Null;
        other.m_length = 0;
    }
    void release()
    {
        if (has_bytes() && m_length == out_of_line_marker)
            delete[] out_of_line().data;
        m_kind = Kind::Null;
        m_length = 0;
    }

    // Inline bytes, a number or an OutOfLine, each copied in and out with
    // memcpy.
    alignas(8) char m_storage[inline_capacity] {};
    Kind m_kind = Kind::Null;
    std::uint8_t m_length = 0; // strings and bytes: the inline length, or out_of_line_marker
};

static_assert(sizeof(StoredScalar) == 40);

} // namespace crdt
