#include <winsock2.h>

#include "workshop/socketwait.h"

bool WaitSocket(int socket, bool forWrite, int timeoutMs, bool alsoRead) {
    // libpq's socket is a SOCKET that PQsocket hands out as an int.
    SHORT events = forWrite ? POLLOUT : POLLIN;
    if (alsoRead) events |= POLLIN;
    WSAPOLLFD p{static_cast<SOCKET>(socket), events, 0};
    return ::WSAPoll(&p, 1, timeoutMs) != 0;
}
