#include <winsock2.h>

#include "workshop/socketwait.h"

bool WaitSocket(int socket, bool forWrite, int timeoutMs) {
    // libpq's socket is a SOCKET that PQsocket hands out as an int.
    WSAPOLLFD p{static_cast<SOCKET>(socket), static_cast<SHORT>(forWrite ? POLLOUT : POLLIN), 0};
    return ::WSAPoll(&p, 1, timeoutMs) != 0;
}
