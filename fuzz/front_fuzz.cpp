// zorv-host's HTTP front with any request: the real HttpFront's guards and
// routes in this process, over a PluginHost that runs the real plug-in
// library on this thread and on virtual time, with a demo workspace in a
// temporary folder, the simulated game server (its files served at any
// address by the transport, ServerFiles) and the simulated game client. No
// socket: a request goes to Admit, then, when admitted, to Serve, as the HTTP
// server hands it over, and then the host runs its pending work, so what the
// request started in the plug-in runs too; after an input's last request,
// two virtual minutes pass (retries, delayed answers, the end of a watch).
//
// Framing: the first byte chooses whether the request carries this front's
// Host header and token ahead of its own headers (odd: it does, so the routes
// behind the guards are reached), then comes an HTTP-like text:
//
//   1PUT /zorv-host/v1/server/rules/6001?x=1
//   Content-Type: application/json
//
//   {"status":"EXPIRED"}
//
// The first line is the method and the target (with its query), split at the
// first blank; then header lines "name: value" up to an empty line; then the
// body. Lines may end in "\r\n". A line "=====" ends the request (its body)
// and starts the next one, up to kMaxRequests in all, so that one input can
// set a server rule or a host resource and then use it.
//
// Checks: every answer has a status in 100..599; a refusal of the guards is a
// 401 or 403 (or the 303 of the console's token trade); a JSON answer's body and every event-stream
// message parse as JSON; a 204 has no body; a file answer's range lies within its file, and a
// streamed one gives no more than its length; and
// nothing is written outside the workspace (write_guard.h). Folders that a
// request names in a host resource are kept inside the workspace first
// (ConfinePaths), since a client may point the replay folder anywhere, and a
// request runs in the workspace as its working folder.
//
// With PEX_FRONT_TRACE set in the environment, each request and the start of
// its answer are written to standard error.
//
// Each run leaves state behind (host resources, server rules, files and the
// plug-in's own records); every kResetEvery runs the resources, rules and
// workspace files go back to how they started. The plug-in stays loaded for
// the whole process: unloading it would unmap the coverage counters that
// libFuzzer reads.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "fuzz_support.h"
#include "host/curl_transport.h"
#include "host/plugin_host.h"
#include "write_guard.h"
#include "zorv-host/demo_workspace.h"
#include "zorv-host/front_request.h"
#include "zorv-host/game_client.h"
#include "zorv-host/game_server.h"
#include "zorv-host/http_front.h"
#include "zorv-host/transfer_board.h"
#include "zorv-host/workspace.h"

namespace {

using namespace Zorv;
using namespace Zorv::Host;
namespace fs = std::filesystem;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kFilesBase[] = "http://127.0.0.1:1/zorv-host/v1/server/files/";
constexpr auto kSettle = std::chrono::seconds(120);
constexpr size_t kResetEvery = 2000;
constexpr size_t kMaxRequests = 8;
constexpr std::string_view kNextRequest = "\n=====\n";
// Host work that answers, with an error, every service request still open:
// a rule may say the server never answers, and on virtual time nothing else
// would end such a wait.
constexpr double kReleaseEverySeconds = 600;

FrontRequest DecodeOne(std::string_view input, bool signedIn, uint16_t port) {
  FrontRequest request;
  request.port = port;
  if (signedIn) {
    request.headers.emplace_back("Host", "127.0.0.1:" + std::to_string(port));
    request.headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
  }
  bool found = false;
  const std::string_view first = Fuzz::NextLine(input, found);
  const size_t blank = first.find(' ');
  request.method = first.substr(0, blank);
  if (blank != std::string_view::npos) request.target = first.substr(blank + 1);
  while (found) {
    const std::string_view line = Fuzz::NextLine(input, found);
    if (line.empty()) {
      request.body = input;
      break;
    }
    const size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  // As the HTTP server fills it in.
  request.path =
      PercentDecode(std::string_view(request.target).substr(0, request.target.find('?')));
  return request;
}

std::vector<FrontRequest> Decode(std::string_view input, uint16_t port) {
  const bool signedIn = !input.empty() && (static_cast<uint8_t>(input.front()) & 1) != 0;
  if (!input.empty()) input.remove_prefix(1);
  std::vector<FrontRequest> requests;
  while (requests.size() + 1 < kMaxRequests) {
    const size_t end = input.find(kNextRequest);
    if (end == std::string_view::npos) break;
    requests.push_back(DecodeOne(input.substr(0, end), signedIn, port));
    input.remove_prefix(end + kNextRequest.size());
  }
  requests.push_back(DecodeOne(input, signedIn, port));
  return requests;
}

// A text that may name a folder, kept inside `root`: ".." climbs no more and
// an absolute path outside `root` starts at `root`. The working folder is
// `root` while requests run, so a relative path stays inside as it is.
std::string ConfinedPath(std::string_view text, const std::string& root) {
  std::string out(text);
  for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at))
    out[at + 1] = '_';
  const bool inside = out == root || (out.starts_with(root) && out[root.size()] == '/');
  if (!inside && !out.empty() && (out.front() == '/' || out.front() == '\\')) {
    const size_t start = out.find_first_not_of("/\\");
    out = root + "/" + (start == std::string::npos ? "" : out.substr(start));
  }
  return out;
}

