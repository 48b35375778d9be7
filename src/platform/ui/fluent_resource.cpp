/*
 * Turns catalogue text into entries and errors in one pass over its lines. The parse loop and the
 * loops that take in continuation lines advance the same index, so a message uses up its indented
 * lines before the next line is looked at. A bad line or message is recorded and parsing goes on
 * after it. Comment text is held back until a message takes it or something in between drops it.
 */
#include "src/platform/ui/fluent_resource.h"

#include "src/platform/base/trim.h"

#include <cctype>

namespace ui::fluent {

namespace {

bool is_identifier(std::string_view s)
{
    // The cast is needed because bytes of UTF-8 text can be negative as char, which isalpha and
    // isalnum must not be given.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Keeps empty lines, so that index + 1 is the line number in the source. A final line break adds
// no extra line: "a\n" gives just "a". The views point into the source.
std::vector<std::string_view> split_lines(std::string_view source)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= source.size()) {
        std::size_t nl = source.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start < source.size())
                lines.push_back(source.substr(start));
            break;
        }
        lines.push_back(source.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Braces must balance and hold only the placeables of the subset.
bool placeables_valid(std::string_view value, std::string& why)
{
    std::size_t pos = 0;
    while ((pos = value.find_first_of("{}", pos)) != std::string_view::npos) {
        if (value[pos] == '}') {
            why = "unmatched \"}\"";
            return false;
        }
        std::size_t close = value.find('}', pos);
        if (close == std::string_view::npos) {
            why = "unclosed placeable";
            return false;
        }
        // For "Hi { $name }" the braces are at 3 and 11, the trimmed inside is "$name", and "name"
        // is checked as an identifier.
        std::string_view inner = base::trim(value.substr(pos + 1, close - pos - 1));
        bool ok = false;
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"')
            ok = true;
        else if (!inner.empty() && inner.front() == '$')
            ok = is_identifier(inner.substr(1));
        else if (!inner.empty() && inner.front() == '-')
            ok = is_identifier(inner.substr(1));
        else
            ok = is_identifier(inner);
        if (!ok) {
            why = "unsupported placeable \"{" + std::string(inner) + "}\"";
            return false;
        }
        pos = close + 1;
    }
    return true;
}

} // namespace

FluentResource parse(std::string_view source)
{
    FluentResource resource;
    // A byte-order mark is not part of the first line.
    if (source.starts_with("\xEF\xBB\xBF"))
        source.remove_prefix(3);
    std::vector<std::string_view> lines = split_lines(source);
    std::string pending_comment;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t line_no = i + 1;
        // A blank line separates a comment from the message below it, so the text is dropped.
        if (base::trim(line).empty()) {
            pending_comment.clear();
            continue;
        }
        if (line.front() == '#') {
            std::size_t level = 0;
            while (level < line.size() && line[level] == '#')
                ++level;
            // One to three signs must be followed by a space or the end of the line, so "#text"
            // and "#### text" are errors.
            if (level > 3 || (level < line.size() && line[level] != ' ')) {
                resource.errors.push_back({ line_no, "malformed comment" });
                continue;
            }
            // Only a message comment ("#") attaches to the next entry; group
            // and resource comments describe what follows in general.
            if (level == 1) {
                std::string_view text = level < line.size() ? line.substr(level + 1) : std::string_view();
                if (!pending_comment.empty())
                    pending_comment += '\n';
                pending_comment += text;
            } else {
                pending_comment.clear();
            }
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            resource.errors.push_back({ line_no, "indented line outside a message" });
            pending_comment.clear();
            continue;
        }
        // The first "=" divides the line, so "a = b = c" has the value "b = c".
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            resource.errors.push_back({ line_no, "expected \"key = value\"" });
            pending_comment.clear();
            continue;
        }
        std::string_view id = base::trim(line.substr(0, eq));
        // A term is checked without its leading "-", but its entry keeps it in the id.
        std::string_view name = id.starts_with('-') ? id.substr(1) : id;
        if (!is_identifier(name)) {
            resource.errors.push_back({ line_no, "invalid message identifier \"" + std::string(id) + "\"" });
            pending_comment.clear();
            // Skip this entry's continuation lines too.
            while (i + 1 < lines.size() && !lines[i + 1].empty() && (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t'))
                ++i;
            continue;
        }
        std::string value(base::trim(line.substr(eq + 1)));
        // Continuation lines: indented text joins the value with a line break.
        while (i + 1 < lines.size() && !lines[i + 1].empty() && (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t')) {
            std::string_view more = base::trim(lines[i + 1]);
            // Advancing before the checks makes i + 1 the number of the line just taken, which the
            // error below and the test after the loop rely on.
            ++i;
            if (more.empty())
                continue;
            if (more.front() == '.' || more.front() == '[' || more.front() == '*' || more.front() == '}') {
                value.clear();
                resource.errors.push_back({ i + 1, "attributes and selectors are not supported" });
                break;
            }
            // A message may start with nothing after "="; its first continuation line then gets no
            // leading line break.
            if (!value.empty())
                value += '\n';
            value += more;
        }
        std::string why;
        if (value.empty()) {
            if (resource.errors.empty() || resource.errors.back().line != i + 1)
                resource.errors.push_back({ line_no, "message \"" + std::string(id) + "\" has no value" });
        } else if (!placeables_valid(value, why)) {
            // The joined value is checked as a whole, so the error names the message's first line
            // even when the brace is on a later one.
            resource.errors.push_back({ line_no, why });
        } else {
            resource.entries.push_back({ std::string(id), std::move(value), pending_comment });
        }
        // Cleared for rejected messages too, or their comment would pass to the next entry.
        pending_comment.clear();
    }
    return resource;
}

} // namespace ui::fluent
