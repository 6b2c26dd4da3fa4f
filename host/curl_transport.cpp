#include "host/curl_transport.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/large_buffer.h"

namespace Zorv::Host {
namespace {

// libcurl's global set-up is not thread-safe on every build: done once,
// before the first handle, and kept for the life of the process.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using SteadyTime = std::chrono::steady_clock::time_point;
using ProgressObserver = std::function<void(const TransferProgress&)>;

// The observer runs between libcurl's C frames, which no exception may cross.
void Tell(const ProgressObserver& observer, const TransferProgress& progress) noexcept {
  try {
    observer(progress);
  } catch (...) {
  }
}

struct Transfer {
  CURL* handle = nullptr;
  size_t maxBody = 0;
  bool bodiless = false;      // HEAD: an announced length has no body behind it
  bool headersEnded = false;  // the blank line after the last status line came
  bool tooLarge = false;
  bool outOfMemory = false;
  bool excess = false;         // libcurl saw bytes past the announced length
  bool unreadAtClose = false;  // a connection closed with bytes left unread
  SteadyTime lastActivity;
  HttpResponse response;
  // Progress reports: none without an observer.
  const ProgressObserver* observer = nullptr;
  TransferProgress* progress = nullptr;
  std::chrono::nanoseconds reportEvery{0};
  SteadyTime started;
  SteadyTime lastReport;
};

curl_off_t AnnouncedLength(CURL* handle) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
    return -1;
  return announced;
}

// The announced length is the first reservation, up to a bound: a server may
// announce more than it sends, and room that is reserved but never written
// costs address space only.
void ReserveAnnounced(Transfer& transfer) {
  const curl_off_t announced = AnnouncedLength(transfer.handle);
  if (announced <= 0) return;
  const auto bound = std::min(transfer.maxBody, CurlHttpTransport::kMaxAnnouncedReservation);
  Platform::ReserveLarge(transfer.response.body, static_cast<size_t>(std::min<curl_off_t>(
                                                     announced, static_cast<curl_off_t>(bound))));
}

// Room for `more` bytes after the body: at least twice the capacity when it
// must grow, so each byte is copied a bounded number of times, but never past
// the cap. The body moves into a fresh buffer, since growing a string in
// place may round its capacity up past what was asked.
// REQUIRES: body.size() + more <= cap.
void ReserveToAppend(std::string& body, size_t more, size_t cap) {
  const size_t needed = body.size() + more;
  if (needed <= body.capacity()) return;
  const size_t doubled = body.capacity() > cap / 2 ? cap : body.capacity() * 2;
  std::string grown;
  Platform::ReserveLarge(grown, std::max(needed, doubled));
  grown.append(body);
  body.swap(grown);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  std::string& body = transfer.response.body;
  const size_t bytes = size * count;
  transfer.lastActivity = std::chrono::steady_clock::now();
  if (bytes > transfer.maxBody - body.size()) {
    transfer.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // No exception may cross libcurl's C frames.
  try {
    if (body.empty()) ReserveAnnounced(transfer);
    ReserveToAppend(body, bytes, transfer.maxBody);
  } catch (const std::bad_alloc&) {
    transfer.outOfMemory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body.append(data, bytes);
  TransferProgress& progress = *transfer.progress;
  progress.received += bytes;
  const SteadyTime now = transfer.lastActivity;
  if (transfer.observer && now - transfer.lastReport >= transfer.reportEvery) {
    transfer.lastReport = now;
    progress.phase = TransferProgress::Phase::Receiving;
    progress.elapsed = now - transfer.started;
    Tell(*transfer.observer, progress);
  }
  return bytes;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// False for the answers whose length, if any, announces no body: to HEAD,
// an interim 1xx, 204 and 304.
bool BodyFollows(const Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  return !transfer.bodiless && status >= 200 && status != 204 && status != 304;
}

// Called once per header line, status lines included. A new status line
// (a redirection followed, a 100 Continue) starts the headers afresh, so only
// the final answer's headers are kept.
//
// The blank line that ends a block is where an announced length too large is
// refused: before a byte of its body comes.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  Transfer& transfer = *static_cast<Transfer*>(user);
  transfer.lastActivity = std::chrono::steady_clock::now();
  HeaderList& headers = transfer.response.headers;
  if (Trim(line).empty()) {
    transfer.headersEnded = true;
    // Redirections' bodies are never handed over: the final answer's counts.
    transfer.progress->total = BodyFollows(transfer) ? AnnouncedLength(transfer.handle) : -1;
    if (BodyFollows(transfer) && AnnouncedLength(transfer.handle) > 0 &&
        static_cast<uint64_t>(AnnouncedLength(transfer.handle)) > transfer.maxBody) {
      transfer.tooLarge = true;
      return 0;
    }
    return line.size();
  }
  if (line.starts_with("HTTP/")) {
    transfer.headersEnded = false;
    headers.clear();
    return line.size();
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                         std::string(Trim(line.substr(colon + 1))));
  }
  return line.size();
}

// Bytes past an announced length: libcurl drops those that come in the same
// read as the headers, telling of them only in its verbose text; once the
// headers are in it reads no further than the length, so any others are
// still on the socket when the connection closes.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type == CURLINFO_TEXT && std::string_view(data, size).starts_with("Excess found")) {
    static_cast<Transfer*>(user)->excess = true;
  }
  return 0;
}
int OnCloseSocket(void* user, curl_socket_t socket) {
  char byte;
  if (::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
    static_cast<Transfer*>(user)->unreadAtClose = true;
  }
  return ::close(socket);
}