// The JSON body with each of its strings confined; the body as it was when it
// is not JSON (the route refuses it then).
void ConfinePaths(std::string& body, const std::string& root) {
  BindingResult parsed = FromJsonText(body);
  if (!parsed.success) return;
  std::vector<BindingProperty*> pending{&parsed.value};
  while (!pending.empty()) {
    BindingProperty* value = pending.back();
    pending.pop_back();
    if (value->kind() == ValueKind::String) {
      *value = ConfinedPath(value->asString(), root);
    } else if (value->kind() == ValueKind::Collection) {
      for (size_t i = 0; i < value->size(); ++i) pending.push_back(&value->element(i));
    } else if (value->kind() == ValueKind::Structure) {
      // Fields are listed read-only; the tree is this function's own.
      for (const auto& field : value->fields())
        pending.push_back(const_cast<BindingProperty*>(&field.value));
    }
  }
  body = ToValidJsonText(parsed.value);
}

void CheckAnswer(const FrontAnswer& answer) {
  FUZZ_CHECK(answer.status >= 100 && answer.status <= 599);
  if (answer.contentType == "application/json") {
    const BindingResult parsed = FromJsonText(answer.body);
    if (!parsed.success) std::fprintf(stderr, "not JSON: %s\n", answer.body.c_str());
    FUZZ_CHECK(parsed.success);
  }
  if (answer.status == 204) FUZZ_CHECK(answer.body.empty());
  if (answer.kind == FrontAnswer::Kind::File) {
    struct stat status {};
    FUZZ_CHECK(answer.fd >= 0 && ::fstat(answer.fd, &status) == 0);
    FUZZ_CHECK(answer.offset + answer.length <= static_cast<uint64_t>(status.st_size));
  }
  if (answer.kind == FrontAnswer::Kind::Events) FUZZ_CHECK(answer.stream != nullptr);
}

