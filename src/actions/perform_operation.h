#pragma once

// Performing a ChatOperation: a navigation says where the view goes (the
// window moves there), an import starts background work. Every check runs
// before a navigation is made, so a failed operation moves nothing.

#include "src/actions/chat_operation.h"
#include "src/document/records.h"
#include "src/platform/actions/encoded_action.h"
#include "src/platform/actions/operation_result.h"
#include "src/platform/actions/operation_type.h"
#include "src/platform/crdt/document.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace chat_actions {

// The framework's answer to an operation: not handled, handled, or failed
// with a message.
using actions::OperationOutcome;
using actions::OperationResult;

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

// Where a navigation operation leads. Made only after every check passed,
// so following it cannot fail.
struct Navigation {
    enum class Kind : std::uint8_t {
        Open,       // a workspace or a conversation, from its newest message
        Reveal,     // one message, centred, in its conversation or its thread
        ShowPerson, // a person, in the people panel
    };
    Kind kind = Kind::Open;
    // The selection to move to; absent when a person is shown where the
    // view already is.
    std::optional<std::string> workspace;
    std::string channel;                      // empty: the workspace with no conversation open
    std::optional<std::string> thread_parent; // Reveal: the thread holding the message
    std::string target;                       // Reveal: the message; ShowPerson: the user

    bool operator==(Navigation const&) const = default;
};

// The single operation kind this application handles.
inline std::vector<std::string> operation_kinds()
{
    return { "chat.operation" };
}

// A handled navigation leaves where it leads in `navigation`; anything else
// leaves it empty. `start_import` may be empty when no importer exists:
// imports are then refused as not accepted.
OperationResult perform_operation(actions::EncodedAction const& encoded, actions::OperationType request_type,
    crdt::Document const& document, OperationLists const& lists, std::optional<Navigation>& navigation,
    StartImport const& start_import);

} // namespace chat_actions
