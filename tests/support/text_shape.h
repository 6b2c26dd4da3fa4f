// HasShape: whether a text is digits where a pattern says so and the pattern's
// other characters exactly. '#' stands for one decimal digit, '+' for one or
// more; nothing else is special. Log lines carry clock readings and ids that
// change from run to run, and their shape is what a test can check:
//
//   EXPECT_TRUE(Zorv::Testing::HasShape(line, "####-##-##T##:##:##.###| thread + done\n"));
#pragma once

#include <cstddef>
#include <string_view>

namespace Zorv::Testing {

inline bool HasShape(std::string_view text, std::string_view shape) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t at = 0;
  for (const char want : shape) {
    if (want == '#' || want == '+') {
      if (at == text.size() || !digit(text[at])) return false;
      ++at;
      if (want == '+') {
        while (at < text.size() && digit(text[at])) ++at;
      }
    } else {
      if (at == text.size() || text[at] != want) return false;
      ++at;
    }
  }
  return at == text.size();
}

}  // namespace Zorv::Testing
