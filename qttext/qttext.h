#pragma once
// Our strings hold UTF-8 (what the settings, the records and the messages keep); Qt's hold
// UTF-16. The one conversion from ours to Qt's, for every Qt front end. Device text, whose
// bytes need not be UTF-8, goes through its own rule (DeviceText) instead.
#include <QString>
#include <string>

QString QStr(const std::string& utf8);
