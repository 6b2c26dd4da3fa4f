/*
 * Builds the HTTP front's JSON answer bodies. SetJson is the one place here that gives a
 * FrontAnswer a JSON text body. SetFailure and Failure wrap it around a {httpStatus, message}
 * object. HelpJson, LogJson and TelemetryJson turn the plug-in's API description and two ring
 * buffers into BindingProperty trees, which callers then pass to SetJson. Method and location
 * codes become text through two local switches, so a code outside the listed ones reads "any".
 */
#include "zorv-host/front_answers.h"

#include "binding/json_writer.h"
#include "binding/type_kind.h"
#include "zorv-host/http_front.h"

namespace Zorv::Host {

namespace {

// Maps a host method code to its HTTP verb. For HOST_METHOD_CUSTOM the result is a view into
// `custom`, so it is valid only while that string lives.
std::string_view MethodText(uint32_t method, const std::string& custom) {
  switch (method) {
    case HOST_METHOD_DELETE:
      return "DELETE";
    case HOST_METHOD_GET:
      return "GET";
    case HOST_METHOD_HEAD:
      return "HEAD";
    case HOST_METHOD_OPTIONS:
      return "OPTIONS";
    case HOST_METHOD_PATCH:
      return "PATCH";
    case HOST_METHOD_POST:
      return "POST";
    case HOST_METHOD_PUT:
      return "PUT";
    case HOST_METHOD_CUSTOM:
      return custom;
    default:
      return "any";
  }
}

// Turns argument location codes into the words that /help shows.
std::string_view LocationText(uint32_t location) {
  switch (location) {
    case ARGUMENT_LOCATION_QUERY:
      return "query";
    case ARGUMENT_LOCATION_PATH:
      return "path";
    case ARGUMENT_LOCATION_HEADER:
      return "header";
    case ARGUMENT_LOCATION_BODY:
      return "body";
    default:
      return "any";
  }
}

}  // namespace

// Only status, kind, content type and body are written; headers, fd, stream and close keep
// whatever they held.
void SetJson(FrontAnswer& answer, int status, const BindingProperty& value) {
  answer.status = status;
  answer.kind = FrontAnswer::Kind::Text;
  answer.contentType = "application/json";
  // Echoed paths, rules and resources may hold any bytes: still JSON.
  answer.body = ToValidJsonText(value);
}

// The body repeats the answer's status, e.g. SetFailure(a, 404, "x") sends 404 with
// {"httpStatus":404,"message":"x"}.
void SetFailure(FrontAnswer& answer, int status, const std::string& message) {
  BindingProperty body;
  body.field("httpStatus") = int64_t{status};
  body.field("message") = std::string_view(message);
  SetJson(answer, status, body);
}

// Returns a fresh answer that holds only the failure, for callers that want an answer rather than
// filling one.
FrontAnswer Failure(int status, const std::string& message) {
  FrontAnswer answer;
  SetFailure(answer, status, message);
  return answer;
}

// Walks the functions, then the types, then the events, each as a list under its own key, and
// copies the module's texts in as they are.
BindingProperty HelpJson(const ModuleApi& api) {
  BindingProperty help;
  BindingProperty& functions = help.field("functions");
  functions.reserve(api.functions.size());
  for (const ModuleFunction& function : api.functions) {
    BindingProperty& out = functions.append();
    out.field("name") = std::string_view(function.name);
    out.field("method") = MethodText(function.method, function.customMethod);
    out.field("path") = std::string_view(function.pathTemplate);
    out.field("description") = std::string_view(function.description);
    BindingProperty& arguments = out.field("arguments");
    arguments.reserve(function.arguments.size());
    for (const ModuleArgument& argument : function.arguments) {
      BindingProperty& a = arguments.append();
      a.field("name") = std::string_view(argument.name);
      a.field("type") = std::string_view(argument.typeName);
      a.field("location") = LocationText(argument.location);
      a.field("description") = std::string_view(argument.description);
    }
    out.field("returns") = std::string_view(function.resultTypeName);
  }
  BindingProperty& types = help.field("types");
  types.reserve(api.types.size());
  for (const ModuleType& type : api.types) {
    BindingProperty& out = types.append();
    out.field("name") = std::string_view(type.name);
    out.field("description") = std::string_view(type.description);
    // An enum lists its enumerators under "values", and the continue moves on to the next type, so
    // an enum never gets a "fields" key.
    if (type.isEnum) {
      BindingProperty& values = out.field("values");
      values.reserve(type.enumerators.size());
      for (const auto& [name, value] : type.enumerators) {
        BindingProperty& v = values.append();
        v.field("name") = std::string_view(name);
        v.field("value") = int64_t{value};
      }
      continue;
    }
    BindingProperty& fields = out.field("fields");
    fields.reserve(type.fields.size());
    for (const ModuleTypeField& field : type.fields) {
      BindingProperty& f = fields.append();
      f.field("name") = std::string_view(field.name);
      // A field with no type name shows the name of its kind code instead of an empty string.
      f.field("type") = field.typeName.empty()
                            ? std::string_view(TypeKindName(static_cast<TypeKind>(field.kind)))
                            : std::string_view(field.typeName);
      f.field("required") = field.required;
    }
  }
  BindingProperty& events = help.field("events");
  events.reserve(api.events.size());
  for (const ModuleEvent& event : api.events) {
    BindingProperty& out = events.append();
    out.field("name") = std::string_view(event.name);
    out.field("type") = std::string_view(event.payloadTypeName);
    out.field("description") = std::string_view(event.description);
  }
  return help;
}

// The buffer is indexed from its oldest kept entry, and seq adds that index to FirstSequence, so
// numbers keep counting after old entries are dropped. For example, FirstSequence 40 with three
// entries gives seq 40, 41 and 42.
BindingProperty LogJson(const RingBuffer<LogEntry>& logs) {
  BindingProperty out;
  out.reserve(logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    BindingProperty& entry = out.append();
    entry.field("seq") = uint64_t{logs.FirstSequence() + i};
    entry.field("level") = int64_t{logs[i].level};
    entry.field("message") = std::string_view(logs[i].message);
  }
  return out;
}

// Numbered the same way as LogJson; each entry's fields value is copied in whole.
BindingProperty TelemetryJson(const RingBuffer<TelemetryEntry>& telemetry) {
  BindingProperty out;
  out.reserve(telemetry.size());
  for (size_t i = 0; i < telemetry.size(); ++i) {
    BindingProperty& entry = out.append();
    entry.field("seq") = uint64_t{telemetry.FirstSequence() + i};
    entry.field("name") = std::string_view(telemetry[i].name);
    entry.field("fields") = telemetry[i].fields;
  }
  return out;
}

}  // namespace Zorv::Host
