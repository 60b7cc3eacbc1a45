#include "quorvane_tool/core/settings_table.hpp"

#include "quorvane_tool/core/args.hpp"

namespace quorvane::settings {

Json read_value(Kind kind, const Json& raw) {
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
  }
  return raw;
}

}  // namespace quorvane::settings
