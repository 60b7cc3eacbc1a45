#include "quorvane_tool/core/settings_table.hpp"

#include <cstdint>
#include <string>

#include "quorvane_tool/core/args.hpp"

namespace quorvane::settings {

Json read_value(Kind kind, const Json& raw, const Json& fallback) {
  switch (kind) {
    case Kind::real:
      return to_number(raw);
    case Kind::integer:
      return to_int(raw);
    case Kind::truth:
      return is_truthy(raw);
    case Kind::text:
      return text_form(raw);
    case Kind::real_or_zero:
      return is_truthy(raw) ? to_number(raw) : 0.0;
    case Kind::real_or_none:
      return raw.is_null() ? Json() : Json(to_number(raw));
    case Kind::real_if_set:
      return is_truthy(raw) ? Json(to_number(raw)) : Json();
    case Kind::as_given:
      return raw;
    case Kind::whole_or_default: {
      if (!is_truthy(raw)) return fallback;
      std::int64_t v = to_int(raw);
      return v == 0 ? fallback : Json(v);
    }
  }
  return raw;
}

void assign(double& out, const Json& v, std::string_view) { out = to_number(v); }
void assign(int& out, const Json& v, std::string_view name) { out = to_int32(v, name); }
void assign(std::int64_t& out, const Json& v, std::string_view) { out = to_int(v); }
void assign(bool& out, const Json& v, std::string_view) { out = is_truthy(v); }
void assign(std::string& out, const Json& v, std::string_view) { out = text_form(v); }
void assign(Json& out, const Json& v, std::string_view) { out = v; }

Json read_fields(std::span<const Field> fields, const Json& object) {
  Json out = Json::object();
  for (const Field& f : fields) {
    const Json raw = object.is_object() ? get_arg(object, f.name, f.fallback) : f.fallback;
    out[std::string(f.name)] = read_value(f.kind, raw, f.fallback);
  }
  return out;
}

}  // namespace quorvane::settings
