// The ways a download can break on the wire, as scripts of HttpFaultServer,
// each with the libcurl code that its failure must carry.
//
//   for (const HttpFault& fault : HttpFaults(body)) {
//     HttpFaultServer server(fault.script);
//     ...
//   }
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/http_fault_server.h"

namespace Zorv::Testing {

// One way for a download of `body` to break, and the libcurl code of the
// failure it must end in.
struct HttpFault {
  std::string name;
  HttpScript script;
  int code;
};

// The faults that end in CURLE_OPERATION_TIMEDOUT hold the connection and
// need a stall limit; the others end by themselves at once. REQUIRES: a body
// of at least 10 bytes.
inline std::vector<HttpFault> HttpFaults(const std::string& body) {
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  char chunkSize[32];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx\r\n", body.size());
  // The body as one chunk.
  const std::string chunked = OkHead("Transfer-Encoding: chunked\r\n") + chunkSize;
  std::vector<HttpFault> faults = {
      {"closed before a byte", {{}, false}, CURLE_GOT_NOTHING},
      {"closed inside the headers",
       {{{"HTTP/1.1 200 OK\r\nContent-Le"}}, false},
       CURLE_PARTIAL_FILE},
      {"stalled before the headers", {{}, true}, CURLE_OPERATION_TIMEDOUT},
      {"stalled after the headers", {{{OkHead(length)}}, true}, CURLE_OPERATION_TIMEDOUT},
      {"stalled half way",
       {{{OkHead(length) + body.substr(0, body.size() / 2)}}, true},
       CURLE_OPERATION_TIMEDOUT},
      {"more body than announced",
       {{{OkHead("Content-Length: " + std::to_string(body.size() - 7) + "\r\n") + body}}, false},
       CURLE_WEIRD_SERVER_REPLY},
      {"chunked, closed mid-chunk",
       {{{chunked + body.substr(0, body.size() / 2)}}, false},
       CURLE_PARTIAL_FILE},
      {"chunked, closed before the last chunk",
       {{{chunked + body + "\r\n"}}, false},
       CURLE_PARTIAL_FILE},
  };
  // An announced length that is not kept: the body cut at 0%, 10%, ... 90%.
  for (int tenth = 0; tenth < 10; ++tenth) {
    faults.push_back({"cut at " + std::to_string(tenth * 10) + "%",
                      {{{OkHead(length) + body.substr(0, body.size() * tenth / 10)}}, false},
                      CURLE_PARTIAL_FILE});
  }
  return faults;
}

}  // namespace Zorv::Testing
