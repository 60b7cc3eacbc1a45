// The stand-alone spot-colour rewrite: build/add_spot_color input [output] [options].
#include <string>
#include <vector>

#include "quorvane_tool/mods/add_spot_color/command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvane::add_spot_color::main_cli(args);
}
