// The dispatcher of the five commands. It runs on the main thread and never blocks: the
// four asynchronous commands become one task each on the shared runtime, cancel_archive
// is answered at once.
#pragma once

#include "src/lib/app_handle.h"
#include "src/lib/command_call.h"

namespace quillmarsh {

// Whether the call's name is one of the five. A handled call is moved from and will be
// answered exactly once; an unhandled call is left untouched for the shell to answer.
bool dispatch_command(AppHandle& app, CommandCall&& call);

inline constexpr const char* kImportNotBuiltText = "Archive import is not built yet.";
inline constexpr const char* kLocalAiNotBuiltText = "The local model command is not built yet.";

}  // namespace quillmarsh
