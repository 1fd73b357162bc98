# The window on Windows needs a Qt built for Windows; Debian has none, so
# scripts/build-qt-windows.sh builds one into a cache (VORLANE_QT_WINDOWS, the same variable
# in the environment or here). Without one, the Windows build is the core and vorlane-cli.exe.
#
# Sets VORLANE_WINDOW when the Qt there is complete: its package files, the Widgets DLL and
# the platform plugin (a build still running has the package files long before the DLLs).
if(DEFINED ENV{VORLANE_QT_WINDOWS})
  set(vorlane_qt_default "$ENV{VORLANE_QT_WINDOWS}")
else()
  set(vorlane_qt_default "$ENV{HOME}/.cache/vorlane/qt-windows")
endif()
set(VORLANE_QT_WINDOWS "${vorlane_qt_default}" CACHE PATH
    "A Qt 6 for Windows (mingw-w64) to build vorlane.exe with; scripts/build-qt-windows.sh makes one")

set(VORLANE_WINDOW OFF)
# What scripts/windows reads back, to say so plainly when vorlane.exe will not be built.
set(VORLANE_WINDOW_BUILT OFF CACHE INTERNAL "vorlane.exe is built")
set(vorlane_qt_needs lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake bin/Qt6Widgets.dll
    plugins/platforms/qwindows.dll)
set(vorlane_qt_missing "")
foreach(file ${vorlane_qt_needs})
  if(NOT EXISTS "${VORLANE_QT_WINDOWS}/${file}")
    list(APPEND vorlane_qt_missing ${file})
  endif()
endforeach()

if(vorlane_qt_missing)
  list(JOIN vorlane_qt_missing ", " vorlane_qt_missing)
  message(STATUS "No complete Qt for Windows in ${VORLANE_QT_WINDOWS} (no ${vorlane_qt_missing}): "
                 "vorlane.exe is not built; scripts/windows builds that Qt once")
  return()
endif()

# The toolchain's find-root rules look for packages only below its root folders: the Qt is
# one more root. Its moc, uic and rcc are the host's (the same Qt version, from Debian).
list(APPEND CMAKE_FIND_ROOT_PATH "${VORLANE_QT_WINDOWS}")
if(NOT DEFINED QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
set(VORLANE_WINDOW ON)
set(VORLANE_WINDOW_BUILT ON CACHE INTERNAL "vorlane.exe is built")
message(STATUS "The window with Qt ${Qt6_VERSION} for Windows from ${VORLANE_QT_WINDOWS}")
