// Writing a BindingProperty tree as JSON text.
//
//   BindingProperty v;
//   v.field("b") = uint64_t{1};
//   v.field("a") = "x";
//   ToJsonText(v);          // {"a":"x","b":1}
//   ToJsonText(v, nullptr, "\r\n");
//   // {\r\n    "a": "x",\r\n    "b": 1\r\n}
//
// Mapping: empty -> null (an empty root gives the empty text instead), bool,
// integers, floats in the shortest form that reads back to the same double
// (NaN and infinities, which JSON cannot hold, as null), strings, blobs as
// Base64 strings, enumerators by name when `registry` knows them and by number
// otherwise, collections as arrays, structures as objects with members in
// byte-wise name order.
//
// Strings are written byte for byte (UTF-8 unchanged) except '"' and '\\',
// which get a backslash, \b \t \n \f \r, and the other bytes below 0x20 as
// \u00XX with upper-case hex digits.
//
// ToValidJsonText writes the same text, except that strings (values, keys
// and enumerator names) that are not well-formed UTF-8 are repaired, so the
// text is valid UTF-8 JSON whatever bytes the tree holds. Well-formed is as
// the Unicode Standard defines it: no overlong forms, no surrogates
// D800-DFFF, nothing above U+10FFFF, no truncated sequences, no lone
// continuation bytes. Each maximal subpart of an ill-formed sequence (the
// longest start of some well-formed sequence found there, else one byte)
// becomes U+FFFD, written as its bytes EF BF BD, the practice the Unicode
// Standard recommends and common UTF-8 decoders follow: a truncated "\xE2\x82"
// is one U+FFFD, an overlong "\xC0\xAF" two, a surrogate "\xED\xA0\x80"
// three, "\xF4\x90\x80\x80" (above U+10FFFF) four, a lone "\x80" or "\xFF" one.
// It is lossy on purpose: a JSON string has no lossless form for a stray byte.
// "\u00C3" would read back as the character U+00C3 (bytes C3 83), a different
// text, and a backslash-x written out ("\\xC3") cannot be told from the same
// four characters in the original. Well-formed strings come out exactly as
// ToJsonText writes them, copied in bulk after one check pass that takes
// ASCII sixteen bytes at a time. Use it wherever a string may hold bytes from
// outside, such as a request path echoed in an answer.
//
// With an empty `lineBreak` the text is compact; otherwise each member and
// element gets a line of its own, indented four blanks per level, with ": "
// after keys, and the lines are separated by `lineBreak`. Trees of any depth
// are written without recursion.
#pragma once

#include <string>
#include <string_view>

#include "binding/binding_property.h"

namespace Zorv {

class TypeRegistry;

std::string ToJsonText(const BindingProperty& value, const TypeRegistry* registry = nullptr,
                       std::string_view lineBreak = {});
std::string ToValidJsonText(const BindingProperty& value, const TypeRegistry* registry = nullptr,
                            std::string_view lineBreak = {});

}  // namespace Zorv
