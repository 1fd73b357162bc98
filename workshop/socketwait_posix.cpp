/*
 * Asks poll() about one socket, turning its 0, the timeout, into false and every other result into
 * true.
 */
#include <poll.h>

#include "workshop/socketwait.h"

// A negative timeoutMs makes poll() wait without a limit, and 0 makes it look once and return.
bool WaitSocket(int socket, bool forWrite, int timeoutMs, bool alsoRead) {
    short events = forWrite ? POLLOUT : POLLIN;
    if (alsoRead) events |= POLLIN;
    pollfd p{socket, events, 0};
    // A wait cut short by a signal gives -1 and so counts as true: the caller may find nothing to
    // read yet and has to be ready to wait again.
    return ::poll(&p, 1, timeoutMs) != 0;
}
