/*
 * Plays the replay service for the plug-in. The constructor scripts getMultipleMetadata and
 * getDownloadUrl on the host's service proxy, and the destructor gives both a 503 error answer.
 * Per-game rules, stored by SetRule, can replace an answer with an error or with no answer, delay
 * it, force a metadata status or a URL, or set a file's bytes per second. Replay files are looked
 * up in one folder under the name <platformId>-<gameId>.trec, and download URLs come from the
 * UrlBuilder applied to the percent-encoded file name.
 */
#include "zorv-host/game_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "binding/json_reader.h"
#include "binding/json_writer.h"
#include "host/plugin_host.h"
#include "replays/store/trec_file.h"

namespace Zorv::Host {
namespace {

namespace fs = std::filesystem;

// These are the only statuses a rule may force on a metadata item, matched case-sensitively.
constexpr std::array<std::string_view, 5> kStatuses = {"OK", "NOT_FOUND", "EXPIRED", "BAD_REQUEST",
                                                       "INTERNAL_SERVER_ERROR"};

// Refuses anything that could name a path outside a single folder entry: an empty name, ".", any
// slash or backslash, a NUL byte, or ".." anywhere, so "a..b" is refused too.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// For example, platform "p1" and game 42 give "p1-42.trec".
std::string ReplayFileName(std::string_view platformId, uint64_t gameId) {
  return std::string(platformId) + "-" + std::to_string(gameId) + ".trec";
}

// Each error message starts with the method's name, and the code is "400".
ServiceAnswer BadRequest(std::string_view method, std::string_view why) {
  return ServiceAnswer::Error(std::string(method) + ": " + std::string(why), "400");
}

// The request's JSON object, or why it is not one.
std::optional<BindingProperty> RequestObject(const ServiceProxyRequest& request, std::string& why) {
  // Any payload other than a JSON object is refused with a reason, so a list or a number leads to
  // a 400 answer.
  BindingResult parsed = FromJsonText(request.payload);
  if (!parsed.success) {
    why = std::string(parsed.error());
    return std::nullopt;
  }
  if (parsed.value.kind() != ValueKind::Structure) {
    why = "the payload is not a JSON object";
    return std::nullopt;
  }
  return std::move(parsed.value);
}

// The game version of a replay file's metadata block; empty when unreadable.
std::string GameVersionOf(const std::string& path) {
  // An empty block, or one that fails to parse, gives an empty version.
  const std::string block = Client::Replays::ReadMetadataText(path, {});
  if (block.empty()) return "";
  const BindingResult parsed = FromJsonText(block);
  return parsed.success ? std::string(parsed.value.find("gameVersion").asString()) : "";
}

}  // namespace

// Each byte outside A–Z, a–z, 0–9 and -._~ becomes % followed by two uppercase hex digits of the
// unsigned byte, e.g. a space gives %20 and byte 0xC3 gives %C3.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII only, whatever the process's locale says a letter is.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// Reverses ReplayFileName by reading the digits after the last dash, e.g. "p-1-42.trec" gives 42.
// No dash, a leading dash, nothing after the dash, a non-digit or an overflow gives nothing.
std::optional<uint64_t> GameIdOfReplayFile(std::string_view name) {
  if (!name.ends_with(".trec")) return std::nullopt;
  name.remove_suffix(5);
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  const std::string_view digits = name.substr(dash + 1);
  uint64_t gameId = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), gameId);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return gameId;
}

GameServer::GameServer(PluginHost& host, std::string folder, UrlBuilder urlFor)
    : host_(host), folder_(std::move(folder)), urlFor_(std::move(urlFor)) {
  // Both handlers capture this object, which is why the destructor sets fixed answers for the same
  // two methods.
  host_.ServiceProxy().Script(kReplayService, "getMultipleMetadata",
                              [this](const ServiceProxyRequest& r) { return Metadata(r); });
  host_.ServiceProxy().Script(kReplayService, "getDownloadUrl",
                              [this](const ServiceProxyRequest& r) { return DownloadUrl(r); });
}

GameServer::~GameServer() {
  // Each method gets a fixed 503 error answer as this object goes away.
  for (const char* method : {"getMultipleMetadata", "getDownloadUrl"}) {
    host_.ServiceProxy().Answer(kReplayService, method,
                                ServiceAnswer::Error("the game server has stopped", "503"));
  }
}

// ---- Rules --------------------------------------------------------------------------------------

std::string GameServer::SetRule(uint64_t gameId, std::string_view json) {
  // A parse failure carries the same "rule for game N: " prefix as the checks that follow.
  const BindingResult parsed = FromJsonText(json);
  if (!parsed.success)
    return "rule for game " + std::to_string(gameId) + ": " + std::string(parsed.error());
  return SetRule(gameId, parsed.value);
}

