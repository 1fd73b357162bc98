// The headers nearly every test source includes, precompiled once (see CMakeLists.txt).
// Only widely used, stable headers belong here; a test still includes what it uses.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

// Qt's keyword macro of this name would reach every test source through this header, where
// a test may well name a variable so; no test uses the keyword.
#undef forever

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
