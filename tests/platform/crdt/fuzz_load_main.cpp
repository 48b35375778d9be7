/*
 * Runs each libFuzzer input through both targets, file load first, then received changes.
 */
#include "tests/platform/crdt/load_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    crdt::fuzz_load(data, size);
    crdt::fuzz_changes(data, size);
    return 0;
}