// A streamed answer of known length (a paced server file) gives no more than
// that many bytes.
void CheckStream(StreamSource& stream) {
  const std::optional<uint64_t> length = stream.Length();
  if (!length) return;
  char buffer[16 * 1024];
  uint64_t taken = 0;
  while (const size_t n = stream.Take(buffer, sizeof buffer)) taken += n;
  FUZZ_CHECK(taken <= *length);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The simulated server's files at any address: the file that the address's
// last segment names, else the first one. So a download comes down whatever
// address a server rule gives, and the plug-in writes it under a name taken
// from that address.
// Each transfer is reported to `progress` as a real transport reports it.
class ServerFiles final : public HttpTransport {
 public:
  using Progress = std::function<void(const TransferProgress&)>;

  ServerFiles(const std::string& folder, Progress progress) : progress_(std::move(progress)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      files_[PercentEncode(entry.path().filename().string())] = ReadAll(entry.path());
    FUZZ_CHECK(!files_.empty());
  }
  HttpResponse Send(const HttpRequest& request) override {
    std::string_view url = request.url;
    url = url.substr(0, url.find('?'));
    const auto named = files_.find(std::string(url.substr(url.rfind('/') + 1)));
    const std::string& body = (named != files_.end() ? named : files_.begin())->second;
    TransferProgress progress{.id = ++transfers_, .url = request.url};
    progress_(progress);
    progress.phase = TransferProgress::Phase::Receiving;
    progress.received = body.size();
    progress.total = static_cast<int64_t>(body.size());
    progress_(progress);
    progress.phase = TransferProgress::Phase::Ended;
    progress.status = 200;
    progress_(progress);
    return HttpResponse::Answer(200, body);
  }

 private:
  std::map<std::string, std::string> files_;
  Progress progress_;
  uint64_t transfers_ = 0;
};

class World {
 public:
  World() {
    Fuzz::MuteLogger();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pex-front-fuzz.XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    temp_ = fs::canonical(pattern).string();
    workspace_ = temp_ + "/ws";
    FUZZ_CHECK(CreateDemoWorkspace(workspace_) == "");
    const Workspace workspace(workspace_);
    // The plug-in's default replay folder is under the documents folder.
    ::setenv("XDG_DOCUMENTS_DIR", workspace.DocumentsFolder().c_str(), 1);
    ::setenv("HOME", workspace_.c_str(), 1);
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(home_ >= 0);
    CheckWriteGuard();

    transfers_ = new TransferBoard;
    transport_ = new ServerFiles(workspace.ServerFolder(), transfers_->Observer());
    host_ = new PluginHost({.transport = transport_, .keep = 1000});
    transfers_->Attach(*host_);
    FUZZ_CHECK(LoadHostResources(workspace_, *host_) == "");
    server_ = new GameServer(*host_, workspace.ServerFolder(),
                             [](const std::string& name) { return kFilesBase + name; });
    client_ = new GameClient(*host_, {.watchSeconds = 20, .command = {}});
    FUZZ_CHECK(host_->Load(PEX_REPLAYS_PATH) == "");
    FUZZ_CHECK(host_->Initialize());
    front_ =
        new HttpFront(*host_, *server_, {.auth = true, .token = kToken, .transfers = transfers_});
    ReleaseServiceWaits();

    // A follower of the event stream for the whole run, read after each request.
    FrontAnswer events = front_->Serve(Own("GET", "/events"));
    FUZZ_CHECK(events.kind == FrontAnswer::Kind::Events);
    events_ = std::move(events.stream);
    host_->RunPending();
    TakeEvents();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(workspace_))
      files_.insert(entry.path().string());
    std::atexit([] { Get().RemoveTemp(); });
  }

  static World& Get() {
    // Never destroyed: the plug-in stays loaded until the process ends.
    static World* world = new World;
    return *world;
  }

  void Run(std::string_view input) {
    std::vector<FrontRequest> requests = Decode(input, front_->Port());
    // A relative folder is one inside the workspace while the requests run;
    // the fuzzer's own files are named relative to the first working folder.
    FUZZ_CHECK(::chdir(workspace_.c_str()) == 0);
    Fuzz::WriteGuard::Arm(workspace_);
    for (FrontRequest& request : requests) Serve(request);
    host_->Advance(kSettle);
    TakeEvents();
    const std::string stray = Fuzz::WriteGuard::Disarm();
    FUZZ_CHECK(::fchdir(home_) == 0);
    if (!stray.empty()) std::fprintf(stderr, "written outside the workspace: %s\n", stray.c_str());
    FUZZ_CHECK(stray.empty());
    if (++runs_ % kResetEvery == 0) Reset();
  }

 private:
  // One request as the HTTP server hands it over, then what it started.
  void Serve(FrontRequest& request) {
    if (request.method == "PUT" && !request.path.starts_with("/zorv-host/"))
      ConfinePaths(request.body, workspace_);
    std::optional<FrontAnswer> refusal = front_->Admit(request);
    // The guards answer a refusal, or the console's trade of the token for its cookie.
    if (refusal)
      FUZZ_CHECK(refusal->status == 401 || refusal->status == 403 ||
                 (refusal->status == 303 && request.path == "/"));
    FrontAnswer answer = refusal ? std::move(*refusal) : front_->Serve(request);
    host_->RunPending();
    if (trace_)
      std::fprintf(stderr, "%s %s -> %d %.300s\n", request.method.c_str(), request.target.c_str(),
                   answer.status, answer.body.c_str());
    CheckAnswer(answer);
    if (answer.stream) CheckStream(*answer.stream);
    TakeEvents();
    if (!refusal && request.method == "PUT" && answer.status == 204 &&
        !request.path.starts_with("/zorv-host/"))
      stored_.insert(request.path);
  }

  // The guard holds for a shared library's calls (the C++ library's here,
  // the plug-in's later): they reach the C library through this program.
  void CheckWriteGuard() const {
    Fuzz::WriteGuard::Arm(workspace_);
    std::error_code error;
    const bool made = fs::create_directory(temp_ + "/outside", error);
    const std::string stray = Fuzz::WriteGuard::Disarm();
    FUZZ_CHECK(!made && stray == "mkdir " + temp_ + "/outside");
  }

  // A request of the harness itself, with this front's credentials.
  FrontRequest Own(std::string method, std::string path) const {
    FrontRequest request;
    request.method = std::move(method);
    request.target = path;
    request.path = std::move(path);
    request.port = front_->Port();
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(front_->Port())},
                       {"Authorization", std::string("Bearer ") + kToken}};
    return request;
  }

  void ReleaseServiceWaits() {
    host_->ScheduleHostWork(
        "release service waits",
        [this] {
          host_->ServiceProxy().RespondToOpen(ServiceAnswer::Error("released by the fuzz target"));
          ReleaseServiceWaits();
        },
        kReleaseEverySeconds);
  }

  // Every message of the event stream so far must be JSON.
  void TakeEvents() {
    char buffer[64 * 1024];
    std::string text = pendingEvents_;
    while (const size_t n = events_->Take(buffer, sizeof buffer)) text.append(buffer, n);
    size_t start = 0;
    for (size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2) {
      const std::string_view message = std::string_view(text).substr(start, end - start);
      if (!message.starts_with("data: ")) continue;
      const BindingResult parsed = FromJsonText(message.substr(6));
      if (!parsed.success) std::fprintf(stderr, "event not JSON: %s\n", text.c_str());
      FUZZ_CHECK(parsed.success);
    }
    pendingEvents_ = text.substr(start);
    FUZZ_CHECK(!events_->Ended());
  }

  // Host resources, server rules and workspace files as they were at the start.
  void Reset() {
    for (const std::string& path : stored_) (void)front_->Serve(Own("DELETE", path));
    stored_.clear();
    FUZZ_CHECK(LoadHostResources(workspace_, *host_) == "");
    const BindingResult rules =
        FromJsonText(front_->Serve(Own("GET", "/zorv-host/v1/server/rules")).body);
    FUZZ_CHECK(rules.success);
    for (const auto& rule : rules.value.fields())
      (void)front_->Serve(Own("DELETE", "/zorv-host/v1/server/rules/" + std::string(rule.name)));
    host_->RunPending();
    host_->Advance(kSettle);
    TakeEvents();
    std::vector<fs::path> added;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(workspace_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (files_.count(it->path().string())) continue;
      added.push_back(it->path());
      it.disable_recursion_pending();
    }
    for (const fs::path& path : added) fs::remove_all(path, error);
  }

  void RemoveTemp() {
    std::error_code error;
    fs::remove_all(temp_, error);
  }

  std::string temp_;
  std::string workspace_;
  int home_ = -1;  // the working folder outside requests
  TransferBoard* transfers_ = nullptr;
  ServerFiles* transport_ = nullptr;
  PluginHost* host_ = nullptr;
  GameServer* server_ = nullptr;
  GameClient* client_ = nullptr;
  HttpFront* front_ = nullptr;
  std::shared_ptr<StreamSource> events_;
  std::string pendingEvents_;
  // Host resources that requests stored, and the workspace's first entries.
  std::set<std::string> stored_;
  std::set<std::string> files_;
  size_t runs_ = 0;
  // PEX_FRONT_TRACE set: each request and its answer go to standard error.
  const bool trace_ = std::getenv("PEX_FRONT_TRACE") != nullptr;
};

}  // namespace

// libFuzzer counts the coverage of the modules loaded when it starts: the
// plug-in library is loaded here, before that (replay_main.cpp does not call
// this, and the first input loads it).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  World::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World::Get().Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
