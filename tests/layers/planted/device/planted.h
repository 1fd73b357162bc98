#pragma once
// Planted: a leaf that reaches up to the window.
#include "app/mainwindow.h"
