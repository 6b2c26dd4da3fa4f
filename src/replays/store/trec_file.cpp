/*
 * Reads the metadata block of a trec replay file. It checks the magic bytes, reads a little-endian
 * offset and length from a fixed header position, and returns that many bytes starting at the
 * offset. FileReadBuffer adapts a Platform::RegularFile to std::streambuf, using the caller's span
 * as its window, so that ReadOpenFile can use istream reads and seeks. ReadMetadataBlock opens the
 * file, builds the buffer and turns each failure or exception into a logged nullopt.
 * ReadMetadataText maps that nullopt to an empty string.
 */
#include "replays/store/trec_file.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <optional>
#include <streambuf>
#include <utility>

#include "logging/log.h"
#include "platform/regular_file.h"

namespace Zorv::Client::Replays {
namespace {

// An input stream buffer over an open file, reading at explicit offsets into
// the caller's buffer. A seek into the bytes already buffered costs no system
// call, so a small replay file is read with one read.
class FileReadBuffer : public std::streambuf {
 public:
  FileReadBuffer(const Platform::RegularFile& file, std::span<char> buffer)
      : file_(file), buffer_(buffer.empty() ? std::span<char>(fallback_) : buffer) {
    // The get area starts empty, so the first read calls underflow at file offset 0.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Here gptr equals egptr, so position() is the file offset just past the old window, and the
    // new window starts there.
    start_ = position();
    const int64_t got = ReadAt(buffer_.data(), buffer_.size(), start_);
    // A negative result is clamped to an empty window at start_, so the next underflow tries the
    // same offset again.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + std::max<int64_t>(got, 0));
    if (got <= 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize xsgetn(char* out, std::streamsize count) override {
    // Whatever remains in the window is drained first.
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    std::memcpy(out, gptr(), static_cast<size_t>(done));
    gbump(static_cast<int>(done));
    // Large reads go straight into the destination instead of through the buffer.
    while (done < count) {
      const std::streamsize want = count - done;
      // A request smaller than the window refills the window and copies from it. With a 64-byte
      // window, a 4-byte header word comes from one buffered read, while a 4096-byte metadata read
      // goes straight into `out`.
      if (want < static_cast<std::streamsize>(buffer_.size())) {
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
        const std::streamsize part = std::min<std::streamsize>(want, egptr() - gptr());
        std::memcpy(out + done, gptr(), static_cast<size_t>(part));
        gbump(static_cast<int>(part));
        done += part;
        continue;
      }
      const int64_t got = ReadAt(out + done, static_cast<size_t>(want), position());
      if (got <= 0) break;
      // start_ is computed before the window is reset, while gptr still equals egptr, so
      // position() stays the offset of the next unread byte.
      start_ = position() + got;
      setg(buffer_.data(), buffer_.data(), buffer_.data());
      done += got;
    }
    return done;
  }

  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override {
    if (direction == std::ios_base::beg) return seekpos(pos_type(offset), which);
    if (direction == std::ios_base::cur) return seekpos(pos_type(position() + offset), which);
    // End-relative seeks are refused, since the file size is never asked for.
    return pos_type(off_type(-1));
  }

  pos_type seekpos(pos_type target, std::ios_base::openmode which) override {
    const off_type to = target;
    if (!(which & std::ios_base::in) || to < 0) return pos_type(off_type(-1));
    // A target anywhere in the current window, its end included, only moves gptr. With start_ 0
    // and 64 bytes buffered, a seek to 16 costs no read.
    if (to >= start_ && to <= start_ + (egptr() - eback())) {
      setg(eback(), eback() + (to - start_), egptr());
    } else {
      // Any other target empties the window, so the next read starts at `to`.
      start_ = to;
      setg(buffer_.data(), buffer_.data(), buffer_.data());
    }
    return target;
  }

 private:
  off_type position() const { return start_ + (gptr() - eback()); }

  int64_t ReadAt(char* out, size_t size, off_type at) const {
    return file_.ReadAt(static_cast<uint64_t>(at), out, size);
  }

  const Platform::RegularFile& file_;
  std::span<char> buffer_;
  off_type start_ = 0;  // file position of eback()
  char fallback_[64];   // for a caller that gives no buffer
};

// Reads a little-endian 32-bit word; false when the stream is no longer good.
bool ReadWord(std::istream& in, uint32_t& word) {
  unsigned char bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  // The word is assembled byte by byte, so the result does not depend on host byte order.
  word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
  return in.good();
}

std::optional<std::string> ReadOpenFile(const std::string& path, FileReadBuffer& file) {
  std::istream in(&file);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  if (std::memcmp(magic, kTrecMagic, sizeof magic) != 0) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: saw that file '%s' is not a valid trec",
        path.c_str());
    return std::nullopt;
  }
  uint32_t offset = 0;
  uint32_t length = 0;
  // The length word directly follows the offset word, so it is read without another seek.
  if (!in.seekg(kTrecMetadataOffsetPosition) || !ReadWord(in, offset)) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: could not read metadata offset from trec '%s'",
        path.c_str());
    return std::nullopt;
  }
  if (!ReadWord(in, length)) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: could not read metadata size from trec '%s'",
        path.c_str());
    return std::nullopt;
  }
  // The cap bounds the string allocated below, whatever length the header claims.
  if (length > kTrecMaxMetadataLength) {
    Log(LogLevel::Warn, kLogDBG,
        "FileManager: ignoring trec '%s' with very large metadata (%u bytes)", path.c_str(),
        length);
    return std::nullopt;
  }
  in.seekg(offset);
  std::string text(length, '\0');
  in.read(text.data(), length);
  // A short read fails this test. That covers a file that ends early and an offset past its end,
  // where seekpos moves start_ there and underflow then reads nothing.
  if (!in.good()) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: could not read metadata from trec '%s'",
        path.c_str());
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> ReadMetadataBlock(const std::string& path, std::span<char> readBuffer) {
  // Only a regular file is read, and opening never waits (a FIFO named like a replay).
  const Platform::RegularFile opened(path);
  if (!opened.isOpen()) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: failed to open trec: '%s'", path.c_str());
    return std::nullopt;
  }
  // Exceptions from the stream or from allocation are logged for this file and reported as no
  // metadata.
  try {
    FileReadBuffer file(opened, readBuffer);
    return ReadOpenFile(path, file);
  } catch (...) {
    Log(LogLevel::Warn, kLogDBG, "FileManager: encountered unexpected exception reading trec '%s'",
        path.c_str());
    return std::nullopt;
  }
}

std::string ReadMetadataText(const std::string& path, std::span<char> readBuffer) {
  std::optional<std::string> block = ReadMetadataBlock(path, readBuffer);
  // A caller of this function cannot tell a failed read from an empty metadata block.
  return block ? std::move(*block) : std::string();
}

}  // namespace Zorv::Client::Replays
