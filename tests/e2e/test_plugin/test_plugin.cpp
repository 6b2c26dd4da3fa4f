// A small plug-in for end-to-end tests: a module on the framework's AppModule
// with a few endpoints under "/e2e-test/v1/" that acts otherwise only when a
// test calls one of its exported hooks (test_plugin_hooks.h).
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "framework/hostapi/host_request.h"
#include "framework/module/app_module.h"
#include "framework/module/registration.h"
#include "framework/telemetry/telemetry_sender.h"
#include "logging/log.h"
#include "platform/monotonic_clock.h"
#include "test_plugin_hooks.h"

namespace {

using Zorv::BindingProperty;
using Zorv::Failure;
using Zorv::MaybeType;

// What a service-proxy request started while the module was being destroyed
// answered; read by a test after Shutdown.
std::string shutdownProxyAnswer;

// Each exported hook reaches the module through the static `current`, which the constructor sets
// and the destructor clears. The last three fields hold state that those hooks share between
// calls.
class TestModule final : public Zorv::Client::AppModule {
 public:
  TestModule() { current = this; }
  // Asks for a service-proxy call after Shutdown and blocks on its answer. The answer's failure
  // message goes into `shutdownProxyAnswer`, so e2e_shutdown_proxy_answer can still return it once
  // this object is gone.
  ~TestModule() override {
    // Shutdown has begun: a request must be refused, not sent.
    auto answer = CallServiceProxy<BindingProperty, BindingProperty>("e2e.service", "late",
                                                                     BindingProperty());
    shutdownProxyAnswer = answer.get().failure().message;
    // Cleared only after the proxy call, which still runs through this object.
    current = nullptr;
  }
  void RegisterApi() override {
    Get("/e2e-test/v1/items/{id}", &TestModule::GetItem).path("id");
    Get("/e2e-test/v1/items/special", &TestModule::GetSpecial);
    Get("/e2e-test/v1/files/{+rest}", &TestModule::GetFile).path("rest");
    Get("/e2e-test/v1/missing/{id}", &TestModule::GetMissing).path("id");
    // The echo's `body` comes from the request body and `tag` from an argument, as in
    // "/e2e-test/v1/echo?tag=t".
    Post("/e2e-test/v1/echo", &TestModule::Echo).body("body").argument("tag");
    Post("/e2e-test/v1/proxy/{service}/{method}", &TestModule::Proxy)
        .path("service")
        .path("method")
        .body("request");
    Get("/e2e-test/v1/context/{label}", &TestModule::GetContext).path("label");
  }
  bool Start() override { return true; }

  std::string GetItem(std::string id) { return "item " + id; }
  std::string GetSpecial() { return "special"; }
  std::string GetFile(std::string rest) { return rest; }
  // Always fails with not-found, and the message names the asked id.
  MaybeType<Failure, std::string> GetMissing(std::string id) {
    return MakeNotFound("No item '" + id + "'");
  }
  BindingProperty Echo(BindingProperty body, std::string tag) {
    BindingProperty echo;
    echo.field("body") = body;
    echo.field("tag") = tag;
    return echo;
  }
  // The label and the call's context word, as "label word".
  std::string GetContext(std::string label, Zorv::Client::CallContext context) {
    return label + " " + std::to_string(context.word);
  }
  MaybeType<Failure, BindingProperty> Proxy(std::string service, std::string method,
                                            BindingProperty request) {
    // Forwards the call synchronously and returns the proxy's value or failure as it is.
    return CallServiceProxySync<BindingProperty, BindingProperty>(service, method, request);
  }

  static TestModule* current;
  // Raised by each callback that e2e_schedule sets up, and read by e2e_timer_runs.
  uint32_t timerRuns = 0;
  // e2e_await fills this with a new promise and e2e_complete fulfils it, so a complete needs an
  // await first.
  std::optional<std::promise<int64_t>> pending;
  // Lines from observer callbacks, which e2e_take_observed drains.
  std::vector<std::string> observed;
};
TestModule* TestModule::current = nullptr;

// A structure that no registry knows, so no call can convert it.
struct Unregistered {
  int32_t value = 0;
};

// Copies at most the buffer size less one, then always ends with NUL. With an 8-byte buffer and 10
// characters of text, 7 characters and the NUL are kept. strncpy alone leaves no terminator when
// the text is too long.
void CopyText(const std::string& text, E2eReport* report) {
  std::strncpy(report->text, text.c_str(), sizeof(report->text) - 1);
  report->text[sizeof(report->text) - 1] = '\0';
}

// On success the report has ok 1, code 0 and the value as JSON text. On failure it has ok 0 and
// the failure's code and message.
void Report(const Zorv::MaybeType<Zorv::Failure, Zorv::BindingProperty>& result,
            E2eReport* report) {
  report->ok = result.ok() ? 1 : 0;
  report->code = result.ok() ? 0 : result.failure().code;
  CopyText(result.ok() ? Zorv::ToJsonText(result.value()) : result.failure().message, report);
}

}  // namespace

#if defined(_WIN32)
#define E2E_EXPORT extern "C" __declspec(dllexport)
#else
#define E2E_EXPORT extern "C" __attribute__((visibility("default")))
#endif

E2E_EXPORT void load_e2e_test_plugin(PluginRegistration* registration) {
  Zorv::Client::Register(new (std::nothrow) TestModule, registration, "e2e-test");
}

