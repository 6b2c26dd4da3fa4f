/*
 * Copies a plug-in's ApiDescription into owning strings and vectors. ReadModuleApi walks the
 * function, type and event arrays, turning null texts into empty strings and skipping any array
 * whose pointer is null, whatever its count. Function records come through LoadFunctionRecord, and
 * the Find methods search the copied lists by exact name.
 */
#include "host/module_api.h"

#include <cstddef>
#include <cstring>

namespace Zorv::Host {
namespace {

// Null becomes the empty string, since building a std::string from a null pointer is undefined.
std::string Text(const char* text) {
  return text ? text : "";
}

// A null array gives no entries even with a non-zero count, and a null element inside it becomes
// an empty string.
std::vector<std::string> Texts(const char* const* texts, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; texts && i < count; ++i) out.push_back(Text(texts[i]));
  return out;
}

// Works on a copy of the record, so none of the fields read here is read from the packed array in
// place.
ModuleFunction ReadFunction(const ApiDescription& description, uint32_t index) {
  const FunctionRecord record = LoadFunctionRecord(description, index);
  ModuleFunction function;
  function.name = Text(record.name);
  function.method = record.method;
  function.customMethod = Text(record.customMethod);
  function.pathTemplate = Text(record.pathTemplate);
  function.description = Text(record.description);
  function.resultTypeName = Text(record.resultTypeName);
  function.nameSpace = Text(record.namespaceName);
  function.tags = Texts(record.tags, record.tagCount);
  for (uint32_t i = 0; record.arguments && i < record.argumentCount; ++i) {
    const FunctionArgumentRecord& argument = record.arguments[i];
    function.arguments.push_back(ModuleArgument{Text(argument.name), Text(argument.typeName),
                                                argument.location, Text(argument.description)});
  }
  return function;
}

ModuleType ReadType(const TypeRecord& record) {
  ModuleType type;
  type.name = Text(record.name);
  type.description = Text(record.description);
  type.nameSpace = Text(record.namespaceName);
  type.isEnum = record.isEnum != 0;
  type.tags = Texts(record.tags, record.tagCount);
  for (uint32_t i = 0; record.fields && i < record.fieldCount; ++i) {
    const TypeFieldRecord& field = record.fields[i];
    // Only the flag bit with value 2 is kept, as required; the field's other flag bits are
    // dropped.
    type.fields.push_back(ModuleTypeField{Text(field.name), Text(field.typeName), field.kind,
                                          (field.flags & 2) != 0});
  }
  for (uint32_t i = 0; record.enumerators && i < record.enumeratorCount; ++i) {
    type.enumerators.emplace_back(Text(record.enumerators[i].name), record.enumerators[i].value);
  }
  return type;
}

// A linear scan that answers the first entry with an equal name, so with duplicate names the
// earlier one wins. The pointer stays valid only while the vector is not changed.
template <typename T>
const T* FindNamed(const std::vector<T>& entries, const std::string& name) {
  for (const T& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

const ModuleFunction* ModuleApi::FindFunction(const std::string& name) const {
  return FindNamed(functions, name);
}

const ModuleType* ModuleApi::FindType(const std::string& name) const {
  return FindNamed(types, name);
}

const ModuleEvent* ModuleApi::FindEvent(const std::string& name) const {
  return FindNamed(events, name);
}

ModuleApi ReadModuleApi(const ApiDescription& description) {
  ModuleApi api;
  for (uint32_t i = 0; description.functions && i < description.functionCount; ++i) {
    api.functions.push_back(ReadFunction(description, i));
  }
  for (uint32_t i = 0; description.types && i < description.typeCount; ++i) {
    api.types.push_back(ReadType(description.types[i]));
  }
  for (uint32_t i = 0; description.events && i < description.eventCount; ++i) {
    const EventDescriptionRecord& record = description.events[i];
    api.events.push_back(ModuleEvent{Text(record.name), Text(record.description),
                                     Text(record.payloadTypeName), Text(record.namespaceName),
                                     Texts(record.tags, record.tagCount)});
  }
  return api;
}

// Takes the byte offset index * sizeof(FunctionRecord) from the array's start and copies that many
// bytes, so the source need not be aligned for FunctionRecord; for example, index 3 reads from 3 *
// sizeof(FunctionRecord) bytes past functions.
FunctionRecord LoadFunctionRecord(const ApiDescription& description, uint32_t index) {
  FunctionRecord record;
  std::memcpy(&record,
              reinterpret_cast<const unsigned char*>(description.functions) +
                  size_t{index} * sizeof(FunctionRecord),
              sizeof(record));
  return record;
}

}  // namespace Zorv::Host
