/*
 * Scripts a store's save and close results, runs a DocumentSession over it and compares what
 * reaches stderr. The save test calls before_pump and then after_pump for each scripted result, in
 * that order, and counts the lines printed over the whole run. The close test checks the returned
 * flag and the printed message together.
 */
#include "src/platform/crdt/document.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/document_session.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

namespace shell {
namespace {

// A store over an in-memory document whose saves and close succeed or fail
// as scripted.
class ScriptedStore final : public persist::DocumentStore {
public:
    std::deque<bool> saves; // true = the save succeeds; succeeds when empty
    bool close_succeeds = true;

    crdt::Document& document() override { return m_document; }
    std::filesystem::path const& path() const override { return m_path; }
    base::Result<void, persist::StoreError> save_frame() override
    {
        // An empty script short-circuits to success, so front() is never called on an empty deque.
        bool ok = saves.empty() || saves.front();
        if (!saves.empty())
            saves.pop_front();
        if (!ok)
            return base::unexpected(persist::StoreError { persist::OpenError::InputOutput, "disk full" });
        return {};
    }
    base::Result<void, persist::StoreError> compact() override { return {}; }
    base::Result<void, persist::StoreError> close() override
    {
        if (!close_succeeds)
            return base::unexpected(persist::StoreError { persist::OpenError::InputOutput, "cannot close" });
        return {};
    }

private:
    crdt::Document m_document;
    std::filesystem::path m_path;
};

std::size_t lines(std::string const& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DocumentSession, AFailingSaveIsReportedOnceUntilASaveSucceeds)
{
    struct Case {
        std::deque<bool> saves;
        // Expected stderr lines, one for each run of failures: false, false, true, false, false
        // holds two runs, so 2, although four saves fail.
        std::size_t reported;
    };
    std::vector<Case> cases = {
        { { true, true, true }, 0 },
        { { false, false, false }, 1 },
        { { false, false, true, false, false }, 2 },
        { { true, false, true, false, true }, 2 },
    };
    for (auto const& c : cases) {
        ScriptedStore store;
        store.saves = c.saves;
        DocumentSession session(store, nullptr);
        // GoogleTest allows one stderr capture at a time, so this one has to be ended by
        // GetCapturedStderr before the next case begins.
        testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < c.saves.size(); ++i) {
            session.before_pump();
            session.after_pump();
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(err), c.reported) << err;
        if (c.reported > 0) {
            // The + 1 keeps the newline in the compared text. Checking the first line is enough
            // here, as the count above covers the others.
            EXPECT_EQ(err.substr(0, err.find('\n') + 1), "vuma: disk full\n");
        }
    }
}

TEST(DocumentSession, CloseReportsAFailure)
{
    for (bool succeeds : { true, false }) {
        ScriptedStore store;
        store.close_succeeds = succeeds;
        DocumentSession session(store, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(session.close(), succeeds);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), succeeds ? "" : "vuma: cannot close\n");
    }
}

} // namespace
} // namespace shell
