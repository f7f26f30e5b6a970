/*
 * Sets the fixed values that the rest of the installer reads: the target folder, the portal's
 * address and the starting content of each role's configuration file.
 */
#include "Config.hpp"

#include "platform/base/host_system.hpp"

#ifndef PORTAL_HOST
#error "PORTAL_HOST must name the portal's host (a CMake cache variable)"
#endif

const std::string destination_directory =
    host_system::name() == "Windows" ? "C:\\Program Files\\Pulvane" : "/usr/Pulvane";

// PORTAL_HOST is joined at compile time, so it must be a quoted string literal.
const std::string server_api = "http://" PORTAL_HOST "/PortalQuarvel/portal.php?Action=";

const std::string json_concentrator_file = "ConfigConcentrator.json";
const std::string json_client_file = "ConfigClient.json";

// These values count only when no earlier file parses; the run's answers then overwrite theirs,
// and the SNMP ports stay 161 and 162.
const ConfigRecord json_structure_concentrator = {
    {"chave_acesso", ""},
    {"ip_computador", ""},
    {"porta_concentrator", 0},
    {"ip_lumak", ""},
    {"comunidade_snmp_agente", "tolmerk"},
    {"comunidade_snmp_trap", "dranof"},
    {"porta_snmp_agente", 161},
    {"porta_snmp_trap", 162},
    {"usuario_snmp", ""},
    {"senha_snmp", ""},
    {"mac_address", ""},
    {"numero_serie", ""},
};

const ConfigRecord json_structure_client = {
    {"chave_acesso", ""},
    {"ip_concentrator", ""},
    {"porta_concentrator", 0},
};
