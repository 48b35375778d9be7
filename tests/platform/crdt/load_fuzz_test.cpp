// Runs the loader's fuzz target over deterministic damage of real files, so
// every build exercises it (the libFuzzer build explores further).

#include "tests/platform/crdt/load_fuzz_target.h"

#include "src/platform/crdt/document.h"

#include <gtest/gtest.h>

#include <random>

namespace crdt {
namespace {

// A full save with one incremental chunk behind it, so the damage can fall on either part or on
// the joint between them. From the fourth round on each text edit also deletes a character, which
// leaves deletions in the history.
std::vector<std::uint8_t> seed_file()
{
    Document doc;
    ObjId list = doc.put_object(ObjId::root(), "l", ObjType::List).value();
    ObjId text = doc.put_object(ObjId::root(), "t", ObjType::Text).value();
    for (int i = 0; i < 8; ++i) {
        (void)doc.insert(list, 0, std::int64_t(i));
        (void)doc.splice_text(text, 0, i > 2 ? 1 : 0, "ab");
        (void)doc.put(ObjId::root(), "c", Counter { i });
        doc.commit();
    }
    auto file = doc.save();
    (void)doc.increment(ObjId::root(), "c", 3);
    auto tail = doc.save_incremental();
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

TEST(LoadFuzz, DamagedFilesNeverCrash)
{
    auto const file = seed_file();
    // The fixed seed gives the same damaged inputs on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        auto bytes = file;
        switch (round % 5) {
        case 0: // flip a few bits
            // One to four flips: round 15 gives 1 + 3.
            for (int i = 0; i < 1 + round % 4; ++i)
                bytes[random() % bytes.size()] ^= std::uint8_t(1u << (random() % 8));
            break;
        case 1: // cut
            // The remainder is below the full size, so at least one byte goes, and the result may
            // be empty.
            bytes.resize(random() % bytes.size());
            break;
        case 2: // overwrite a run with random bytes
            // A run that starts near the end stops there, so it can be shorter than n.
            for (std::size_t i = random() % bytes.size(), n = 1 + random() % 16; n > 0 && i < bytes.size(); ++i, --n)
                bytes[i] = std::uint8_t(random());
            break;
        case 3: // duplicate a slice
        {
            std::size_t at = random() % bytes.size();
            // Capped at what lies past `at`, and at least 1 because `at` is inside the file. The
            // bytes come from the start of `file`, not of `bytes`: a vector must not insert a
            // range of itself. Everything after `at` moves back by n.
            std::size_t n = std::min<std::size_t>(1 + random() % 64, bytes.size() - at);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), file.begin(),
                file.begin() + static_cast<std::ptrdiff_t>(n));
        } break;
        case 4: // pure noise
            bytes.resize(random() % 256);
            for (auto& b : bytes)
                b = std::uint8_t(random());
            break;
        }
        fuzz_load(bytes.data(), bytes.size());
    }
    // The undamaged file takes the path of a load that succeeds in full.
    fuzz_load(file.data(), file.size());
}

TEST(LoadFuzz, DamagedChangesNeverCrash)
{
    Document doc;
    ObjId list = doc.put_object(ObjId::root(), "l", ObjType::List).value();
    ObjId text = doc.put_object(ObjId::root(), "t", ObjType::Text).value();
    ObjId map = doc.insert_object(list, 0, ObjType::Map).value();
    (void)doc.put(map, "c", Counter { 1 });
    (void)doc.increment(map, "c", 2);
    (void)doc.splice_text(text, 0, 0, "héllo 😀");
    (void)doc.splice_text(text, 1, 3, "");
    (void)doc.insert(list, 1, 2.5);
    (void)doc.put(list, 1, Bytes { 1, 2 });
    (void)doc.remove(list, 0);
    doc.commit("seed", 1);
    // All the edits above are in the one commit, so this single change carries the whole mix:
    // objects, counter, text, bytes and removals.
    auto const change = doc.all_changes().front();
    std::mt19937 random(99);
    for (int round = 0; round < 3000; ++round) {
        auto bytes = change;
        // Overwrites one to three bytes; nothing stands between this damage and the change
        // decoder, since no chunk is wrapped around it.
        for (int i = 0; i < 1 + round % 3; ++i)
            bytes[random() % bytes.size()] = std::uint8_t(random());
        // Cuts after the overwrites, possibly down to nothing. Each round starts from a fresh
        // copy, so the size is not zero when the remainder is taken.
        if (round % 7 == 0)
            bytes.resize(random() % bytes.size());
        fuzz_changes(bytes.data(), bytes.size());
    }
}

} // namespace
} // namespace crdt
