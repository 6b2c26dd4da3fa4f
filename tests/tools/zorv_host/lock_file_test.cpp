// The lock file of zorv-host: written private and whole, never through an
// entry that someone else put in the workspace, and refused in a workspace
// that other users can write or that another running zorv-host holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "support/temp_folder.h"
#include "zorv-host/security.h"

namespace Zorv::Host {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Lock(const std::string& pid) {
  return "{\"port\": 1, \"token\": \"old\", \"pid\": " + pid + "}\n";
}

// A child process that runs until the object goes away.
class RunningProcess {
 public:
  RunningProcess() : pid_(fork()) {
    if (pid_ == 0) {
      for (;;) pause();
    }
  }
  ~RunningProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The pid of a process that ran and was reaped.
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// LockFile::Write in a child process, which leaves the file in place and sends
// back the answer; nullopt when the child did not answer within 10 seconds
// (then it is killed), so a Write that blocks fails the test instead of
// hanging it.
std::optional<std::string> WriteInChild(const std::string& workspace, uint16_t port,
                                        const std::string& token) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(ends[0]);
    LockFile lock;
    const std::string answer = lock.Write(workspace, port, token);
    const bool sent =
        write(ends[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    _exit(sent ? 0 : 1);  // not through the destructor, which would remove the file
  }
  close(ends[1]);
  std::string answer;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{ends[0], POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    ended = n == 0;
  }
  close(ends[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

TEST(LockFileTest, NamesTheConsolePortWhenThereIsOne) {
  Testing::TempFolder workspace("lock_file");
  LockFile lock;
  ASSERT_EQ(lock.Write(workspace.path(), 8123, "0123abcd", 8124), "");
  EXPECT_EQ(ReadAll(workspace.path() + "/" + kLockFileName),
            "{\"port\": 8123, \"consolePort\": 8124, \"token\": \"0123abcd\", \"pid\": " +
                std::to_string(getpid()) + "}\n");
}

TEST(LockFileTest, WritesAPrivateFileWhateverTheUmaskAndLeavesNoTemporary) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    Testing::TempFolder workspace("lock_file");
    const std::string path = workspace.path() + "/" + kLockFileName;
    LockFile lock;
    const mode_t previous = umask(mask);
    const std::string answer = lock.Write(workspace.path(), 8123, "0123abcd");
    umask(previous);
    ASSERT_EQ(answer, "");
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(ReadAll(path), "{\"port\": 8123, \"token\": \"0123abcd\", \"pid\": " +
                                 std::to_string(getpid()) + "}\n");
    EXPECT_EQ(Names(workspace.path()), std::vector<std::string>{kLockFileName});
    lock.Remove();
    EXPECT_TRUE(Names(workspace.path()).empty());
  }
}

// Whatever is at zorv-host.lock beforehand: Write neither blocks on it, nor
// writes through it, nor reads more than a small file; it refuses a lock of
// another process that still runs, and otherwise replaces the entry.
TEST(LockFileTest, TheEntryAlreadyThereIsReadWithCareAndReplaced) {
  Testing::TempFolder elsewhere("lock_file_elsewhere");
  const std::string other = elsewhere.path() + "/other";
  const RunningProcess running;
  ASSERT_GT(running.pid(), 0);
  const std::string runningLock = Lock(std::to_string(running.pid()));
  const std::string hugeLock = "{\"pid\": " + std::to_string(running.pid()) + ", \"pad\": \"" +
                               std::string(1 << 20, 'x') + "\"}";
  const std::string refusal =
      "zorv-host (pid " + std::to_string(running.pid()) + ") serves this workspace already";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
    std::string reason;  // "": Write replaces the entry; else its answer is "<path>: <reason>"
  };
  const Case cases[] = {
      {"no entry", [](const std::string&) {}, ""},
      {"the lock of an ended process",
       [](const std::string& path) { WriteText(path, Lock(std::to_string(EndedProcess()))); }, ""},
      {"not JSON", [](const std::string& path) { WriteText(path, "{\"pid\": "); }, ""},
      {"the lock of a running process",
       [&](const std::string& path) { WriteText(path, runningLock); }, refusal},
      {"that lock, 1 MiB long", [&](const std::string& path) { WriteText(path, hugeLock); }, ""},
      {"a link to that lock",
       [&](const std::string& path) { ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0); }, ""},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, ""},
      {"a folder",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         WriteText(path + "/inside", "");
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(other, runningLock);
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    Testing::TempFolder workspace("lock_file");
    const std::string path = workspace.path() + "/" + kLockFileName;
    c.plant(path);
    struct stat before;
    const bool existed = lstat(path.c_str(), &before) == 0;

    const std::optional<std::string> answer = WriteInChild(workspace.path(), 8123, "secret");
    ASSERT_TRUE(answer.has_value()) << "Write blocked or crashed";
    // The file that a link named is as it was.
    EXPECT_EQ(ReadAll(other), runningLock);
    struct stat status;
    ASSERT_EQ(stat(other.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    if (!c.reason.empty()) {
      // Refused or failed: the entry stays, and no temporary file is left.
      EXPECT_EQ(*answer, path + ": " + c.reason);
      ASSERT_TRUE(existed);
      ASSERT_EQ(lstat(path.c_str(), &status), 0);
      EXPECT_EQ(status.st_ino, before.st_ino);
      EXPECT_EQ(Names(workspace.path()), std::vector<std::string>{kLockFileName});
      continue;
    }
    EXPECT_EQ(*answer, "");
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const BindingResult written = FromJsonText(ReadAll(path));
    ASSERT_TRUE(written.success);
    EXPECT_EQ(written.value.find("token").asString(), "secret");
    EXPECT_EQ(written.value.find("port").asUnsigned(), 8123u);
    EXPECT_EQ(Names(workspace.path()), std::vector<std::string>{kLockFileName});
  }
}

// The token sits in the workspace, so a folder that others can change (or
// that belongs to another user) is refused before anything is read or written
// there; a link to a folder is judged by that folder.
TEST(LockFileTest, AWorkspaceThatOthersCanWriteIsRefused) {
  struct Case {
    mode_t mode;
    bool viaLink;
    bool foreign;  // owned by another user
    bool refused;
  };
  const Case cases[] = {
      {0700, false, false, false}, {0755, false, false, false}, {0777, false, false, true},
      {0770, false, false, true},  {0702, false, false, true},  {01777, false, false, true},
      {0777, true, false, true},   {0700, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.viaLink ? " via a link" : "")
                                    << (c.foreign ? " of another user" : ""));
    if (c.foreign && geteuid() != 0) continue;  // only root can give a folder away
    Testing::TempFolder temp("lock_file");
    const std::string folder = temp.path() + "/workspace";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(chown(folder.c_str(), 4242, static_cast<gid_t>(-1)), 0);
    }
    const std::string workspace = c.viaLink ? temp.path() + "/link" : folder;
    if (c.viaLink) {
      ASSERT_EQ(symlink(folder.c_str(), workspace.c_str()), 0);
    }
    LockFile lock;
    const std::string answer = lock.Write(workspace, 8123, "secret");
    if (!c.refused) {
      EXPECT_EQ(answer, "");
      EXPECT_EQ(Names(folder), std::vector<std::string>{kLockFileName});
      continue;
    }
    EXPECT_EQ(answer, workspace + (c.foreign ? ": another user owns this folder; zorv-host "
                                               "keeps its token there, so it refuses to "
                                               "serve it"
                                             : ": other users can write this folder; "
                                               "zorv-host keeps its token there, so it "
                                               "refuses to serve it (chmod go-w)"));
    EXPECT_TRUE(Names(folder).empty());
  }
}

// Under the old scheme the temporary name was zorv-host.lock.tmp<pid>: whoever
// made that file first and kept it open read the token. A file at that name
// now stays as it was, and the lock file is another file.
TEST(LockFileTest, AFileMadeBeforehandAtAForeseeableNameNeverGetsTheToken) {
  Testing::TempFolder workspace("lock_file");
  const std::string path = workspace.path() + "/" + kLockFileName;
  const std::string foreseen = path + ".tmp" + std::to_string(getpid());
  const int planted = open(foreseen.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(planted, 0);
  LockFile lock;
  EXPECT_EQ(lock.Write(workspace.path(), 8123, "secret"), "");
  struct stat plantedStatus, lockStatus;
  ASSERT_EQ(fstat(planted, &plantedStatus), 0);
  ASSERT_EQ(stat(path.c_str(), &lockStatus), 0);
  close(planted);
  EXPECT_NE(plantedStatus.st_ino, lockStatus.st_ino);
  EXPECT_EQ(plantedStatus.st_size, 0);
  EXPECT_EQ(ReadAll(foreseen), "");
  EXPECT_NE(ReadAll(path).find("\"secret\""), std::string::npos);
}

}  // namespace
}  // namespace Zorv::Host
