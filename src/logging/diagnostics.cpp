/*
 * Builds failed-assertion reports, logs them, and optionally aborts. Also holds the process's
 * single EventTracing instance, which is started once on first use.
 */
#include "logging/diagnostics.h"

#include <cstdlib>

#include "logging/log.h"
#include "platform/process.h"
#include "platform/trace_system.h"

namespace Zorv {
namespace {

bool Present(const char* text) {
  return text && *text;
}

}  // namespace

EventTracing& StartEventTracing() {
  // Unregistered when the library is unloaded (static destruction).
  static EventTracing tracing(Platform::OpenTraceSystem());
  // The comma expression initializes a static bool, so Start runs once, on the first caller's
  // thread, under the language's guarantee for static initialization.
  static const bool started = (tracing.Start(Platform::CurrentThreadId()), true);
  (void)started;
  return tracing;
}

std::string AssertionReport(const char* expression, const char* description, const char* file,
                            int line, const char* function) {
  std::string report = "Assertion failed!\n\n";
  if (Present(file)) report.append("File: ").append(file).append("\n");
  if (line != 0) report.append("Line: ").append(std::to_string(line)).append("\n\n");
  if (Present(function)) report.append("Function: ").append(function).append("\n\n");
  if (Present(expression)) report.append("Expression: ").append(expression);
  if (Present(description)) report.append("\n\nDescription: ").append(description);
  return report;
}

void AssertionFailed(const char* expression, const char* description, const char* file, int line,
                     const char* function) {
  const std::string report = AssertionReport(expression, description, file, line, function);
  // Passing the report through "%s" keeps any '%' in it from being read as a directive.
  Log(LogLevel::Error, kLogDBG, "%s", report.c_str());
}

void FatalAssertion(const char* expression, const char* description, const char* file, int line,
                    const char* function) {
  AssertionFailed(expression, description, file, line, function);
  std::abort();
}

}  // namespace Zorv