std::string GameServer::SetRule(uint64_t gameId, const BindingProperty& value) {
  const std::string prefix = "rule for game " + std::to_string(gameId) + ": ";
  if (value.kind() != ValueKind::Structure) return prefix + "expected a JSON object";
  // Replacing an existing rule is allowed even at kMaxRules; only a new game id is refused when
  // the table is full.
  if (!rules_.contains(gameId) && rules_.size() >= kMaxRules) {
    return prefix + "there are " + std::to_string(kMaxRules) + " rules already";
  }
  // The rule is built from scratch, so a replacement drops every key the new object lacks. Any bad
  // key returns early and leaves the old rule in place.
  Rule rule;
  for (const BindingProperty::FieldEntry entry : value.fields()) {
    const std::string key(entry.name);
    const BindingProperty& field = entry.value;
    const bool isText = field.kind() == ValueKind::String;
    if (key == "status") {
      // The value must be text and equal to one of kStatuses.
      const auto known = std::find(kStatuses.begin(), kStatuses.end(), field.asString());
      if (!isText || known == kStatuses.end()) {
        return prefix +
               "\"status\" must be one of OK, NOT_FOUND, EXPIRED, BAD_REQUEST, "
               "INTERNAL_SERVER_ERROR";
      }
      rule.status = std::string(field.asString());
    } else if (key == "error") {
      if (!isText || field.asString().empty() || field.asString().size() > kMaxRuleTextBytes) {
        return prefix + "\"error\" must be a non-empty text of at most " +
               std::to_string(kMaxRuleTextBytes) + " bytes";
      }
      rule.error = std::string(field.asString());
    } else if (key == "delayMs") {
      // Only the Unsigned kind passes, from 0 up to kMaxDelayMs.
      if (field.kind() != ValueKind::Unsigned || field.asUnsigned() > kMaxDelayMs) {
        return prefix + "\"delayMs\" must be a whole number of milliseconds from 0 to " +
               std::to_string(kMaxDelayMs);
      }
      rule.delayMs = field.asUnsigned();
    } else if (key == "noAnswer") {
      if (field.kind() != ValueKind::Bool) return prefix + "\"noAnswer\" must be true or false";
      rule.noAnswer = field.asBool();
    } else if (key == "url") {
      if (!isText || field.asString().size() > kMaxRuleTextBytes) {
        return prefix + "\"url\" must be a text of at most " + std::to_string(kMaxRuleTextBytes) +
               " bytes";
      }
      rule.url = std::string(field.asString());
    } else if (key == "bytesPerSecond") {
      // The Unsigned kind is required, from 1 up to kMaxBytesPerSecond; 0 is refused.
      if (field.kind() != ValueKind::Unsigned || field.asUnsigned() == 0 ||
          field.asUnsigned() > kMaxBytesPerSecond) {
        return prefix + "\"bytesPerSecond\" must be a whole number of bytes from 1 to " +
               std::to_string(kMaxBytesPerSecond);
      }
      rule.bytesPerSecond = field.asUnsigned();
    } else {
      return prefix + "unknown key \"" + key +
             "\" (known: status, error, delayMs, noAnswer, url, bytesPerSecond)";
    }
  }
  rules_[gameId] = std::move(rule);
  return "";
}

bool GameServer::RemoveRule(uint64_t gameId) {
  return rules_.erase(gameId) > 0;
}

// Keys are game ids as decimal text. Only the settings a rule has are written, and noAnswer only
// when true, e.g. {"42": {"delayMs": 500}}.
BindingProperty GameServer::Rules() const {
  BindingProperty all;
  all.makeStructure();
  for (const auto& [gameId, rule] : rules_) {
    BindingProperty& out = all.field(std::to_string(gameId));
    out.makeStructure();
    if (rule.status) out.field("status") = *rule.status;
    if (rule.error) out.field("error") = *rule.error;
    if (rule.delayMs) out.field("delayMs") = *rule.delayMs;
    if (rule.noAnswer) out.field("noAnswer") = true;
    if (rule.url) out.field("url") = *rule.url;
    if (rule.bytesPerSecond) out.field("bytesPerSecond") = *rule.bytesPerSecond;
  }
  return all;
}

const GameServer::Rule* GameServer::RuleOf(uint64_t gameId) const {
  const auto found = rules_.find(gameId);
  return found == rules_.end() ? nullptr : &found->second;
}

// noAnswer wins over error and is never delayed, while an error is delayed as the rule says.
// Otherwise the normal answer is built.
std::optional<ServiceAnswer> GameServer::Override(const Rule* rule) const {
  if (!rule) return std::nullopt;
  if (rule->noAnswer) return ServiceAnswer::NoAnswer();
  if (rule->error) return Delayed(rule, ServiceAnswer::Error(*rule->error));
  return std::nullopt;
}

