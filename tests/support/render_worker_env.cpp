// Test programs have no worker mode: the bounded renders of the code under
// test run in the tool itself. Compiled into every test and benchmark
// program (not a library, so that the linker keeps it).
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kRenderWorkerSet = [] {
  ::setenv("QUORVANE_RENDER_WORKER", QV_TOOL_PATH, /*overwrite=*/0);
  return true;
}();

}  // namespace
