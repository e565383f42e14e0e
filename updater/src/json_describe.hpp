#pragma once
// How a JSON value is named in the readers' type errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
#include <string>
#include <string_view>

namespace brimvale::update::detail {

template <class Json>
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// "invalid type: <value>, expected <expected> for `<key>`"
template <class Json>
std::string json_type_error(const Json& v, std::string_view expected, std::string_view key) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected) + " for `" + std::string(key) + "`";
}

}  // namespace brimvale::update::detail