ServiceAnswer GameServer::Delayed(const Rule* rule, ServiceAnswer answer) const {
  if (rule && rule->delayMs) answer.After(std::chrono::milliseconds(*rule->delayMs));
  return answer;
}

// ---- Files --------------------------------------------------------------------------------------

std::optional<std::string> GameServer::FileFor(std::string_view name) const {
  // The name is checked first, and then both the file and the folder are resolved with symlinks
  // followed. The file must sit directly in the folder and be a regular file, and the unresolved
  // path is what gets returned.
  if (!IsPlainName(name)) return std::nullopt;
  const std::string path = folder_ + "/" + std::string(name);
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  const fs::path folder = fs::canonical(folder_, error);
  // Comparing the resolved parent with the resolved folder refuses a symlink whose target lies in
  // another directory.
  if (error || real.parent_path() != folder) return std::nullopt;
  if (!fs::is_regular_file(real, error)) return std::nullopt;
  return path;
}

std::optional<uint64_t> GameServer::FileRate(std::string_view name) const {
  // A name that is not a replay file name, or a game with no rule or no rate, gives no rate.
  const std::optional<uint64_t> gameId = GameIdOfReplayFile(name);
  const Rule* rule = gameId ? RuleOf(*gameId) : nullptr;
  return rule ? rule->bytesPerSecond : std::nullopt;
}

// ---- Methods ------------------------------------------------------------------------------------

ServiceAnswer GameServer::Metadata(const ServiceProxyRequest& request) const {
  std::string why;
  const std::optional<BindingProperty> body = RequestObject(request, why);
  if (!body) return BadRequest("getMultipleMetadata", why);
  const BindingProperty& gameIds = body->find("gameIds");
  if (gameIds.kind() != ValueKind::Collection) {
    return BadRequest("getMultipleMetadata", "\"gameIds\" is not a list");
  }
  BindingProperty answer;
  answer.field("metadataResponses").makeCollection();
  // An empty gameIds list gives an empty metadataResponses list, with no rule applied.
  if (gameIds.size() == 0) return ServiceAnswer::Payload(ToJsonText(answer));
  if (gameIds.element(0).kind() != ValueKind::Unsigned) {
    return BadRequest("getMultipleMetadata", "a game id is not an unsigned number");
  }
  // Only the first id in gameIds is read and answered.
  const uint64_t gameId = gameIds.element(0).asUnsigned();
  const Rule* rule = RuleOf(gameId);
  // An override replaces the whole response, not just this item.
  if (std::optional<ServiceAnswer> override = Override(rule)) return *override;

  BindingProperty& item = answer.field("metadataResponses").append();
  item.field("gameId") = gameId;
  BindingProperty& metadata = item.field("metadata");
  metadata.field("gameVersion") = "";
  metadata.field("fileSize") = uint64_t{0};
  const std::string platformId(body->find("platformId").asString());
  const std::optional<std::string> file = FileFor(ReplayFileName(platformId, gameId));
  if (file) {
    std::error_code error;
    const uintmax_t size = fs::file_size(*file, error);
    metadata.field("gameVersion") = GameVersionOf(*file);
    // The size is capped at the largest uint32_t, 4294967295, and a size error gives 0.
    metadata.field("fileSize") =
        uint64_t{error ? 0 : std::min<uintmax_t>(size, std::numeric_limits<uint32_t>::max())};
  }
  // A rule's status wins; otherwise the status is OK when the file was found and NOT_FOUND when
  // not, with gameVersion "" and fileSize 0 kept.
  item.field("status") = rule && rule->status ? *rule->status : file ? "OK" : "NOT_FOUND";
  return Delayed(rule, ServiceAnswer::Payload(ToJsonText(answer)));
}

ServiceAnswer GameServer::DownloadUrl(const ServiceProxyRequest& request) const {
  std::string why;
  const std::optional<BindingProperty> body = RequestObject(request, why);
  if (!body) return BadRequest("getDownloadUrl", why);
  const BindingProperty& id = body->find("gameId");
  if (id.kind() != ValueKind::Unsigned) {
    return BadRequest("getDownloadUrl", "\"gameId\" is not an unsigned number");
  }
  const Rule* rule = RuleOf(id.asUnsigned());
  if (std::optional<ServiceAnswer> override = Override(rule)) return *override;

  std::string url;
  // A rule's url is used as given, even when empty. Otherwise a URL is built only when the replay
  // file is found, and an empty url is sent when it is not.
  if (rule && rule->url) {
    url = *rule->url;
  } else {
    const std::string name = ReplayFileName(body->find("platformId").asString(), id.asUnsigned());
    if (FileFor(name)) url = urlFor_(PercentEncode(name));
  }
  BindingProperty answer;
  answer.field("url") = url;
  return Delayed(rule, ServiceAnswer::Payload(ToJsonText(answer)));
}

}  // namespace Zorv::Host
