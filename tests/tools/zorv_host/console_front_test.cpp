// The console page on the HTTP front, in this process over real loopback
// connections with the real plug-in behind it: the trade of the token for a
// session cookie, what that cookie opens and what it does not, the page's
// headers and files, the records list and the log on the event stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "binding/json_reader.h"
#include "front_fixture.h"
#include "zorv-host/console_assets.h"
#include "zorv-host/console_auth.h"

namespace Zorv::Host {
namespace {

using namespace std::chrono_literals;
using Testing::Closed;
using Testing::Connect;
using Testing::Exchange;

// The value of the answer's header `name` (exact case); "" when absent.
std::string HeaderOf(const std::string& answer, const std::string& name) {
  // The blank line ends the head, and the search needs a CRLF before the name so that a name that
  // is the tail of another header's name (as "Type" is of "Content-Type") does not match. A match
  // past `end` lies in the body and is rejected; with no blank line, `end` is npos and the whole
  // text counts as head. `start` skips the 2 bytes of CRLF and the 2 of ": ", so for
  // "\r\nLocation: /" it lands on "/".
  const size_t end = answer.find("\r\n\r\n");
  const size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > end) return "";
  const size_t start = at + name.size() + 4;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

// Everything after the first blank line; an answer cut short before its head ends gives "".
std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The status code starts at offset 9, just past "HTTP/1.1 ", and atoi stops at the space after it:
// "HTTP/1.1 303 See Other" gives 303. An empty or truncated answer gives 0, which matches none of
// the statuses the tests expect.
int StatusOf(const std::string& answer) {
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Builds on HttpFrontTest, which provides `front`, `kToken`, `Request`, `WithClient`, `workspace`,
// `host` and `server`.
class ConsoleFrontTest : public HttpFrontTest {
 protected:
  // The Host value the front sees. The "rebound name" case shows that a request naming any other
  // host is refused with 403.
  std::string Host() const { return "127.0.0.1:" + std::to_string(front->Port()); }
  // The cookie's name is taken from the front's port, so a cookie for another port carries a
  // different name and does not count.
  std::string Cookie() const { return ConsoleCookieName(front->Port()) + "=" + kToken; }

  // A request without the bearer token, with `headers` ("Name: value\r\n"
  // each) after Host.
  std::string Plain(const std::string& method, const std::string& target,
                    const std::string& headers, const std::string& body = "") const {
    // Content-Length is sent for every non-GET, even with an empty body (the POST scan sends
    // "Content-Length: 0"), and for a GET only when it has a body.
    return method + " " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + headers +
           (body.empty() && method == "GET"
                ? ""
                : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
  }

  // Each request on a connection of its own; the answers in order.
  std::vector<std::string> Send(const std::vector<std::string>& requests) {
    // Each request gets its own connection, so every answer is the first on its socket, and a
    // refusal that closes one connection cannot swallow the next request. The loop is sequential,
    // so answers keep the order of the requests.
    std::vector<std::string> answers;
    WithClient([&] {
      for (const std::string& request : requests) {
        const int fd = Connect(front->Port());
        answers.push_back(Exchange(fd, request));
        ::close(fd);
      }
    });
    return answers;
  }
};

// Only the exact token, wherever it sits among the query parameters, is traded. A token differing
// in the case of one letter, an empty token and a missing token are all refused.
TEST_F(ConsoleFrontTest, TheTokenInThePageAddressIsTradedForASessionCookie) {
  const std::vector<std::string> answers = Send({
      Plain("GET", std::string("/?token=") + kToken, ""),
      Plain("GET", std::string("/?lang=en&token=") + kToken, ""),
      Plain("GET", "/?token=0123456789abcdeF", ""),
      Plain("GET", "/?token=", ""),
      Plain("GET", "/", ""),
  });
  // Asserted rather than expected, so that the indexing below stays in range.
  ASSERT_EQ(answers.size(), 5u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(StatusOf(answers[i]), 303) << answers[i];
    EXPECT_EQ(HeaderOf(answers[i], "Location"), "/");
    EXPECT_EQ(HeaderOf(answers[i], "Set-Cookie"), Cookie() + "; HttpOnly; SameSite=Strict; Path=/");
  }
  // Indexes 2 to 4 are the refused requests. None of them may set a cookie, and each must get a
  // plain-text hint that names the address form to use.
  for (size_t i = 2; i < answers.size(); ++i) {
    EXPECT_EQ(StatusOf(answers[i]), 401) << answers[i];
    EXPECT_EQ(HeaderOf(answers[i], "Set-Cookie"), "");
    EXPECT_EQ(HeaderOf(answers[i], "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(BodyOf(answers[i]).find("/?token=<token>"), std::string::npos) << answers[i];
  }
}

TEST_F(ConsoleFrontTest, TheCookieOpensThePageItsCallsAndTheEventStreamOnly) {
  // `own` is what a browser sends on the page's own fetches: an Origin equal to the Host plus
  // Sec-Fetch-Site "same-origin". The page load itself uses "none", as for a typed address.
  const std::string cookie = "Cookie: " + Cookie() + "\r\n";
  const std::string own = "Origin: http://" + Host() + "\r\nSec-Fetch-Site: same-origin\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Used only by the "rebound name" case, whose Host names a foreign host at the front's own port.
  const std::string port = std::to_string(front->Port());
  // The first four cases are allowed with the cookie. The three 401 cases fail on the cookie
  // itself: a wrong value, a name for port+1, or a same-site fetch. The three 403 cases carry a
  // good cookie but a cross-site fetch, a foreign Origin or a foreign Host. The "wrong value" and
  // "another port" cases send no Sec-Fetch-Site at all, which the auth test accepts for a good
  // cookie.
  const Case cases[] = {
      {"page", Plain("GET", "/", cookie + "Sec-Fetch-Site: none\r\n"), 200},
      {"plug-in call", Plain("GET", "/pex-replays/v1/metadata/5001", cookie + own), 200},
      {"plug-in action", Plain("POST", "/pex-replays/v1/trecs/scan", cookie + own), 204},
      {"event stream", Plain("GET", "/events", cookie + own), 200},
      {"wrong value",
       Plain("GET", "/pex-replays/v1/configuration",
             "Cookie: " + ConsoleCookieName(front->Port()) + "=" + std::string(16, '0') + "\r\n"),
       401},
      {"another port's cookie",
       Plain("GET", "/pex-replays/v1/configuration",
             "Cookie: " + ConsoleCookieName(front->Port() + 1) + "=" + kToken + "\r\n"),
       401},
      {"same site, other origin",
       Plain("GET", "/pex-replays/v1/configuration", cookie + "Sec-Fetch-Site: same-site\r\n"),
       401},
      {"cross-site", Plain("GET", "/", cookie + "Sec-Fetch-Site: cross-site\r\n"), 403},
      {"foreign origin",
       Plain("POST", "/pex-replays/v1/trecs/scan", cookie + "Origin: http://evil.example\r\n"),
       403},
      {"rebound name", "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + cookie + "\r\n",
       403},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  const std::vector<std::string> answers = Send(requests);
  // Keeps `cases[i]` aligned with `answers[i]` in the loop below.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(StatusOf(answers[i]), cases[i].status) << cases[i].name << "\n" << answers[i];
  // Index 3 is the "event stream" case, so reordering the cases means changing this index.
  EXPECT_EQ(HeaderOf(answers[3], "Content-Type"), "text/event-stream");
}

// Every console asset, one API call and one unknown route must all carry the same policy headers.
// Status, type and body are checked for the assets only.
TEST_F(ConsoleFrontTest, ThePageItsFilesAndApiAnswersCarryThePolicyHeaders) {
  std::vector<std::string> requests;
  // One request per asset, in ConsoleAssets order, then the configuration call and an unknown
  // route as the last two.
  for (const ConsoleAsset& asset : ConsoleAssets())
    requests.push_back(Request(std::string(asset.path)));
  requests.push_back(Request("/pex-replays/v1/configuration"));
  requests.push_back(Request("/zorv-host/v1/no-such-route"));
  const std::vector<std::string> answers = Send(requests);
  ASSERT_EQ(answers.size(), ConsoleAssets().size() + 2);
  // These must follow the order of ConsoleAssets (page, style, script, icon); the assert below
  // catches a count mismatch but not a reordering.
  const std::string types[] = {"text/html; charset=utf-8", "text/css; charset=utf-8",
                               "text/javascript; charset=utf-8", "image/svg+xml"};
  ASSERT_EQ(std::size(types), ConsoleAssets().size());
  for (size_t i = 0; i < answers.size(); ++i) {
    const std::string& answer = answers[i];
    EXPECT_EQ(HeaderOf(answer, "Content-Security-Policy"), kContentSecurityPolicy) << answer;
    EXPECT_EQ(HeaderOf(answer, "X-Content-Type-Options"), "nosniff") << answer;
    EXPECT_EQ(HeaderOf(answer, "Referrer-Policy"), "no-referrer") << answer;
    // No CORS allowance on any answer, so other origins cannot read them.
    EXPECT_EQ(HeaderOf(answer, "Access-Control-Allow-Origin"), "") << answer;
    // The last two answers are not assets, so only their headers are checked.
    if (i >= ConsoleAssets().size()) continue;
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_EQ(HeaderOf(answer, "Content-Type"), types[i]);
    EXPECT_EQ(BodyOf(answer), ConsoleAssets()[i].bytes);
  }
  // The unknown route; the configuration call's status is left unchecked.
  EXPECT_EQ(StatusOf(answers.back()), 404);
}

// The policy allows the page's own files only: the page holds no inline
// script, style or handler, and the script never writes data as markup.
TEST(ConsoleAssetsTest, ThePageHasNoInlineScriptOrStyleAndWritesNoMarkup) {
  // A null result means the path is not an asset, so all three are asserted before `page` and
  // `script` are dereferenced.
  const ConsoleAsset* page = FindConsoleAsset("/");
  const ConsoleAsset* script = FindConsoleAsset("/zorv-host/console/console.js");
  ASSERT_TRUE(page && script && FindConsoleAsset("/zorv-host/console/console.css"));
  std::string html(page->bytes);
  // Lower-casing lets "<SCRIPT" or " onClick=" match as well. The unsigned char cast keeps tolower
  // defined for bytes above 127.
  for (char& c : html) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(html.find("<table id=\"replays\""), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find(" style="), std::string::npos);
  // No attribute " on<letters>=" (an event handler).
  for (size_t at = html.find(" on"); at != std::string::npos; at = html.find(" on", at + 1)) {
    // After " on", `end` skips letters. A hit needs at least one letter followed by '=': "
    // onclick=" fails, while " on=" and " once more" pass.
    size_t end = at + 3;
    while (end < html.size() && std::isalpha(static_cast<unsigned char>(html[end]))) ++end;
    EXPECT_FALSE(end > at + 3 && end < html.size() && html[end] == '=') << html.substr(at, 20);
  }
  // The `++scripts` in the loop's step counts every "<script" found. Each tag must load from the
  // console folder and be closed at once, so no tag has an inline body, and there must be exactly
  // one tag.
  size_t scripts = 0;
  for (size_t at = html.find("<script"); at != std::string::npos;
       at = html.find("<script", at + 1), ++scripts) {
    const std::string tag = html.substr(at, html.find('>', at) + 1 - at);
    EXPECT_NE(tag.find(" src=\"/zorv-host/console/"), std::string::npos) << tag;
    EXPECT_EQ(html.compare(at + tag.size(), 9, "</script>"), 0) << tag;
  }
  EXPECT_EQ(scripts, 1u);
  // None of these calls may appear, since each turns a string into markup or code.
  const std::string js(script->bytes);
  for (const char* markup :
       {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
    EXPECT_EQ(js.find(markup), std::string::npos) << markup;
}

TEST_F(ConsoleFrontTest, RecordsListTheReplayFilesAndTheGamesCallsNamed) {
  // The metadata sent to create a record for game 7001.
  const std::string body = R"({"gameVersion":"14.3.1.1","gameType":"CLASSIC","queueId":420})";
  // The v2 create call authorizes with the bearer header, not the console cookie.
  const std::string create =
      "POST /pex-replays/v2/metadata/7001/create HTTP/1.1\r\nHost: " + Host() +
      "\r\nAuthorization: Bearer " + kToken +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // List, create, list, on three connections in that order, so that only the second list can
  // contain 7001.
  const std::vector<std::string> answers =
      Send({Request("/zorv-host/v1/records"), create, Request("/zorv-host/v1/records")});
  ASSERT_EQ(answers.size(), 3u);
  // Any status below 300 counts as success for the create call.
  ASSERT_LT(StatusOf(answers[1]), 300) << answers[1];
  std::vector<BindingProperty> lists;
  // Answers 0 and 2 are the two lists; each must parse as JSON before it is described.
  for (const size_t i : {0, 2}) {
    BindingResult parsed = FromJsonText(BodyOf(answers[i]));
    ASSERT_TRUE(parsed.success) << answers[i];
    lists.push_back(std::move(parsed.value));
  }
  // "<gameId> <state or -> [<file name>]" a line.
  const auto describe = [](const BindingProperty& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
      const BindingProperty& record = list.element(i);
      const BindingProperty& state = record.find("state");
      const BindingProperty& file = record.find("file");
      text += std::to_string(record.find("gameId").asUnsigned()) + " " +
              (state.kind() == ValueKind::String ? std::string(state.asString()) : "-");
      if (file.kind() == ValueKind::String)
        text += " " + std::filesystem::path(file.asString()).filename().string();
      text += "\n";
    }
    return text;
  };
  // 5003's file cannot be read: a file with no record.
  const std::string files =
      "5001 watch NA1-5001.trec\n5002 incompatible NA1-5002.trec\n5003 - NA1-5003.trec\n";
  EXPECT_EQ(describe(lists[0]), files);
  // 7001 has state "download" and no file yet, and comes after the three file-backed records.
  EXPECT_EQ(describe(lists[1]), files + "7001 download\n");
}

TEST_F(ConsoleFrontTest, LogLinesGoOnTheEventStreamAsTheyAreLogged) {
  std::string stream;
  WithClient([&] {
    // The event stream is opened, and its head read, before the scan, so the scan's log lines are
    // logged after the subscription.
    const int events = Connect(front->Port(), std::chrono::seconds(5));
    const std::string head = Exchange(events, Request("/events"));
    ASSERT_EQ(StatusOf(head), 200) << head;
    // The scan goes over a second connection with the bearer token; it logs "scanning for trec
    // files".
    const int fd = Connect(front->Port());
    const std::string scan = "POST /pex-replays/v1/trecs/scan HTTP/1.1\r\nHost: " + Host() +
                             "\r\nAuthorization: Bearer " + kToken +
                             "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(StatusOf(Exchange(fd, scan)), 204);
    ::close(fd);
    char chunk[4096];
    // Reads until the message arrives; recv returning 0 or an error ends the loop, and the assert
    // below then fails with whatever was received.
    while (stream.find("scanning for trec files") == std::string::npos) {
      const ssize_t n = ::recv(events, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      stream.append(chunk, static_cast<size_t>(n));
    }
    ::close(events);
  });
  const size_t at = stream.find("FileManager: scanning for trec files");
  ASSERT_NE(at, std::string::npos) << stream;
  // The nearest "data: " before the message starts that event; the line runs up to the next
  // newline.
  const size_t start = stream.rfind("data: ", at);
  const std::string line = stream.substr(start, stream.find('\n', at) - start);
  // The parts are checked separately because the seq value changes between runs and sits in the
  // middle of the line. Level 0, the event type, the name and the uri are fixed.
  for (const char* part : {"data: {\"data\":{\"level\":0,\"message\":", ",\"seq\":",
                           "},\"eventType\":\"Create\",\"name\":\"zorv-host/log\","
                           "\"uri\":\"/zorv-host/v1/log\"}"})
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
}

// The console on a port of its own, beside the front's main port.
class ConsolePortTest : public HttpFrontTest {
 protected:
  // A cap of four connections, which BothPortsShareOneConnectionCap fills with two connections on
  // each port.
  HttpServer::Limits Limits() const override {
    HttpServer::Limits limits;
    limits.maxConnections = 4;
    return limits;
  }

  // Port 0 for both the main and the console port lets the system choose. Start returns "" on
  // success; the asserts check that a console port was opened and that it differs from the main
  // one.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host));
    front.emplace(host, server,
                  HttpFront::Config{.auth = true, .token = kToken, .limits = Limits()});
    ASSERT_EQ(front->Start(0, 0), "");
    main = front->Port();
    console = front->ConsolePort();
    ASSERT_NE(console, 0);
    ASSERT_NE(console, main);
  }

  // A request to `port` naming it in Host, with `headers` after Host.
  static std::string To(uint16_t port, const std::string& method, const std::string& target,
                        const std::string& headers = "") {
    // The Host names `port`, which may differ from the port the request is sent to; the "main
    // port's name on the console port" case depends on this. Every non-GET gets Content-Length: 0.
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           headers + (method == "GET" ? "" : "Content-Length: 0\r\n") + "\r\n";
  }

  // Both are set in SetUp.
  uint16_t main = 0;
  uint16_t console = 0;
};

TEST_F(ConsolePortTest, ThePageItsTokenTradeAndCookieLiveOnTheConsolePortOnly) {
  // A cookie named for the console port, sent as a same-origin fetch.
  const std::string cookie = "Cookie: " + ConsoleCookieName(console) + "=" + kToken + "\r\n" +
                             "Sec-Fetch-Site: same-origin\r\n";
  const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
  struct Case {
    const char* name;
    uint16_t port;
    std::string request;
    int status;
  };
  // The console port serves the token trade, the page and its files, and calls made with either
  // the cookie or the bearer token. On the main port there is no token trade (401) and no cookie
  // login (401), even with cookies for both ports' names. There are no page files (404), and the
  // console's Origin is refused (403), yet the routes work with the bearer token.
  const Case cases[] = {
      {"token trade", console, To(console, "GET", std::string("/?token=") + kToken), 303},
      {"page", console, To(console, "GET", "/", cookie), 200},
      {"page's file", console, To(console, "GET", "/zorv-host/console/console.js", cookie), 200},
      {"page's call", console, To(console, "GET", "/pex-replays/v1/metadata/5001", cookie), 200},
      {"page's action", console, To(console, "POST", "/pex-replays/v1/trecs/scan", cookie), 204},
      {"bearer on the console port", console,
       To(console, "GET", "/pex-replays/v1/configuration", bearer), 200},
      {"no token on the console port", console, To(console, "GET", "/pex-replays/v1/configuration"),
       401},
      {"main port's name on the console port", console, To(main, "GET", "/", cookie), 403},
      {"console origin on the main port", main,
       To(main, "GET", "/pex-replays/v1/configuration",
          bearer + "Origin: http://127.0.0.1:" + std::to_string(console) + "\r\n"),
       403},
      {"no token trade on the main port", main, To(main, "GET", std::string("/?token=") + kToken),
       401},
      {"no cookie on the main port", main,
       To(main, "GET", "/pex-replays/v1/configuration",
          "Cookie: " + ConsoleCookieName(main) + "=" + kToken + "\r\n" + cookie),
       401},
      {"no page on the main port", main, To(main, "GET", "/zorv-host/console/console.js", bearer),
       404},
      {"the routes on the main port", main,
       To(main, "GET", "/pex-replays/v1/metadata/5001", bearer), 200},
  };
  std::vector<std::string> answers;
  WithClient([&] {
    for (const Case& c : cases) {
      // Each case connects to its own `port`, which may differ from the port named in its Host.
      const int fd = Connect(c.port);
      answers.push_back(Exchange(fd, c.request));
      ::close(fd);
    }
  });
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(StatusOf(answers[i]), cases[i].status) << cases[i].name << "\n" << answers[i];
  // Answer 0 is the token trade; its cookie is named for the console port. Answer 1 is the page.
  EXPECT_EQ(HeaderOf(answers[0], "Set-Cookie"),
            ConsoleCookieName(console) + "=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(HeaderOf(answers[1], "Content-Type"), "text/html; charset=utf-8");
}

// Four held connections, two on each port, reach the cap of 4 set in Limits. A fifth connection,
// on the console port, must then be closed straight away.
TEST_F(ConsolePortTest, BothPortsShareOneConnectionCap) {
  bool refusedAtOnce = false;
  std::vector<std::string> answers;
  WithClient([&] {
    std::vector<int> held;
    // The wait for each answer ensures the server has taken in the connection before the next one
    // opens; each connection stays open.
    for (const uint16_t port : {main, console, main, console}) {
      held.push_back(Connect(port));
      // Known to the server once it has answered.
      answers.push_back(Exchange(
          held.back(),
          To(port, "GET", "/help", std::string("Authorization: Bearer ") + kToken + "\r\n")));
    }
    const int extra = Connect(console, 900ms);
    // The extra connection counts as refused only when the connect succeeded and the server then
    // closed it.
    refusedAtOnce = extra >= 0 && Closed(extra);
    ::close(extra);
    for (const int fd : held) ::close(fd);
  });
  EXPECT_TRUE(refusedAtOnce);
  ASSERT_EQ(answers.size(), 4u);
  // All four connections under the cap are served normally.
  for (const std::string& answer : answers) EXPECT_EQ(StatusOf(answer), 200) << answer;
}

class ConsolePortInUseTest : public HttpFrontTest {
 protected:
  // Unlike the other fixtures, no front is started here, so that the test can start its own with a
  // busy console port.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host)); }
};

TEST_F(ConsolePortInUseTest, FailsTheStartAndFreesTheMainPort) {
  // A loopback socket bound to port 0 gets a free port from the system. getsockname reads that
  // port back, and the socket keeps listening on it, so the front's console listen on `busy` must
  // fail.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  const uint16_t busy = ntohs(address.sin_port);

  front.emplace(host, server, HttpFront::Config{.auth = true, .token = kToken});
  // The main port is any free port and the console port is the busy one. The error names the
  // address and the system's error text.
  EXPECT_EQ(front->Start(0, busy),
            "cannot listen on 127.0.0.1:" + std::to_string(busy) + ": Address already in use");
  // After the failed Start, the main port must be closed again, so a connect to it returns -1.
  const int refused = Connect(front->Port());
  EXPECT_EQ(refused, -1) << "the main port still listens";
  if (refused >= 0) ::close(refused);
  ::close(taken);
}

class NoConsoleTest : public HttpFrontTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartDemoHost(workspace, host));
    // The console is turned off, so the front serves only the bearer-token routes.
    front.emplace(host, server, HttpFront::Config{.auth = true, .token = kToken, .console = false});
    ASSERT_EQ(front->Start(0), "");
  }
};

// Without the console, the page and its files are unknown (404), a token in the address is not
// traded (401 with no cookie), and the cookie alone opens nothing (401).
TEST_F(NoConsoleTest, ThereIsNoPageAndNoTokenInTheAddress) {
  const std::string port = std::to_string(front->Port());
  std::vector<std::string> answers;
  WithClient([&] {
    for (const std::string& request :
         {Request("/"), Request("/zorv-host/console/console.js"),
          "GET /?token=" + std::string(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
              "\r\n\r\n",
          "GET /pex-replays/v1/configuration HTTP/1.1\r\nHost: 127.0.0.1:" + port +
              "\r\nCookie: " + ConsoleCookieName(front->Port()) + "=" + kToken + "\r\n\r\n"}) {
      const int fd = Connect(front->Port());
      answers.push_back(Exchange(fd, request));
      ::close(fd);
    }
  });
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(StatusOf(answers[0]), 404) << answers[0];
  EXPECT_EQ(StatusOf(answers[1]), 404) << answers[1];
  EXPECT_EQ(StatusOf(answers[2]), 401) << answers[2];  // the token goes in a header only
  EXPECT_EQ(HeaderOf(answers[2], "Set-Cookie"), "");
  EXPECT_EQ(StatusOf(answers[3]), 401) << answers[3];
}

}  // namespace
}  // namespace Zorv::Host
