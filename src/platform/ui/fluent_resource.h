#pragma once

// A parser for the part of the Fluent translation-list syntax that catalogues
// of simple messages use: comments ("#", "##", "###"), blank lines, messages
// "key = value" and terms "-key = value", values continued on indented lines,
// and placeables "{ $variable }", "{ -term }", "{ message }", "{ "literal" }".
// Attributes, selectors and functions are not part of the subset: such
// entries are reported as errors and skipped, like Fluent's junk.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ui::fluent {

struct ParseError {
    std::size_t line = 0; // 1-based
    std::string message;
};

struct Entry {
    std::string id;      // terms keep their leading "-"
    std::string value;   // raw value with placeables unresolved
    std::string comment; // the comment directly above, if any
};

struct FluentResource {
    std::vector<Entry> entries;
    std::vector<ParseError> errors;
};

FluentResource parse(std::string_view source);

using Arguments = std::map<std::string, std::string, std::less<>>;

} // namespace ui::fluent
