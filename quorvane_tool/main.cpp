// quorvane_tool: the production-file tool of the print shop.
#include <string>
#include <vector>

#include "quorvane_tool/startup.hpp"

int main(int argc, char** argv) {
  return quorvane::process_main(std::vector<std::string>(argv + 1, argv + argc));
}
