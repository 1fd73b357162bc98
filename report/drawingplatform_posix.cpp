#include <stdlib.h>

#include <QByteArray>
#include <QtGlobal>
#include <filesystem>
#include <string>
#include <system_error>

#include "report/drawingplatform.h"

namespace {

// A runtime folder of the run's own, made private by mkdtemp and removed with everything in
// it when the program ends.
struct TOwnRuntimeFolder {
    std::string path;
    ~TOwnRuntimeFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

void ChooseDrawingPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Run from cron or ssh there is no XDG_RUNTIME_DIR: Qt would warn on standard error and
    // leave a runtime-USER folder in the temporary folder. One of our own stands in for it
    // while the report is drawn.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    static TOwnRuntimeFolder own;
    const QByteArray tmp = qgetenv("TMPDIR");
    std::string pattern =
        (tmp.isEmpty() ? std::string("/tmp") : tmp.toStdString()) + "/vorlane-report-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    own.path = pattern;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(own.path));
}
