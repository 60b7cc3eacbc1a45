/*
 * Builds one JSON object of named values from a call in fixed passes: positional values by index,
 * keywords by name, a check of the required parameters, then the collected extras. The passes
 * share `bound`, whose keys tell the later ones what was already given, so their order also
 * decides which error a bad call reports. The one-parameter form runs through the same passes.
 */
#include "quorvane_tool/core/call_binding.hpp"

#include <algorithm>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

namespace {

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// 'a', 'a' and 'b', 'a', 'b', and 'c'
std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names give "'a', 'b', and 'c'": index 1 adds ", " and the last index adds ", and ".
    // Two names are joined by " and " without a comma.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + std::string(names[i]) + "'";
  }
  return out;
}

}  // namespace

Json bind_call(const Signature& sig, const Json& args, const Json& kwargs) {
  const std::string fn = sig.function + "()";
  if (!args.is_null() && !args.is_array()) throw TypeError(fn + " positional arguments must be a list");
  if (!kwargs.is_null() && !kwargs.is_object()) throw TypeError(fn + " keyword arguments must be an object");
  Json bound = Json::object();
  // Null `args` counts as zero values, so a call with keywords alone passes the count check.
  const std::size_t given = args.is_array() ? args.size() : 0;
  if (given > sig.params.size() && sig.rest_args.empty()) {
    // With 1 required of 4 parameters this reads "from 1 to 4".
    std::string takes = sig.required == sig.params.size()
                            ? std::to_string(sig.params.size())
                            : "from " + std::to_string(sig.required) + " to " + std::to_string(sig.params.size());
    throw TypeError(fn + " takes " + takes + " positional argument" + (sig.params.size() == 1 ? "" : "s") +
                    " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
  }
  Json rest = Json::array();
  for (std::size_t i = 0; i < given; ++i) {
    if (i < sig.params.size()) {
      bound[std::string(sig.params[i])] = args[i];
    } else {
      rest.push_back(args[i]);
    }
  }
  Json rest_kwargs = Json::object();
  if (kwargs.is_object()) {
    for (const auto& [key, value] : kwargs.items()) {
      if (std::find(sig.params.begin(), sig.params.end(), key) == sig.params.end()) {
        if (!sig.rest_kwargs.empty()) {
          rest_kwargs[key] = value;
          continue;
        }
        throw TypeError(fn + " got an unexpected keyword argument '" + key + "'");
      }
      // Only a positional value can clash here, since the keys of an object are unique. For
      // parameters a and b, args [1] with kwargs {"a": 2} throws. The test is on the key, so a
      // positional null counts as given.
      if (bound.contains(key)) throw TypeError(fn + " got multiple values for argument '" + key + "'");
      bound[key] = value;
    }
  }
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < sig.required && i < sig.params.size(); ++i) {
    if (!bound.contains(std::string(sig.params[i]))) missing.push_back(sig.params[i]);
  }
  if (!missing.empty()) {
    throw TypeError(fn + " missing " + plural(missing.size(), "required positional argument") + ": " +
                    name_list(missing));
  }
  // Stored after the checks, so neither collecting name can pass for a given parameter.
  if (!sig.rest_args.empty()) bound[std::string(sig.rest_args)] = std::move(rest);
  if (!sig.rest_kwargs.empty()) bound[std::string(sig.rest_kwargs)] = std::move(rest_kwargs);
  return bound;
}

Json bind_single(std::string_view function, std::string_view param, const Call& call) {
  // `at` finds the key because a call without the required parameter has already thrown.
  return bind_call(Signature(function, {param}, 1), call).at(std::string(param));
}

}  // namespace quorvane
