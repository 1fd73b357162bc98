/*
 * Converts by explicit length, so a NUL inside the string is kept.
 */
#include "qttext/qttext.h"

QString QStr(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
