// The operator's hint for a refused port on Windows: none.
#include "link/portaccess.h"

// Windows gives a port to any user; a port refused is one another program holds.
std::string PortAccessHint(int, const std::string&) { return {}; }
