#pragma once

// Shows the installation menu once and runs the chosen role's installation:
// "1" the concentrator, "2" the client; any other answer, compared exactly, is
// rejected with "Opção inválida.".
void start_installation();

// Installs the concentrator role on this machine.
void install_concentrator();

// Installs the client role on this machine.
void install_client();
