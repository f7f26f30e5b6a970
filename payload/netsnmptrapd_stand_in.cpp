// A stand-in for net-snmp's libnetsnmptrapd.so.40, which Debian 12 does not
// ship: a shared library of that soname, so that the stand-in payload holds all
// four SNMP libraries that the concentrator's installation places. Nothing
// links against it; it only has to load.

// Says what this library is.
extern "C" const char* netsnmptrapd_stand_in() { return "libnetsnmptrapd.so.40 (stand-in)"; }
