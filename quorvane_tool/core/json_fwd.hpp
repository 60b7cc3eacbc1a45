#pragma once
// The program's JSON value type, declared only: for headers that name it in
// references and return types, so that their includers do not all compile
// the JSON library. Code that makes or reads values includes core/json.hpp.

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

using Json = nlohmann::ordered_json;

}  // namespace quorvane
