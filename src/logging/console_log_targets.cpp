/*
 * Renders log records into a line on the stack and writes it to standard error, standard output or
 * the debugger. The base write takes the target's lock, formats, then calls the subclass's output.
 * Each flush takes the same lock, so it never lands inside a line.
 */
#include "logging/console_log_targets.h"

#include <cstdio>
#include <mutex>

#include "logging/log_category.h"
#include "logging/log_line.h"
#include "platform/debugger_output.h"

namespace Zorv {

bool BaseConsoleLogTarget::write(const LogRecord& record) {
  // Held across formatting and output, so two threads' lines never mix.
  std::lock_guard lock(mutex());
  char line[kLogLineSize];
  const size_t length = FormatLine(line, sizeof line, lineFormat(record), record);
  output(line, length);
  return true;
}

StdErrLogTarget::StdErrLogTarget() {
  setLineFormat("#E(#T): #L| #M");
  // The first mask is included and the second excluded, matching the table in the header.
  setCategories(kLogDBG, kLogGEN);
}

void StdErrLogTarget::output(const char* line, size_t length) {
  std::fwrite(line, 1, length, stderr);
}

void StdErrLogTarget::flush() {
  std::lock_guard lock(mutex());
  std::fflush(stderr);
}

StdOutLogTarget::StdOutLogTarget() {
  setLineFormat("#M");
  setCategories(kLogGEN, kLogDBG);
}

void StdOutLogTarget::output(const char* line, size_t length) {
  std::fwrite(line, 1, length, stdout);
  // Only the value 1 flushes; the atomic lets setFlushAfterWrite run on another thread.
  if (flushAfterWrite_.load() == 1) std::fflush(stdout);
}

void StdOutLogTarget::flush() {
  std::lock_guard lock(mutex());
  std::fflush(stdout);
}

DebuggerConsoleLogTarget::DebuggerConsoleLogTarget() {
  setLineFormat("#E(#T): #L| #M");
  setCategories(kLogDBG, 0);
}

bool DebuggerConsoleLogTarget::write(const LogRecord& record) {
  // Returns true so the record counts as taken, without being formatted.
  if (!Platform::HasDebuggerOutput()) return true;
  return BaseConsoleLogTarget::write(record);
}

void DebuggerConsoleLogTarget::output(const char* line, size_t) {
  // The length is unused; the line goes to the debugger as text.
  Platform::WriteToDebugger(line);
}

}  // namespace Zorv
