#pragma once

// What an application answers when the framework hands it an operation.

#include <cstdint>
#include <string>

namespace actions {

enum class OperationOutcome : std::uint8_t {
    NotHandled, // not this application's, or not with this request type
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

} // namespace actions
