/*
 * Keeps the process-wide recorder in a function-local static and forwards each diagnostic to it;
 * while it is empty, emitting does nothing.
 */
#include "pst/diagnostics.h"

namespace pst {
namespace {

DiagnosticRecorder& recorder() {
  static DiagnosticRecorder instance;
  return instance;
}

}  // namespace

void set_diagnostic_recorder(DiagnosticRecorder r) { recorder() = std::move(r); }

void emit_diagnostic(DiagnosticLevel level, std::string_view name, std::string_view message) {
  if (recorder()) recorder()(level, name, message);
}

}  // namespace pst
