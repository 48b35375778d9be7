/*
 * Converts stored scalars to read values and turns error codes into fixed English text. The
 * strings are literals, so callers may keep the pointers and must not free them.
 */
#include "src/platform/crdt/types.h"

namespace crdt {

Value to_value(ScalarValue scalar)
{
    // Each ScalarValue alternative is also one of Value's, so the type carries over unchanged, and
    // moving spares a copy of strings and bytes.
    return std::visit([](auto&& v) -> Value { return Value(std::move(v)); }, std::move(scalar));
}

char const* describe(Error error)
{
    switch (error) {
    case Error::NoSuchObject:
        return "no such object";
    case Error::WrongObjectType:
        return "wrong object type";
    case Error::IndexOutOfRange:
        return "index out of range";
    case Error::NotACounter:
        return "not a counter";
    case Error::InvalidChange:
        return "invalid change";
    }
    // Reached only by a value outside the enumerators.
    return "unknown error";
}

char const* describe(LoadError error)
{
    switch (error) {
    case LoadError::Empty:
        return "the file is empty";
    case LoadError::BadMagic:
        return "not a document file";
    case LoadError::UnsupportedVersion:
        return "unsupported document file version";
    case LoadError::BadChecksum:
        return "checksum mismatch";
    case LoadError::Corrupt:
        return "the document file is damaged";
    }
    return "unknown error";
}

} // namespace crdt
