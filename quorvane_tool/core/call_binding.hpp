#pragma once
// Binding an entry call's positional and keyword values to the entry's
// parameter names, with the errors a call with a wrong set of arguments gives.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane {

// An entry's parameters in order; the first `required` of them must be given.
struct Signature {
  Signature(std::string_view function, std::initializer_list<std::string_view> params,
            std::size_t required)
      : function(function), params(params), required(required) {}
  Signature(std::string_view function, std::vector<std::string_view> params, std::size_t required)
      : function(function), params(std::move(params)), required(required) {}

  // An entry that takes any further values: the positional ones beyond
  // `params` are bound as a list under `rest_args`, the keywords that name no
  // parameter as an object under `rest_kwargs` (both always present then).
  Signature& collecting(std::string_view args_name, std::string_view kwargs_name) {
    rest_args = args_name;
    rest_kwargs = kwargs_name;
    return *this;
  }

  std::string function;                 // shown in errors: "name() ..."
  std::vector<std::string_view> params;  // views of names that outlive the signature
  std::size_t required = 0;
  std::string_view rest_args;            // empty: no further positional values
  std::string_view rest_kwargs;          // empty: no further keywords
};

// The object of the bound names: positional values first, then keyword
// values; parameters given neither way are absent. TypeError, checked in this
// order: more positional values than parameters ("f() takes 2 positional
// arguments but 3 were given", "takes from 1 to 4 ..."), a keyword that names
// no parameter ("f() got an unexpected keyword argument 'k'"), a keyword for a
// parameter already given ("f() got multiple values for argument 'k'"), and
// required parameters left out ("f() missing 2 required positional arguments:
// 'a' and 'b'"). `args` must be a list (or null) and `kwargs` an object (or null).
// A positional value of a parameter, or a missing one, is an entry's error
// through here, never the JSON library's.
Json bind_call(const Signature& signature, const Json& args, const Json& kwargs);
inline Json bind_call(const Signature& signature, const Call& call) {
  return bind_call(signature, call.args, call.kwargs);
}

// The value of an entry's one required parameter `param`.
Json bind_single(std::string_view function, std::string_view param, const Call& call);

}  // namespace quorvane
