#pragma once
// What the configuration's edit asks of whoever shows the block (the window's dialog, through
// app/transfer.h), so that the device session can run the read, the edit and the write as one
// call that holds the port from the read to the write (TDeviceSession::EditConfig). No widgets.
#include <optional>
#include <string>

#include "config/configblock.h"
#include "workflow/configflow.h"

class TConfigEditor {
public:
    virtual ~TConfigEditor() = default;
    // The block read fails its check byte (it may be a late answer to an earlier command):
    // true to edit it all the same (a device whose stored block really is damaged is repaired
    // so).
    virtual bool EditDespiteCrc(const TConfigBlock& block) = 0;
    // Shows block for editing: the block to write, or none (cancelled: nothing is written).
    virtual std::optional<TConfigBlock> Edit(const TConfigBlock& block) = 0;
};

// What came of an edit: the read, the write when the editor gave a block and one was tried,
// and the box to show (empty for none).
struct TConfigEditResult {
    TBlockTransfer read;
    std::optional<TBlockTransfer> write;
    // kWriteErrorText: a half of the write was not answered with exactly two bytes.
    // kPortChangedText: the port closed (or was opened afresh) since the first half of the read
    // went out; nothing more was sent.
    std::string error;
};
