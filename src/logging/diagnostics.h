// Failed-assertion reports and the fatal stop built on them.
//
//   if (!state) FatalAssertion("ALE-6D828C10", "future without state", __FILE__, __LINE__,
//   __func__);
//
// The report goes to the log at ERROR (category DBG); FatalAssertion then aborts.
// Any text may be null or empty and a line of 0 means "no line": those parts
// are left out of the report.
//
// The module's event-tracing providers (event_tracing.h) are registered once
// per process, when the module is loaded: StartEventTracing(). Where the system
// has no tracing (Linux), they stay off.
#pragma once

#include <string>

#include "logging/event_tracing.h"

namespace Zorv {

// The process's providers: registered by the first call, with the calling
// thread as the main thread; later calls only return them.
EventTracing& StartEventTracing();

// The report text (without logging it).
std::string AssertionReport(const char* expression, const char* description, const char* file,
                            int line, const char* function);

// Logs the report at ERROR with category DBG.
void AssertionFailed(const char* expression, const char* description, const char* file, int line,
                     const char* function);

// Logs the report, then aborts the process.
[[noreturn]] void FatalAssertion(const char* expression, const char* description, const char* file,
                                 int line, const char* function);

}  // namespace Zorv
