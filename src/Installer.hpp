#pragma once

#include <string>

// Shows the installation menu once and runs the chosen role's installation:
// "1" the concentrator, "2" the client; any other answer, compared exactly, is
// rejected with "Opção inválida.".
void start_installation();

// Installs the concentrator role on this machine.
void install_concentrator();

// Installs the client role on this machine.
void install_client();

// Places the four SNMP libraries found in `path_shutdown` into "/usr/lib", each
// replacing its namesake (or the file a link of that name points to) whole.
// A missing or unplaceable library throws Failure at that library.
void copy_files_snmp(const std::string& path_shutdown);
