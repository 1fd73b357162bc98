#pragma once
// Waits up to timeoutMs for libpq's socket (PQsocket) to be ready to read, or to write (or
// either, with both): false when the time ran out, true when it is ready or the wait itself
// failed (libpq's next call then says why). poll() on Linux, WSAPoll() on Windows.
bool WaitSocket(int socket, bool forWrite, int timeoutMs, bool alsoRead = false);
