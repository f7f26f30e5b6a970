#pragma once

#include <string>

namespace transaction {
class Transaction;
}

// The part of a run between the elevation and the closing prompt.
using InstallationStep = void (*)();

// The installer's whole run: sets the console up, watches for Ctrl-C, makes
// sure the run has administrator rights, runs `installation_step` and shows
// the closing prompt. Ctrl-C and the end of input
// end it with the interruption message and exit status 0; any other failure
// with its description on the error stream and exit status 1. When it returns,
// the run has ended well: it returns 0, the exit status.
int run_installer(InstallationStep installation_step);

// Shows the installation menu once and runs the chosen role's installation:
// "1" the concentrator, "2" the client; any other answer, compared exactly, is
// rejected with "Opção inválida.". The installation runs holding the
// machine's installation lock (InstallationLock); while another installer
// holds it, the run says so and changes nothing. Once it holds the lock, it
// first finishes the commit of an earlier run that ended in its middle.
void start_installation();

// Installs the concentrator role on this machine.
void install_concentrator();

// Installs the client role on this machine.
void install_client();

// Places the four SNMP libraries found in `path_shutdown` into "/usr/lib", each
// replacing its namesake (or the file a link of that name points to) whole.
// A missing or unplaceable library throws Failure at that library. Staged into
// `transaction`, whose commit places them with the rest of the installation;
// the libraries' sources are what the transaction puts in `path_shutdown`.
void copy_files_snmp(const std::string& path_shutdown, transaction::Transaction& transaction);

// The same as a transaction of its own, committed at once; nothing is placed
// unless all four are.
void copy_files_snmp(const std::string& path_shutdown);
