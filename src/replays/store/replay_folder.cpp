/*
 * Checks a replay-folder setting and rewrites its backslashes as slashes, and turns arbitrary
 * bytes into text fit for a log line. IsValidUtf8 and PrintableText both walk the text one
 * sequence at a time through Utf8SequenceLength, which answers 0 for any byte that cannot start a
 * well-formed sequence.
 */
#include "replays/store/replay_folder.h"

#include <algorithm>
#include <cstdint>

namespace Zorv::Client::Replays {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // The bound check makes a sequence cut off at the end of the text answer 0 instead of reading
  // past it.
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  // Callers pass non-empty text, because byte(0) is read without a bound check.
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 fall outside this range because they could only begin overlong
  // two-byte forms. For example, C3 A9 answers 2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

ReplayFolderCheck CheckReplayFolder(std::string_view text) {
  // NUL is a well-formed one-byte UTF-8 sequence, so it needs its own check before IsValidUtf8.
  if (text.find('\0') != std::string_view::npos) return {{}, "it holds a NUL character"};
  if (!IsValidUtf8(text)) return {{}, "it is not valid UTF-8"};
  ReplayFolderCheck checked{std::string(text), nullptr};
  std::replace(checked.folder.begin(), checked.folder.end(), '\\', '/');
  return checked;
}

std::string PrintableText(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string printable;
  printable.reserve(text.size());
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    const auto lead = static_cast<uint8_t>(text[0]);
    // A bad byte is escaped on its own and the walk resumes at the next byte. For example, C3
    // followed by 'A' gives length 0 and prints as \xc3A.
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      printable += "\\x";
      printable += kHex[lead >> 4];
      printable += kHex[lead & 0xF];
      text.remove_prefix(1);
    } else {
      printable.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return printable;
}

}  // namespace Zorv::Client::Replays