// True when the answer's length was announced and bytes beyond it came. On
// its socket this can be told over plain HTTP with one connection only: a
// TLS connection has records of its own after the body.
bool SentPastItsLength(CURL* handle, const Transfer& transfer) {
  if (transfer.excess) return true;
  if (!transfer.unreadAtClose || AnnouncedLength(handle) < 0 || !BodyFollows(transfer))
    return false;
  const char* scheme = nullptr;
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  return scheme && ::strcasecmp(scheme, "http") == 0 && redirects == 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Sets up everything but the headers; `transfer` and `errorText` must
// outlive the handle's use.
void SetUp(CURL* handle, const HttpRequest& request, const std::string& method,
           const CurlHttpTransport::Options& options, Transfer& transfer, char* errorText) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  // Only web addresses: a plug-in must not reach files or other schemes.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // The size is given, so a body with zero bytes in it goes whole.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// How a driven transfer ended.
enum class Ending { kDone, kStalled, kStopped, kBroken };

// Runs the transfer on its multi handle until libcurl is done with it, it
// stalls or `stopped` is seen (a wake-up of the multi handle ends the wait
// for it). `code` is libcurl's result when done, else the multi handle's.
Ending Drive(CURLM* multi, Transfer& transfer, std::chrono::milliseconds stallTimeout,
             const std::atomic<bool>& stopped, CURLcode& code, std::string& brokenText) {
  using std::chrono::milliseconds;
  curl_off_t sent = 0;
  transfer.lastActivity = std::chrono::steady_clock::now();
  for (;;) {
    int running = 0;
    if (const CURLMcode failed = curl_multi_perform(multi, &running); failed != CURLM_OK) {
      brokenText = curl_multi_strerror(failed);
      return Ending::kBroken;
    }
    if (running == 0) {
      int left = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &left);
      if (!message || message->msg != CURLMSG_DONE) {
        brokenText = "the transfer ended without a result";
        return Ending::kBroken;
      }
      code = message->data.result;
      return Ending::kDone;
    }
    if (stopped.load(std::memory_order_acquire)) return Ending::kStopped;

    const auto now = std::chrono::steady_clock::now();
    curl_off_t sentNow = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_SIZE_UPLOAD_T, &sentNow);
    if (sentNow != sent) {
      sent = sentNow;
      transfer.lastActivity = now;
    }
    // libcurl's own timers may end the wait sooner.
    milliseconds wait{60000};
    if (stallTimeout.count() > 0) {
      const auto idle = now - transfer.lastActivity;
      if (idle >= stallTimeout) return Ending::kStalled;
      wait = std::min(wait, std::chrono::ceil<milliseconds>(stallTimeout - idle));
    }
    if (const CURLMcode failed =
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        failed != CURLM_OK) {
      brokenText = curl_multi_strerror(failed);
      return Ending::kBroken;
    }
  }
}

constexpr char kStoppedText[] = "the transfer was stopped: the host is stopping";

}  // namespace

CurlHttpTransport::CurlHttpTransport(Options options) : options_(options) {
  GlobalInit();
}

bool CurlHttpTransport::Enter(void* multi) {
  std::lock_guard lock(mutex_);
  if (stopped_.load(std::memory_order_relaxed)) return false;
  inFlight_.push_back(multi);
  return true;
}

