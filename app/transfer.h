#pragma once
// The "Configuration" command: reads the device's block in two halves (07, 07 08), shows it
// in the dialog, and on OK writes it back in two halves (06 00 + bytes 0..7, 06 08 + bytes
// 8..15) with the fixed bytes and a fresh CRC: one call of the device session
// (TDeviceSession::EditConfig), the dialog its editor, so that the port is held from the read
// to the write. A read of the wrong length stops silently (the exchange has said what went
// wrong); a block read whose byte 15 is not its CRC asks first (CrcMismatchQuestion,
// workflow/configflow.h) and opens the dialog only on Yes; a write not answered with exactly
// two bytes gives "Write error!" (kWriteErrorText). A refused write gives no box: the link has
// logged the refusal. A port closed since the read (another device may be behind its name
// now) gets nothing: a box says so (kPortChangedText).
#include "workflow/configflow.h"  // the verdicts' texts

class TDeviceSession;
class TOperator;
class TConfigDialog;

void RunConfiguration(TDeviceSession& session, TOperator& op, TConfigDialog& dialog);
