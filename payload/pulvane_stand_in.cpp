// A stand-in for the concentrator's registration program on Windows
// ("Pulvane.exe -r"), for demos and tests: it says what it is, how it was
// called and where, registers nothing and succeeds.
#include <cstdio>

#include <direct.h>

int main(int argc, char** argv) {
  char folder[4096];
  std::printf("Pulvane.exe (substituto de demonstracao): chamado com '");
  for (int index = 1; index < argc; ++index) std::printf(index > 1 ? " %s" : "%s", argv[index]);
  std::printf("' em %s; nada foi registrado.\n", _getcwd(folder, sizeof folder) ? folder : "?");
  return 0;
}
