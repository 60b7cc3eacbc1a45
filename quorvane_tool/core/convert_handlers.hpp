#pragma once
// The eighteen conversion handlers, registered in the order of the type table.

namespace quorvane {

class Runner;

// Registers every conversion handler with `runner`.
void register_convert_handlers(Runner& runner);

}  // namespace quorvane
