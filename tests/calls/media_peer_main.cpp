// One side of the two-process media test: publishes its ticket in a file,
// reads the other side's ticket, connects, and exchanges numbered frames.
//   media_peer <own ticket file> <peer ticket file> <own user> <peer user> <count>
// Exits 0 once it has received all of the peer's frames complete and in order
// and the peer has said the same (its "done" file exists).

#include "src/calls/quic_media_transport.h"
#include "src/platform/base/atomic_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The other side polls for the file, so it must only ever see it whole.
bool write_file(std::string const& path, std::string const& text)
{
    auto written = base::write_file_atomically(path, text);
    return written || written.error().replaced();
}

std::optional<std::string> read_file(std::string const& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

calls::MediaFrame numbered(std::string const& user, uint64_t sequence)
{
    calls::MediaFrame frame;
    frame.user = user;
    frame.sequence = sequence;
    frame.kind = static_cast<uint8_t>(sequence % 3);
    frame.timestamp = calls::media_timestamp_for(static_cast<calls::MediaKind>(frame.kind), sequence);
    frame.payload.assign(100 + sequence * 13 % 3000, static_cast<uint8_t>(sequence));
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: media_peer OWN_TICKET PEER_TICKET OWN_USER PEER_USER COUNT\n");
        return 2;
    }
    std::string own_file = argv[1];
    std::string peer_file = argv[2];
    std::string own_user = argv[3];
    std::string peer_user = argv[4];
    uint64_t count = std::stoull(argv[5]);

    calls::QuicMediaTransportOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto transport = calls::QuicMediaTransport::create(std::move(options));
    if (!transport) {
        std::fprintf(stderr, "%s: endpoint failed: %s\n", own_user.c_str(),
            std::string(p2p::to_text(transport.error())).c_str());
        return 1;
    }
    if (!write_file(own_file, *(*transport)->local_ticket()))
        return 1;

    auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<std::string> peer_ticket;
    while (!(peer_ticket = read_file(peer_file))) {
        if (Clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!(*transport)->connect_peer(*peer_ticket)) {
        std::fprintf(stderr, "%s: peer ticket refused\n", own_user.c_str());
        return 1;
    }

    uint64_t sent = 0;
    uint64_t received = 0;
    bool done_written = false;
    while (Clock::now() < deadline) {
        if (sent < count && (*transport)->send_frame(numbered(own_user, sent)))
            ++sent;
        for (auto const& frame : (*transport)->drain_frames()) {
            if (frame.user != peer_user || frame != numbered(peer_user, received)) {
                std::fprintf(stderr, "%s: unexpected frame %llu from %s\n", own_user.c_str(),
                    static_cast<unsigned long long>(frame.sequence), frame.user.c_str());
                return 1;
            }
            ++received;
        }
        if (received == count && !done_written)
            done_written = write_file(own_file + ".done", "done");
        if (done_written && std::filesystem::exists(peer_file + ".done"))
            return 0;
        // The peer may not be connected yet: keep re-offering its ticket,
        // as the call step does every frame.
        (*transport)->connect_peer(*peer_ticket);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "%s: timed out with %llu of %llu frames\n", own_user.c_str(),
        static_cast<unsigned long long>(received), static_cast<unsigned long long>(count));
    return 1;
}
