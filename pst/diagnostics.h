// Diagnostic events of the PST reader: a level, a name and a message. They go to the recorder
// the process installs, if any; the application installs none, so by default they vanish.
#pragma once

#include <functional>
#include <string_view>

namespace pst {

enum class DiagnosticLevel { Error, Warning, Info, Debug };

using DiagnosticRecorder =
    std::function<void(DiagnosticLevel, std::string_view name, std::string_view message)>;

// Replaces the recorder (an empty function removes it). Not synchronised: set it before reading.
void set_diagnostic_recorder(DiagnosticRecorder recorder);
void emit_diagnostic(DiagnosticLevel level, std::string_view name, std::string_view message);

}  // namespace pst
