#include <string>
#include <vector>

#include "cmd/vesk-courier/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vesk::cmd::Main(args, vesk::cmd::Streams{});
}
