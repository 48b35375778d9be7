/*
 * Builds the list of STUN and TURN servers from a comma-separated environment variable, then adds
 * user names and passwords from a separate file in the data directory. Each list item goes through
 * parse_relay_url(), and credentials are attached afterwards by comparing URL texts. Bad items and
 * bad lines are collected as problems while the rest stays in use, so one typing error does not
 * disable the other relays.
 */
#include "src/platform/p2p/relay_settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace p2p {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

base::Result<RelayServer, std::string> parse_relay_url(std::string_view text)
{
    RelayServer server;
    // The whole text is kept, query included, because the credentials file is matched against it
    // later.
    server.url = std::string(text);
    std::string_view rest;
    if (text.starts_with("turn:")) {
        server.scheme = RelayScheme::Turn;
        rest = text.substr(5);
    } else if (text.starts_with("turns:")) {
        server.scheme = RelayScheme::Turns;
        server.port = 5349;
        rest = text.substr(6);
    } else if (text.starts_with("stun:")) {
        server.scheme = RelayScheme::Stun;
        rest = text.substr(5);
    } else {
        return base::unexpected(std::string("not a stun:, turn: or turns: URL"));
    }
    if (rest.starts_with("//"))
        return base::unexpected(std::string("these URLs have no \"//\""));
    // The query is cut off before the host and port are read, so
    // turn:relay.example:5000?transport=udp leaves relay.example:5000. The only parameter accepted
    // is transport=udp, and only for turn:.
    auto query = rest.find('?');
    if (query != std::string_view::npos) {
        auto parameters = rest.substr(query + 1);
        rest = rest.substr(0, query);
        if (server.scheme == RelayScheme::Stun || parameters.find('&') != std::string_view::npos
            || !parameters.starts_with("transport="))
            return base::unexpected(std::string("unknown URL parameters"));
        auto transport = parameters.substr(10);
        if (transport != "udp" || server.scheme == RelayScheme::Turns)
            return base::unexpected(std::string("only UDP relays are supported"));
    }
    if (rest.find('@') != std::string_view::npos)
        return base::unexpected(
            std::string("credentials do not belong in the URL; put them in the data directory's ")
            + relay_credentials_file);
    std::string_view port_text;
    bool has_port = false;
    // Brackets keep the colons of an IPv6 address apart from the one before the port:
    // [2001:db8::1]:5000 has its closing bracket at index 12, giving the 11 characters between as
    // host and 5000 as port text.
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        if (close == std::string_view::npos)
            return base::unexpected(std::string("unclosed IPv6 address"));
        server.host = std::string(rest.substr(1, close - 1));
        auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return base::unexpected(std::string("text after the host"));
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: 2001:db8::1
        // splits into host 2001 and port text db8::1, which is refused below as a bad port.
        auto colon = rest.find(':');
        server.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = rest.substr(colon + 1);
            has_port = true;
        }
        if (server.host.find_first_of(":/ ") != std::string::npos)
            return base::unexpected(std::string("not a host name"));
    }
    if (server.host.empty())
        return base::unexpected(std::string("no host"));
    if (has_port) {
        unsigned port = 0;
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // from_chars stops at the first character that is not a digit, so the end check is what
        // rejects 5000x. The range check must come before the cast, which would turn 70000 into
        // 4464.
        if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port == 0
            || port > 65535)
            return base::unexpected(std::string("bad port"));
        server.port = static_cast<uint16_t>(port);
    }
    return server;
}

RelaySettings load_relay_settings(std::string_view list, std::filesystem::path const& credentials_file)
{
    RelaySettings settings;
    // Each round takes the text before the first comma and keeps what follows it. Without a comma
    // the rest becomes empty and the loop ends; blank items, as in "a, ,b", are skipped.
    while (!list.empty()) {
        auto comma = list.find(',');
        auto item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty())
            continue;
        auto server = parse_relay_url(item);
        if (!server) {
            // The URL is echoed only when it holds no credentials.
            bool secret = item.find('@') != std::string_view::npos;
            settings.problems.push_back(
                (secret ? std::string("a relay URL") : "\"" + std::string(item) + "\"") + ": " + server.error());
            continue;
        }
        settings.servers.push_back(std::move(*server));
    }
    if (settings.servers.empty() || credentials_file.empty())
        return settings;

    struct stat info {};
    // The credentials file is optional: when it cannot be found, the servers are returned without
    // credentials and no problem is noted.
    if (::stat(credentials_file.c_str(), &info) != 0)
        return settings;
    // Any group or other permission bit disqualifies the file, as does another owner: mode 0640
    // leaves 0040 after the mask, 0600 leaves zero. The servers are still returned, without
    // credentials.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_uid != ::geteuid()) {
        settings.problems.push_back(credentials_file.string()
            + ": ignored, because others may read it; make it yours with mode 0600 (chmod 600)");
        return settings;
    }
    std::ifstream file(credentials_file);
    std::string line;
    size_t number = 0;
    while (std::getline(file, line)) {
        // Counted before blank and # lines are skipped, so that a reported number matches the line
        // in an editor.
        ++number;
        auto text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        std::istringstream words { std::string(text) };
        std::string url;
        std::string username;
        std::string password;
        std::string extra;
        // Exactly three words are needed, so a password cannot contain spaces. The message gives
        // the line's position but not its text, which keeps passwords out of the problem list.
        if (!(words >> url >> username >> password) || (words >> extra)) {
            settings.problems.push_back(credentials_file.string() + ":" + std::to_string(number)
                + ": expected \"URL USERNAME PASSWORD\"");
            continue;
        }
        for (auto& server : settings.servers) {
            // The URLs must be identical as text: a line for turn:relay.example does not apply to
            // turn:relay.example:5000. Every server with that URL gets the credentials, and a
            // later line for it replaces an earlier one.
            if (server.url == url) {
                server.username = username;
                server.password = password;
            }
        }
    }
    return settings;
}

RelaySettings relay_settings_from_environment(std::filesystem::path const& data_dir)
{
    char const* list = std::getenv(relays_variable);
    if (!list || !*list)
        return {};
    // An empty data directory is passed on as an empty path, which turns the credentials lookup
    // off; joining it with the file name would look in the working directory instead.
    return load_relay_settings(list, data_dir.empty() ? std::filesystem::path() : data_dir / relay_credentials_file);
}

} // namespace p2p
