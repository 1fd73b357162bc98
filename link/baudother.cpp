#include "link/baudother.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

bool SetOtherBaud(int fd, int baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    if (::ioctl(fd, TCSETS2, &t) != 0) return false;
    termios2 check{};
    if (::ioctl(fd, TCGETS2, &check) != 0) return false;
    // A driver may round to what its clock can make; a rate far off is not the one asked.
    long diff = static_cast<long>(check.c_ospeed) - baud;
    if (diff < 0) diff = -diff;
    if (diff * 50 > baud) {  // more than 2 % off
        errno = EINVAL;
        return false;
    }
    return true;
}

bool GetBaud(int fd, int& baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    baud = static_cast<int>(t.c_ospeed);
    return true;
}
