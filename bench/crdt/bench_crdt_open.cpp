// Opening and quitting a workspace document the way the app does, at 20 000
// and 100 000 messages of a realistic history (see history_generator.h):
//
//   load     Document::load of the file's bytes
//   open     the document store's open (read, load, any repair)
//   quit     one more frame of changes, then the store's close
//   compact  one more frame, then a full compaction: the quit of a user
//            whose close falls on a compaction, the worst one
//
// Each figure comes from a fresh process, so that memory after the open
// (RSS) and its peak are what the app would see. `bench_crdt_open` alone
// runs everything and prints a table; `bench_crdt_open MODE FILE` runs one
// step and prints its figures.

#include "bench/crdt/history_generator.h"
#include "src/platform/crdt/document.h"
#include "src/platform/persist/file_document_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double status_mib(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t length = std::char_traits<char>::length(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::stod(line.substr(length + 1)) / 1024.0;
    }
    return 0;
}

// In one read: byte by byte would make the step's own memory and time the
// figures' largest part.
std::vector<std::uint8_t> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void fail(char const* what)
{
    std::fprintf(stderr, "bench_crdt_open: %s\n", what);
    std::exit(1);
}

// A store over a private copy of `file`, so that every run starts from the
// same bytes.
std::unique_ptr<persist::FileDocumentStore> open_copy(std::filesystem::path const& file, double* open_ms)
{
    auto copy = file;
    copy += ".run";
    std::filesystem::remove(copy);
    std::filesystem::copy_file(file, copy);
    auto start = Clock::now();
    auto store = persist::FileDocumentStore::create(copy, persist::Options {});
    if (open_ms)
        *open_ms = ms_since(start);
    if (!store)
        fail(store.error().message.c_str());
    return std::move(store).value();
}

// One new message in its own frame's change, as a user's last act before quitting.
void write_message(crdt::Document& doc)
{
    auto messages = doc.get(crdt::ObjId::root(), "messages");
    auto list = doc.get(std::get<crdt::ObjRef>(*messages).id, "c_0");
    crdt::ObjId channel = std::get<crdt::ObjRef>(*list).id;
    crdt::ObjId message = doc.insert_object(channel, doc.length(channel), crdt::ObjType::Map).value();
    (void)doc.put(message, "id", std::string("m_last"));
    crdt::ObjId text = doc.put_object(message, "text", crdt::ObjType::Text).value();
    (void)doc.splice_text(text, 0, 0, "see you tomorrow");
    doc.commit();
}

int run_step(std::string const& mode, std::filesystem::path const& file)
{
    if (mode == "load") {
        auto bytes = read_file(file);
        auto start = Clock::now();
        auto loaded = crdt::Document::load(bytes);
        double load_ms = ms_since(start);
        if (!loaded)
            fail("load failed");
        bytes = {};
        bytes.shrink_to_fit();
        std::printf("load_ms=%.1f rss_MB=%.1f peak_MB=%.1f\n", load_ms, status_mib("VmRSS:"), status_mib("VmHWM:"));
        return 0;
    }
    if (mode == "open") {
        double open_ms = 0;
        auto store = open_copy(file, &open_ms);
        std::printf("open_ms=%.1f rss_MB=%.1f peak_MB=%.1f\n", open_ms, status_mib("VmRSS:"), status_mib("VmHWM:"));
        return 0;
    }
    if (mode == "quit" || mode == "compact") {
        auto store = open_copy(file, nullptr);
        write_message(store->document());
        auto start = Clock::now();
        if (mode == "quit") {
            if (!store->close())
                fail("close failed");
        } else {
            if (!store->save_frame() || !store->compact())
                fail("compaction failed");
        }
        double quit_ms = ms_since(start);
        std::printf("%s_ms=%.1f file_bytes=%zu\n", mode.c_str(), quit_ms,
            std::size_t(std::filesystem::file_size(store->path())));
        if (mode == "compact")
            (void)store->close();
        return 0;
    }
    fail("unknown mode");
    return 1;
}

// key=value pairs from a child run of `mode`.
std::map<std::string, double> run_child(char const* self, std::string const& mode, std::filesystem::path const& file)
{
    std::string command = std::string(self) + " " + mode + " '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        fail("cannot run a step");
    char line[512] = {};
    std::string out;
    while (std::fgets(line, sizeof line, pipe))
        out += line;
    if (::pclose(pipe) != 0)
        fail(("step failed: " + command).c_str());
    std::map<std::string, double> values;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find_first_of(" \n", at);
        if (end == std::string::npos)
            end = out.size();
        std::string pair = out.substr(at, end - at);
        if (auto eq = pair.find('='); eq != std::string::npos)
            values[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
        at = end + 1;
    }
    return values;
}

// The median of a few runs of each figure.
std::map<std::string, double> median_of(int runs, char const* self, std::string const& mode,
    std::filesystem::path const& file)
{
    std::map<std::string, std::vector<double>> all;
    for (int i = 0; i < runs; ++i) {
        for (auto const& [key, value] : run_child(self, mode, file))
            all[key].push_back(value);
    }
    std::map<std::string, double> median;
    for (auto& [key, values] : all) {
        std::sort(values.begin(), values.end());
        median[key] = values[values.size() / 2];
    }
    return median;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path cache = VUMA_BENCH_CACHE_DIR;
    if (argc == 3)
        return run_step(argv[1], argv[2]);
    if (argc != 1)
        fail("usage: bench_crdt_open [MODE FILE]");
    for (int n : { 20000, 100000 }) {
        // The generated history, saved by this build of the engine.
        auto history = bench_crdt::cached_history_file(n, cache);
        auto loaded = crdt::Document::load(history);
        if (!loaded)
            fail("the cached history does not load");
        auto file = cache / ("document-" + std::to_string(n) + ".current");
        {
            auto bytes = loaded->document.save();
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        }
        std::size_t changes = loaded->document.all_changes().size();
        loaded = base::unexpected(crdt::LoadError::Empty);

        auto load = median_of(3, argv[0], "load", file);
        auto open = median_of(3, argv[0], "open", file);
        auto quit = median_of(3, argv[0], "quit", file);
        auto compact = median_of(3, argv[0], "compact", file);
        std::printf("%d messages, %zu changes, file %.1f MB\n", n, changes,
            double(std::filesystem::file_size(file)) / 1e6);
        std::printf("  load     %7.1f ms   rss %6.1f MB   peak %6.1f MB\n", load["load_ms"], load["rss_MB"],
            load["peak_MB"]);
        std::printf("  open     %7.1f ms   rss %6.1f MB   peak %6.1f MB\n", open["open_ms"], open["rss_MB"],
            open["peak_MB"]);
        std::printf("  quit     %7.1f ms   (file after: %.1f MB)\n", quit["quit_ms"], quit["file_bytes"] / 1e6);
        std::printf("  compact  %7.1f ms   (file after: %.1f MB)\n", compact["compact_ms"],
            compact["file_bytes"] / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
