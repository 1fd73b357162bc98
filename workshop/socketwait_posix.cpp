#include <poll.h>

#include "workshop/socketwait.h"

bool WaitSocket(int socket, bool forWrite, int timeoutMs) {
    pollfd p{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, timeoutMs) != 0;
}
