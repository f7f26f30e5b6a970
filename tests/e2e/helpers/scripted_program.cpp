// A program that a test puts in a payload folder in the place of the role's
// own: it prints its arguments and then does what SCRIPTED_PROGRAM says:
// "exit N" ends with status N, "wait" waits until it is ended (by a Ctrl-C).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::printf("scripted program:");
  for (int index = 1; index < argc; ++index) std::printf(" %s", argv[index]);
  std::printf("\n");
  std::fflush(stdout);
  const char* behaviour = std::getenv("SCRIPTED_PROGRAM");
  const std::string what = behaviour ? behaviour : "exit 0";
  if (what == "wait") {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
  }
  if (what.rfind("exit ", 0) == 0) return std::atoi(what.c_str() + 5);
  std::fprintf(stderr, "SCRIPTED_PROGRAM: unknown behaviour '%s'\n", what.c_str());
  return 2;
}
