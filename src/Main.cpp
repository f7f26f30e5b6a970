#include "Installer.hpp"

// The installer's entry point: its whole run, with the installation menu as
// the installation step.
int main() { return run_installer(start_installation); }
