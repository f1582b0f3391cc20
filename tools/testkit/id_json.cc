/*
 * Turns an ID into a quoted JSON string of ID::String() digits and parses one back, accepting only
 * a string or null before frame::ParseID checks the text.
 */
#include "tools/testkit/id_json.h"

#include "platform/json.h"

namespace vesk::testkit {

std::string MarshalJSON(const frame::ID& id) { return "\"" + id.String() + "\""; }

Error UnmarshalJSON(std::string_view data, frame::ID& id) {
  Result<json::Value> v = json::Parse(data);
  if (!v) return v.error();
  if (!v->is_null() && !v->is_string()) {
    return Errorf("json: cannot unmarshal %s into a value of type string", {json::TypeName(*v)});
  }
  Result<frame::ID> parsed = frame::ParseID(v->text);
  if (!parsed) return parsed.error();
  // The assignment happens only after both parses succeed.
  id = *parsed;
  return {};
}

}  // namespace vesk::testkit
