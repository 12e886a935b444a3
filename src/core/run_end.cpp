#include "core/run_end.h"

#include "platform/platform.h"

RunEndReport reportOf(RunEnd end) {
    using platform::ExitFailed;
    using platform::ExitSucceeded;
    switch (end) {
    case RunEnd::Completed:
        return {1, MessageId::PatchComplete, MessageKind::Information, ExitSucceeded, "completed"};
    case RunEnd::Declined:
        return {0, MessageId::Caption, MessageKind::Information, ExitSucceeded, "declined"};
    case RunEnd::LibraryNotFound:
        return {1, MessageId::LibraryNotFound, MessageKind::Error, ExitFailed, "library not found"};
    case RunEnd::InstallationNotFound:
        return {1, MessageId::InstallationNotFound, MessageKind::Error, ExitFailed,
                "installation not found"};
    case RunEnd::Damaged:
        return {1, MessageId::ArchiveDamaged, MessageKind::Error, ExitFailed, "archive damaged"};
    case RunEnd::WriteFailed:
        return {1, MessageId::WriteFailed, MessageKind::Error, ExitFailed, "cannot write"};
    case RunEnd::AnotherEdition:
        return {0, MessageId::Caption, MessageKind::Error, ExitFailed, "another edition"};
    case RunEnd::Cancelled:
        return {0, MessageId::Caption, MessageKind::Error, ExitFailed, "cancelled"};
    case RunEnd::DialogFailed:
        break;
    }
    // An end without its own box is a failure: never reported as success.
    return {0, MessageId::Caption, MessageKind::Error, ExitFailed, "dialog failed"};
}

RunEnd runEndFrom(std::intptr_t result) {
    if (result < static_cast<std::intptr_t>(RunEnd::Completed) ||
        result > static_cast<std::intptr_t>(RunEnd::DialogFailed)) {
        return RunEnd::DialogFailed;
    }
    return static_cast<RunEnd>(result);
}
