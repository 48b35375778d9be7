/*
 * Checks how JSON identity text becomes a 32-byte public key and a display name, or one of the
 * LoadError values. The parse tests hand text straight to the parser, so neither disk nor
 * environment plays a part. The load tests lay out a temporary directory, point XDG_RUNTIME_DIR at
 * it through ScopedEnv and then call load(), which takes no arguments, so the variable has to be
 * set first.
 */
#include "src/platform/identity/runtime_identity.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using identity::LoadError;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// Byte i of this key has the value i, so a swapped or skipped byte shows up at its own index when
// the key is compared byte by byte.
constexpr char const* key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(RuntimeIdentityParse, ReadsKeyAndName)
{
    auto identity = identity::unix::parse(
        std::string(R"({"public_key":")") + key_hex + R"(","display_name":" Ada ","extra":1})");
    ASSERT_TRUE(identity.has_value());
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(identity->public_key[i], i);
    // The spaces around the name survive, so parsing must not trim; the unknown member "extra"
    // must not make the text malformed either.
    EXPECT_EQ(identity->display_name, " Ada ");
}

TEST(RuntimeIdentityParse, AcceptsUpperCaseHexAndMissingName)
{
    auto identity = identity::unix::parse(
        R"({"public_key":"FF00000000000000000000000000000000000000000000000000000000000000"})");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->public_key[0], 0xFF);
    // A missing name gives an empty string, while a missing key is an error in the cases below.
    EXPECT_EQ(identity->display_name, "");
}

TEST(RuntimeIdentityParse, RejectsMalformedFiles)
{
    // Dropping two digits removes one byte. The "zz" case puts two characters back, so its length
    // is right again and just the digit check can refuse it.
    std::string const key = key_hex;
    std::string const cases[] = {
        "", "not json", "[1,2,3]", R"({"display_name":"Ada"})", R"({"public_key":42})",
        R"({"public_key":")" + key.substr(2) + R"("})",                            // 31 bytes
        R"({"public_key":")" + key + R"(00"})",                                    // 33 bytes
        R"({"public_key":")" + key.substr(2) + R"(zz"})",                          // not hex
        R"({"public_key":")" + key + R"(","display_name":7})",                     // name not text
        std::string(R"({"public_key":")") + key + "\",\"display_name\":\"\xff\"}", // invalid UTF-8
        std::string(R"({"public_key":")") + key,                                   // truncated
    };
    for (auto const& text : cases) {
        auto identity = identity::unix::parse(text);
        ASSERT_FALSE(identity.has_value()) << text;
        EXPECT_EQ(identity.error(), LoadError::Malformed) << text;
    }
}

TEST(RuntimeIdentityLoad, FindsTheFileInTheRuntimeDirectory)
{
    TempDir dir;
    test_support::write_file(dir / "vuma-identity.json",
        std::string(R"({"public_key":")") + key_hex + R"(","display_name":"Ada"})");
    ScopedEnv env { { "XDG_RUNTIME_DIR", dir.path().string() } };
    auto identity = identity::unix::load();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->display_name, "Ada");
}

TEST(RuntimeIdentityLoad, FailsCleanlyWithoutAUsableFile)
{
    TempDir dir;
    // A directory that bears the file's name exists but cannot be read as a file, which keeps
    // Unreadable apart from NotFound.
    std::filesystem::create_directory(dir / "as-dir");
    std::filesystem::create_directory(dir / "as-dir" / "vuma-identity.json");
    std::filesystem::create_directory(dir / "huge");
    // This is 1,048,576 spaces. Unreadable is expected and not Malformed, so the size has to be
    // noticed before the text is parsed.
    test_support::write_file(dir / "huge" / "vuma-identity.json", std::string(1 << 20, ' '));

    struct Case {
        // nullopt means the variable is not set at all, which is a different case from set but
        // empty.
        std::optional<std::string> runtime_dir;
        LoadError expected;
    };
    Case const cases[] = {
        { std::nullopt, LoadError::NoRuntimeDirectory },
        { "", LoadError::NoRuntimeDirectory },
        { "relative/dir", LoadError::NoRuntimeDirectory },
        { dir.path().string(), LoadError::NotFound },
        { (dir / "as-dir").string(), LoadError::Unreadable },
        { (dir / "huge").string(), LoadError::Unreadable },
    };
    for (auto const& c : cases) {
        ScopedEnv env { { "XDG_RUNTIME_DIR", c.runtime_dir } };
        auto identity = identity::unix::load();
        ASSERT_FALSE(identity.has_value()) << c.runtime_dir.value_or("(unset)");
        EXPECT_EQ(identity.error(), c.expected) << c.runtime_dir.value_or("(unset)");
    }
}

} // namespace
