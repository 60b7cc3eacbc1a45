#include "quorvane_tool/mods/module_list.hpp"

// One line per built module, each declared in its module header.

namespace quorvane {

void register_builtin_modules(ModuleRegistry& /*registry*/) {
}

}  // namespace quorvane
