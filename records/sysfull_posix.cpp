/*
 * Tells a full disk or a used-up quota by errno.
 */
#include <cerrno>

#include "records/sysfull.h"

bool IsDiskFullError(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }
