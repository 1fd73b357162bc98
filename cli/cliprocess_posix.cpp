// vorlane-cli's signals and standard output on Linux.
#include "cli/cliprocess.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

void CatchStopSignals(void (*onStop)(int)) {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// A reader that goes away (`vorlane-cli watch ... | head -2`) must not kill the program by
// SIGPIPE with the port still held: the exclusive-use flag and the raw line settings would
// outlive it on a pseudo-terminal whose other end stays open. Ignored, the write fails with
// EPIPE instead, and the program ends as on Ctrl+C, giving the port back.
void IgnoreClosedPipes() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// A pipe or socket with its other end closed.
bool StdoutClosed() {
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}