E2E_EXPORT void e2e_call(uint32_t method, const char* url, const char* argumentJson,
                         E2eReport* report) {
  TestModule& module = *TestModule::current;
  // With no argument JSON the endpoint is called bare. Otherwise the parsed value becomes the
  // call's argument.
  if (!argumentJson) {
    Report(module.Call(method, url), report);
    return;
  }
  const Zorv::BindingResult argument = Zorv::FromJsonText(argumentJson);
  Report(module.Call(method, url, argument.value), report);
}

E2E_EXPORT void e2e_call_unregistered(uint32_t method, const char* url, E2eReport* report) {
  // The argument's type has no conversion, so the report carries that failure.
  Report(TestModule::current->Call(method, url, Unregistered{}), report);
}

E2E_EXPORT void e2e_send_request(uint32_t method, const char* url, const char* body,
                                 E2eReport* report) {
  Zorv::Client::HostRequest request;
  request.method = method;
  request.url = url;
  // A null body leaves the request body empty, since a std::string cannot be built from null.
  if (body) request.body = body;
  const Zorv::Client::HostResponse response = TestModule::current->SendHttpRequest(request);
  // Success needs both a zero result code and no conversion failure. Then the text is status and
  // body, such as "200 hello"; otherwise it is the error.
  report->ok = response.resultCode == 0 && !response.conversionFailed ? 1 : 0;
  report->code = response.resultCode;
  const std::string text = response.resultCode == 0 && !response.conversionFailed
                               ? std::to_string(response.status) + " " + response.body
                               : response.error;
  CopyText(text, report);
}

E2E_EXPORT void e2e_send_telemetry(const char* eventName, const char* fieldsJson,
                                   E2eReport* report) {
  const Zorv::BindingResult fields = Zorv::FromJsonText(fieldsJson);
  Zorv::MaybeType<Zorv::Failure, void> sent =
      TestModule::current->telemetrySender()->Send(eventName, fields.value).get();
  report->ok = sent.ok() ? 1 : 0;
  report->code = sent.ok() ? 0 : sent.failure().code;
  report->text[0] = '\0';
}

E2E_EXPORT void e2e_log(int32_t level, const char* message) {
  // The message goes through "%s", so any percent signs in it are printed, not read as a format.
  Zorv::Log(static_cast<Zorv::LogLevel>(level), Zorv::kLogGEN, "%s", message);
}

E2E_EXPORT uint64_t e2e_schedule(const char* name, int64_t delayMilliseconds) {
  TestModule& module = *TestModule::current;
  const Zorv::MonotonicTime when =
      Zorv::MonotonicClock::now() + std::chrono::milliseconds(delayMilliseconds);
  // The callback holds the module by reference and counts one run each time it fires. The delay is
  // added to the monotonic now.
  return module.ScheduleCallback(
      name, [&module] { ++module.timerRuns; }, when);
}

E2E_EXPORT uint32_t e2e_timer_runs() {
  return TestModule::current->timerRuns;
}

E2E_EXPORT int64_t e2e_await() {
  TestModule& module = *TestModule::current;
  // emplace drops any earlier promise, so each wait has a new one.
  module.pending.emplace();
  std::future<int64_t> future = module.pending->get_future();
  return module.Await(std::move(future));
}

E2E_EXPORT void e2e_complete(int64_t value) {
  // A promise takes a value only once; a second set_value on the same promise throws
  // std::future_error.
  TestModule::current->pending->set_value(value);
}

E2E_EXPORT void e2e_observe(const char* url) {
  TestModule& module = *TestModule::current;
  const std::string observer = url;
  module.Observe<BindingProperty>(
      observer, [&module, observer](const Zorv::Client::ResourceEvent<BindingProperty>& event) {
        // Each event becomes "observer uri type json", with the event type as its integer value.
        module.observed.push_back(observer + " " + event.uri + " " +
                                  std::to_string(static_cast<int>(event.eventType)) + " " +
                                  Zorv::ToJsonText(event.data));
      });
}

E2E_EXPORT void e2e_unobserve(const char* url) {
  TestModule::current->Unsubscribe(url);
}

E2E_EXPORT void e2e_take_observed(E2eReport* report) {
  std::string lines;
  // Each line ends with a newline. The list is cleared afterwards, so a line is reported only
  // once, and long text is cut by CopyText.
  for (const std::string& line : TestModule::current->observed) lines += line + "\n";
  TestModule::current->observed.clear();
  report->ok = 1;
  report->code = 0;
  CopyText(lines, report);
}

E2E_EXPORT void e2e_publish(const char* url, const char* valueJson, uint32_t eventType,
                            E2eReport* report) {
  const Zorv::BindingResult value = Zorv::FromJsonText(valueJson);
  const MaybeType<Failure, void> sent = TestModule::current->PublishProperty(
      url, value.value, static_cast<Zorv::Client::PluginResourceEventType>(eventType));
  report->ok = sent.ok() ? 1 : 0;
  report->code = sent.ok() ? 0 : sent.failure().code;
  CopyText(sent.ok() ? std::string() : sent.failure().message, report);
}

// Returns the text stored by the destructor. It stays readable after the module is gone.
E2E_EXPORT const char* e2e_shutdown_proxy_answer() {
  return shutdownProxyAnswer.c_str();
}
