#pragma once

// Performing a ChatOperation: navigation moves the view state only, an import
// starts background work. Every check runs before the first change, so a
// failed operation leaves the view state exactly as it was.

#include "src/actions/chat_operation.h"
#include "src/actions/view_state.h"
#include "src/document/records.h"
#include "src/platform/actions/encoded_action.h"
#include "src/platform/actions/operation_type.h"
#include "src/platform/crdt/document.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace chat_actions {

enum class OperationOutcome : std::uint8_t {
    NotHandled, // not ours, or a navigation asked for with another request type
    Handled,
    Failed,
};

struct OperationResult {
    OperationOutcome outcome = OperationOutcome::NotHandled;
    std::string message; // set when failed

    static OperationResult not_handled() { return { OperationOutcome::NotHandled, {} }; }
    static OperationResult handled() { return { OperationOutcome::Handled, {} }; }
    static OperationResult failed(std::string message) { return { OperationOutcome::Failed, std::move(message) }; }
    bool operator==(OperationResult const&) const = default;
};

// The application's cached lists that operations search.
struct OperationLists {
    std::span<document::Workspace const> workspaces;
    std::span<document::Channel const> channels;
    std::span<document::Category const> categories;
    std::span<document::Person const> panel_people; // the people panel's list
};

enum class ImportStart : std::uint8_t {
    Started,
    Refused,
};

// Starts importing the file at `path` into `channel` in the background.
using StartImport = std::function<ImportStart(std::string const& channel, std::string const& path)>;

// The single operation kind this application handles.
inline std::vector<std::string> operation_kinds()
{
    return { "chat.operation" };
}

// `start_import` may be empty while no importer exists: imports are then
// refused as not accepted.
OperationResult perform_operation(actions::EncodedAction const& encoded, actions::OperationType request_type,
    crdt::Document const& document, OperationLists const& lists, ViewState& view, StartImport const& start_import);

} // namespace chat_actions
