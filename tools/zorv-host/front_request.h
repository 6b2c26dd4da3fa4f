// What the HTTP front's routes read and write, apart from the server library:
// a request whose headers and body have been received whole, and the answer
// to send back (a text body, a file, or an event stream).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zorv::Host {

// The bytes of a streamed answer (an event stream, a paced file), handed out
// as the client can take them.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Copies up to `room` bytes of what is queued into `out`; 0 when nothing is.
  virtual size_t Take(char* out, size_t room) = 0;
  // No more bytes will come: the answer ends once what is queued is taken.
  virtual bool Ended() const = 0;
  // The answer's whole length when known: sent as its Content-Length, and the
  // connection keeps its idle timeout. Nothing: an endless stream, sent
  // chunked with no idle timeout (an event stream).
  virtual std::optional<uint64_t> Length() const { return std::nullopt; }
  // The server's news channel: `more` when bytes were queued or the stream
  // ended; `drop` to close the connection now, queued bytes or not.
  struct Notify {
    std::function<void()> more;
    std::function<void()> drop;
  };
  void SetNotify(Notify notify) { notify_ = std::move(notify); }

 protected:
  void More() const {
    if (notify_.more) notify_.more();
  }
  void Drop() const {
    if (notify_.drop) notify_.drop();
  }

 private:
  Notify notify_;
};

struct FrontRequest {
  std::string method;
  // The request target as it came ("/a%20b?x=1"), and its path with %XX
  // decoded ("/a b").
  std::string target;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The port of the server's listener that took the request.
  uint16_t port = 0;

  // The first header of that name (any case); empty when there is none.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct FrontAnswer {
  enum class Kind { Text, File, Events };
  int status = 200;
  Kind kind = Kind::Text;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Kind::File: an open descriptor the answer owns (closed once sent), and
  // the bytes to send from it.
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
  // Kind::Events: where the answer's bytes come from.
  std::shared_ptr<StreamSource> stream;
  // Close the connection after this answer.
  bool close = false;

  FrontAnswer() = default;
  FrontAnswer(FrontAnswer&& other) noexcept { *this = std::move(other); }
  FrontAnswer& operator=(FrontAnswer&& other) noexcept;
  FrontAnswer(const FrontAnswer&) = delete;
  FrontAnswer& operator=(const FrontAnswer&) = delete;
  ~FrontAnswer();
};

// `text` with each %XX (hexadecimal digits) replaced by its byte; other
// characters, '+' and a '%' not followed by two digits are kept.
std::string PercentDecode(std::string_view text);

}  // namespace Zorv::Host