void CurlHttpTransport::Leave(void* multi) {
  std::lock_guard lock(mutex_);
  inFlight_.erase(std::find(inFlight_.begin(), inFlight_.end(), multi));
}

void CurlHttpTransport::Stop() {
  std::lock_guard lock(mutex_);
  stopped_.store(true, std::memory_order_release);
  for (void* multi : inFlight_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

HttpResponse CurlHttpTransport::Send(const HttpRequest& request) {
  TransferProgress progress;
  progress.id = lastId_.fetch_add(1, std::memory_order_relaxed) + 1;
  progress.url = request.url;
  const SteadyTime started = std::chrono::steady_clock::now();
  if (options_.progress) Tell(options_.progress, progress);
  HttpResponse response = Perform(request, progress);
  if (options_.progress) {
    progress.phase = TransferProgress::Phase::Ended;
    progress.elapsed = std::chrono::steady_clock::now() - started;
    progress.resultCode = response.resultCode;
    progress.status = response.status;
    Tell(options_.progress, progress);
  }
  return response;
}

HttpResponse CurlHttpTransport::Perform(const HttpRequest& request, TransferProgress& progress) {
  if (Stopped()) return HttpResponse::Failure(CURLE_ABORTED_BY_CALLBACK, kStoppedText);
  // Before the handles: closing them runs callbacks on it.
  Transfer transfer;
  transfer.progress = &progress;
  if (options_.progress) transfer.observer = &options_.progress;
  transfer.reportEvery = options_.progressEvery;
  transfer.started = transfer.lastReport = std::chrono::steady_clock::now();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return HttpResponse::Failure(CURLE_FAILED_INIT, "cannot start a transfer");
  CURL* handle = easy.get();
  transfer.handle = handle;
  transfer.maxBody = options_.maxBodyBytes;
  const std::string method = request.methodText.empty() ? "GET" : request.methodText;
  transfer.bodiless = method == "HEAD";
  char errorText[CURL_ERROR_SIZE] = {};
  SetUp(handle, request, method, options_, transfer, errorText);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's form for a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return HttpResponse::Failure(CURLE_OUT_OF_MEMORY, "cannot add a header");
    headers.release();
    headers.reset(grown);
  }
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return HttpResponse::Failure(CURLE_FAILED_INIT, "cannot start a transfer");
  }
  CURLcode code = CURLE_OK;
  std::string brokenText;
  Ending ending = Ending::kStopped;
  if (Enter(multi.get())) {
    ending = Drive(multi.get(), transfer, options_.stallTimeout, stopped_, code, brokenText);
    Leave(multi.get());
  }
  curl_multi_remove_handle(multi.get(), handle);
  multi.reset();  // closes the connection

  switch (ending) {
    case Ending::kStopped:
      return HttpResponse::Failure(CURLE_ABORTED_BY_CALLBACK, kStoppedText);
    case Ending::kStalled:
      return HttpResponse::Failure(CURLE_OPERATION_TIMEDOUT,
                                   "the transfer stalled: nothing came for " +
                                       std::to_string(options_.stallTimeout.count()) + " ms");
    case Ending::kBroken:
      return HttpResponse::Failure(CURLE_FAILED_INIT, brokenText);
    case Ending::kDone:
      break;
  }
  if (transfer.tooLarge) {
    return HttpResponse::Failure(
        CURLE_FILESIZE_EXCEEDED,
        "the response body is larger than " + std::to_string(options_.maxBodyBytes) + " bytes");
  }
  if (transfer.outOfMemory) {
    return HttpResponse::Failure(CURLE_OUT_OF_MEMORY, "out of memory for the response body");
  }
  if (code != CURLE_OK) {
    return HttpResponse::Failure(static_cast<int32_t>(code),
                                 errorText[0] ? errorText : curl_easy_strerror(code));
  }
  // libcurl takes a connection closed inside the headers for the end of an
  // answer with no body.
  if (!transfer.headersEnded) {
    return HttpResponse::Failure(CURLE_PARTIAL_FILE, "the connection closed inside the headers");
  }
  if (SentPastItsLength(handle, transfer)) {
    return HttpResponse::Failure(CURLE_WEIRD_SERVER_REPLY,
                                 "the server sent more than the length it announced");
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int32_t>(status);
  return std::move(transfer.response);
}

}  // namespace Zorv::Host
