/*
 * Runs the zorv-host program as a child process for tests and talks to it. The constructor spawns
 * it with standard output and error sent into one file. It then polls until the lock file in the
 * workspace parses as JSON, or until the child has exited, and reads the port and token from that
 * file. Stop and the destructor signal the child and reap it. EventReader keeps a streaming GET
 * /events open on its own thread and cuts the stream into messages. Open and Next wait on one
 * condition variable for those messages, under the same mutex.
 */
#include "tools/zorv_host_process/zorv_host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "binding/json_reader.h"

extern char** environ;

namespace Zorv::Host::Testing {

// done is checked before any sleep, so a condition that already holds returns true at once.
// Otherwise it polls every 10 ms and returns false once a check is still false after the deadline.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ZorvHostProcess::ZorvHostProcess(const std::string& workspace, std::vector<std::string> extra)
    : workspace_(workspace), outputPath_(workspace + ".out") {
  // With port 0, the real port is read back from the lock file below.
  std::vector<std::string> arguments = {ZORV_HOST_PATH, "--demo", workspace};
  // Only an exact "--port" counts, so "--console-port" still gets "--port 0".
  if (std::find(extra.begin(), extra.end(), "--port") == extra.end())
    arguments.insert(arguments.end(), {"--port", "0"});
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must stay alive until posix_spawn has
  // returned.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened before the dup2 so that standard error shares the same file. O_TRUNC
  // clears any output left by an earlier run.
  posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With pid_ at -1 and port_ still 0, Started() is false and the destructor does nothing.
  if (error != 0) {
    pid_ = -1;
    return;
  }
  BindingProperty lock;
  Eventually([&] {
    int status = 0;
    // WNOHANG checks for an early exit without blocking. Reaping here and clearing pid_ keeps Stop
    // and the destructor from signalling a pid that is gone.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;  // it ended: give up
    }
    const BindingResult parsed = FromJsonText(ReadAll(LockFile()));
    // The file may not exist yet, or may be half written. Either way the parse fails and polling
    // goes on.
    if (!parsed.success) return false;
    lock = parsed.value;
    return true;
  });
  port_ = static_cast<int>(lock.find("port").asUnsigned());
  token_ = std::string(lock.find("token").asString());
}

ZorvHostProcess::~ZorvHostProcess() {
  // If Stop's bounded wait times out, a bare SIGKILL is sent without waiting again.
  if (pid_ > 0 && Stop(SIGKILL) == -1) kill(pid_, SIGKILL);
}

std::string ZorvHostProcess::Output() const {
  return ReadAll(outputPath_);
}

std::unique_ptr<httplib::Client> ZorvHostProcess::Client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_bearer_token_auth(token_.c_str());
  // The read timeout makes a call to a hung server fail after kPatience instead of blocking the
  // test.
  client->set_read_timeout(std::chrono::seconds(kPatience));
  return client;
}

int ZorvHostProcess::Stop(int signal) {
  // A pid of 0 or less means the process never started, or was already reaped.
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = -1;
  const bool ended = Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) return -1;
  pid_ = -1;
  return status;
}

EventReader::EventReader(const ZorvHostProcess& process) : client_(process.Client()) {
  // The Get blocks for as long as the stream lasts. Once it returns, ended_ lets every wait in
  // Open and Next finish early.
  thread_ = std::thread([this] {
    client_->Get("/events", [this](const char* data, size_t size) {
      Receive(data, size);
      return true;
    });
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  });
}

EventReader::~EventReader() {
  // stop() makes the blocking Get return, so the join cannot hang.
  client_->stop();
  thread_.join();
}

void EventReader::Receive(const char* data, size_t size) {
  std::lock_guard lock(mutex_);
  // The stream counts as open only once its first bytes have arrived.
  open_ = true;
  pending_.append(data, size);
  // Blocks end with a blank line, and an unfinished block waits in pending_ for the next chunk.
  // For "data: {..}\n\ndata: {", the first block is parsed and "data: {" stays. substr(6) removes
  // the "data: " prefix.
  for (size_t end; (end = pending_.find("\n\n")) != std::string::npos;) {
    const std::string block = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    if (!block.starts_with("data: ")) continue;
    BindingResult parsed = FromJsonText(std::string_view(block).substr(6));
    if (parsed.success) messages_.push_back(std::move(parsed.value));
  }
  changed_.notify_all();
}

bool EventReader::Open() {
  std::unique_lock lock(mutex_);
  // This is true only if bytes arrived. A stream that ended unopened, or a timeout, gives false.
  return changed_.wait_for(lock, kPatience, [&] { return open_ || ended_; }) && open_;
}

BindingProperty EventReader::Next(const std::function<bool(const BindingProperty&)>& match,
                                  std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  BindingProperty found;
  // seen_ is shared by all calls, so messages passed over while searching are never offered again.
  // With A, B, C already read, a match on C leaves A and B behind.
  changed_.wait_for(lock, patience, [&] {
    for (; seen_ < messages_.size(); ++seen_) {
      if (match(messages_[seen_])) {
        found = messages_[seen_++];
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<BindingProperty> EventReader::Messages() const {
  // Returns a copy taken under the lock, so the reader thread can keep appending.
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace Zorv::Host::Testing
