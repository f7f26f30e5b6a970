// A stand-in for the concentrator's registration program on Windows
// ("Pulvane.exe -r"), for demos and tests: it says what it is, registers
// nothing and succeeds.
#include <cstdio>

int main() {
  std::puts("Pulvane.exe (substituto de demonstracao): nada foi registrado.");
  return 0;
}
