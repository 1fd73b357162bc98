#pragma once
// The "Configuration" command: reads the device's block in two halves (07, 07 08), shows it
// in the dialog, and on OK writes it back in two halves (06 00 + bytes 0..7, 06 08 + bytes
// 8..15) with the fixed bytes and a fresh CRC. A read of the wrong length stops silently
// (the exchange has said what went wrong); a block read whose byte 15 is not its CRC asks
// first (CrcMismatchQuestion) and opens the dialog only on Yes; a write not answered with
// exactly two bytes gives "Write error!".
#include <string>

#include "config/configblock.h"

class TDeviceSession;
class TOperator;
class TForm3;

// "Configuration CRC error!\rReceived: 238, calculated: 107.\rEdit anyway?" (decimal, as the
// dialog shows the CRC)
std::string CrcMismatchQuestion(const TConfigBlock& block);

void RunConfiguration(TDeviceSession& session, TOperator& op, TForm3& form3);
