// HeldResponse: the answer to the plug-in's last SendRequest, kept for as long
// as the plug-in may read it. The HostResponseRecord it fills points into the
// answer (headers, body, error text) and has no release function, so the
// answer stays until the plug-in calls a host function again, or shuts down,
// and is freed then (Release).
#pragma once

#include <cstddef>
#include <vector>

#include "host/http_transport.h"
#include "zorv/plugin_abi.h"

namespace Zorv::Host {

class HeldResponse {
 public:
  // Keeps `answer` in place of any held one and fills the zeroed `record`
  // from it: a failure as its result code with the error text as body, else
  // the status, headers and body (null pointers for none).
  void Hold(HttpResponse answer, HostResponseRecord& record);
  // Frees the held answer, its room included; nothing when none is held.
  void Release();
  // Room that the held answer's body and error text still take.
  size_t Bytes() const { return response_.body.capacity() + response_.errorText.capacity(); }

 private:
  HttpResponse response_;
  std::vector<HostHeaderPair> headers_;
  bool holds_ = false;
};

}  // namespace Zorv::Host
