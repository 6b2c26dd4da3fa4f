/*
 * Keeps one HTTP answer alive and fills a HostResponseRecord whose pointers reach into that
 * answer's strings and into a header-pair array built from them; Hold replaces the kept answer and
 * Release frees its storage.
 */
#include "host/held_response.h"

#include <utility>

namespace Zorv::Host {

void HeldResponse::Hold(HttpResponse answer, HostResponseRecord& record) {
  response_ = std::move(answer);
  holds_ = true;
  headers_.clear();
  record.resultCode = response_.resultCode;
  // A failure leaves status, headers and headerCount as the caller zeroed them, and the body
  // points at the error text, which is non-null even when that text is empty.
  if (response_.resultCode != 0) {
    record.body = response_.errorText.data();
    record.bodySize = static_cast<uint32_t>(response_.errorText.size());
    return;
  }
  for (const auto& [name, value] : response_.headers) {
    headers_.push_back(HostHeaderPair{name.c_str(), value.c_str()});
  }
  record.status = response_.status;
  record.headers = headers_.empty() ? nullptr : headers_.data();
  record.headerCount = static_cast<uint32_t>(headers_.size());
  record.body = response_.body.empty() ? nullptr : response_.body.data();
  record.bodySize = static_cast<uint32_t>(response_.body.size());
}

void HeldResponse::Release() {
  if (!holds_) return;
  holds_ = false;
  // Moved out, not assigned over: a string assigned an empty one keeps its room.
  { const HttpResponse released = std::move(response_); }
  response_ = HttpResponse();
  headers_ = {};
}

}  // namespace Zorv::Host
