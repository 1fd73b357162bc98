#pragma once
// Its own folder: allowed.
#include "device/protocol.h"
