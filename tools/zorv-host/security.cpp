#include "zorv-host/security.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "binding/json_reader.h"

namespace Zorv::Host {

std::string MakeToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

bool AllowedHost(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool AllowedOrigin(std::string_view origin, uint16_t port) {
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  return AllowedHost(origin, port);
}

namespace {

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) differ |= a[i] ^ b[i % (b.empty() ? 1 : b.size())];
  return differ == 0 && !b.empty();
}

// Standard alphabet with '=' padding; false for anything else.
bool DecodeBase64(std::string_view text, std::string& out) {
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else
      return false;
    if (padding) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return padding <= 2;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool Authorized(std::string_view authorization, std::string_view token) {
  if (StartsWithNoCase(authorization, "bearer ")) {
    return EqualInConstantTime(authorization.substr(7), token);
  }
  if (StartsWithNoCase(authorization, "basic ")) {
    std::string text;
    if (!DecodeBase64(authorization.substr(6), text)) return false;
    const size_t colon = text.find(':');
    return colon != std::string::npos &&
           EqualInConstantTime(std::string_view(text).substr(colon + 1), token);
  }
  return false;
}

namespace {

std::string Reason(int error) {
  return std::generic_category().message(error);
}

// A lock file bigger than this is none of ours.
constexpr size_t kLockFileLimit = 4096;

// The pid that the lock file in `folder` names when that process still runs;
// 0 otherwise. Only a regular file of at most kLockFileLimit bytes is read: a
// link, FIFO, device, folder or unreadable entry is opened not at all or
// without following or waiting, and names no owner.
long RunningOwner(int folder) {
  struct stat entry;
  if (fstatat(folder, kLockFileName, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
    return 0;
  const int fd = openat(folder, kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  // Checked again as opened: the entry may have changed meanwhile.
  struct stat opened;
  std::string text;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      opened.st_size <= static_cast<off_t>(kLockFileLimit)) {
    char buffer[kLockFileLimit + 1];
    size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that grew past the limit since fstat is not ours either.
    if (got <= kLockFileLimit) text.assign(buffer, got);
  }
  close(fd);
  if (text.empty()) return 0;
  const BindingResult parsed = FromJsonText(text);
  if (!parsed.success) return 0;
  const BindingProperty& field = parsed.value.find("pid");
  const long pid = field.kind() == ValueKind::Unsigned ? static_cast<long>(field.asUnsigned())
                                                       : static_cast<long>(field.asSigned());
  if (pid <= 0 || pid == static_cast<long>(getpid())) return 0;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

// Why the workspace folder open as `folder` cannot hold the token; empty when
// it can: only its owner, this user or root, may write it.
std::string UnsafeFolder(int folder, const std::string& workspace) {
  struct stat status;
  if (fstat(folder, &status) != 0) return workspace + ": " + Reason(errno);
  if ((status.st_mode & 0022) != 0) {
    return workspace +
           ": other users can write this folder; zorv-host keeps its token there, so it refuses "
           "to serve it (chmod go-w)";
  }
  if (status.st_uid != geteuid() && status.st_uid != 0) {
    return workspace +
           ": another user owns this folder; zorv-host keeps its token there, so it refuses to "
           "serve it";
  }
  return "";
}

// Writes all of `text` to `fd`; false with errno set otherwise.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `text` to a new file of `folder`, private to this user, under a name
// that nobody can foresee, and answers that name; on failure, answers "" and
// sets `error` to a message (the file removed).
std::string WritePrivateFile(int folder, const std::string& workspace, const std::string& text,
                             std::string& error) {
  constexpr int kAttempts = 8;
  for (int attempt = 0;; ++attempt) {
    std::string name = std::string(kLockFileName) + ".tmp-";
    try {
      name += MakeToken();
    } catch (const std::system_error& failure) {
      error = workspace + "/" + kLockFileName + ": " + failure.what();
      return "";
    }
    const std::string shown = workspace + "/" + name;
    const int fd =
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && attempt + 1 < kAttempts) continue;
    if (fd < 0) {
      error = shown + ": " + Reason(errno);
      return "";
    }
    // The umask may have taken the owner's bits; a file system that ignores
    // modes or owners keeps no secret.
    std::string failure;
    struct stat status;
    if (fchmod(fd, 0600) != 0 || fstat(fd, &status) != 0)
      failure = Reason(errno);
    else if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
             (status.st_mode & 07777) != 0600)
      failure = "cannot be made private to its owner (mode 0600)";
    else if (!WriteAll(fd, text))
      failure = Reason(errno);
    if (close(fd) != 0 && failure.empty()) failure = Reason(errno);
    if (failure.empty()) return name;
    unlinkat(folder, name.c_str(), 0);
    error = shown + ": " + failure;
    return "";
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string LockFile::Write(const std::string& workspace, uint16_t port, const std::string& token,
                            uint16_t consolePort) {
  const std::string path = workspace + "/" + kLockFileName;
  // Every step below goes through this descriptor, so the folder checked is
  // the folder written, whatever happens to the name `workspace` meanwhile.
  const FileDescriptor folder(open(workspace.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return workspace + ": " + Reason(errno);
  if (std::string unsafe = UnsafeFolder(folder.get(), workspace); !unsafe.empty()) return unsafe;
  if (const long owner = RunningOwner(folder.get()))
    return path + ": zorv-host (pid " + std::to_string(owner) + ") serves this workspace already";
  const std::string console =
      consolePort != 0 ? ", \"consolePort\": " + std::to_string(consolePort) : std::string();
  const std::string text = "{\"port\": " + std::to_string(port) + console + ", \"token\": \"" +
                           token + "\", \"pid\": " + std::to_string(getpid()) + "}\n";
  std::string error;
  const std::string temporary = WritePrivateFile(folder.get(), workspace, text, error);
  if (temporary.empty()) return error;
  // Replaces whatever entry has the name, a link included, never writing
  // through it.
  if (renameat(folder.get(), temporary.c_str(), folder.get(), kLockFileName) != 0) {
    const int failure = errno;
    unlinkat(folder.get(), temporary.c_str(), 0);
    return path + ": " + Reason(failure);
  }
  path_ = path;
  return "";
}

void LockFile::Remove() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  path_.clear();
}

}  // namespace Zorv::Host
