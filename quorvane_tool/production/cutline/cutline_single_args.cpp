// The generator's arguments: its numbers as the request wrote them, its
// keywords and the settings read from them.
#include "quorvane_tool/production/cutline/cutline_single_args.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/production/cutline/cutline_settings.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"

namespace quorvane::production::cutline {

std::string FormNumber::text() const {
  // The cast back to an integer drops the fraction, so integer(300) prints "300" while real(300)
  // goes through format_float and keeps its real form.
  if (integral) return std::to_string(static_cast<std::int64_t>(value));
  return format_float(value);
}

Json FormNumber::json() const {
  // The JSON type carries the distinction too: an integral 300 is stored as an integer, not as the
  // double held in value.
  if (integral) return Json(static_cast<std::int64_t>(value));
  return Json(value);
}

namespace {

FormNumber form_number(const Json& v) {
  // Integers are tested before the to_number fallback, which would mark 300 as real and change how
  // it is shown.
  if (v.is_number_integer()) return FormNumber::integer(v.get<std::int64_t>());
  // True becomes integral 1 and false integral 0.
  if (v.is_boolean()) return FormNumber::integer(v.get<bool>() ? 1 : 0);
  return FormNumber::real(to_number(v));
}

}  // namespace

void assign(FormNumber& out, const Json& v, std::string_view) { out = form_number(v); }

namespace {

// The generator's keywords: the two paths, then the cut-line settings.
const Signature& generator_signature() {
  // Built once, on the first call, and shared by every later one.
  static const Signature sig = [] {
    std::vector<std::string_view> names = {"image_path", "output_svg_path"};
    // Table order sets positional order: the first field is the third positional argument, so
    // reordering fields changes what positional calls mean.
    for (const production::cutline::cutline_settings::Field& f : production::cutline::cutline_settings::fields()) names.push_back(f.name);
    // The 2 makes just the leading two names, the paths, required.
    return Signature("create_cutline_single", std::move(names), 2);
  }();
  return sig;
}

}  // namespace

void check_kwargs(const Json& kwargs) {
  if (!kwargs.is_object()) throw TypeError("create_cutline_single() keyword arguments must be an object");
  // Called only for its TypeError; the bound result is dropped. With no positional values, both
  // paths must come from kwargs.
  bind_call(generator_signature(), Json::array(), kwargs);
}

Json generator_keywords(const Json& args, const Json& kwargs) { return bind_call(generator_signature(), args, kwargs); }

CutlineParams cutline_params_from_kwargs(const Json& kwargs) {
  // Must run first: it guarantees that both paths exist before at() looks them up.
  check_kwargs(kwargs);
  CutlineParams p;
  p.image_path = text_form(kwargs.at("image_path"));
  p.output_svg_path = text_form(kwargs.at("output_svg_path"));
  production::cutline::cutline_settings::fill(p, kwargs);
  return p;
}

}  // namespace quorvane::production::cutline
