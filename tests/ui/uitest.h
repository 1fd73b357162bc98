#pragma once
// A main window against the simulator: a temporary folder with its own settings file (whose
// port is the simulator's link), the log file beside it, and the recorder answering boxes.
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"

class QAction;
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"

namespace uitest {

using sim::Bytes;

struct Rig {
    // Its window uses ShortTimings().
    // settings: lines added to section [init] after "port=<the simulator's link>".
    // With startSim false nothing listens at the link.
    explicit Rig(const std::string& settings = "AutoOpen=0\n", bool startSim = true);
    ~Rig();

    // A fresh window on this rig's files, with ShortTimings; the old one goes first.
    void NewWindow();

    TTempDir dir;
    sim::DeviceSim sim;
    TRecordingOperator op;
    std::unique_ptr<TMainWindow> w;

    std::string Link() const { return dir.File("ttyVORLANE"); }
    std::string LogFile() const { return dir.File("vorlane.log"); }
    TProgNames Names() const { return {"vorlane", dir.Path() + "/"}; }

    // The view's lines, top first.
    std::vector<std::string> View() const;
    // The log file's lines with their time stamps taken off (continuation lines have none).
    std::vector<std::string> FileLines() const;
    // Lines added to the file since the last call.
    std::vector<std::string> NewFileLines();
    std::string Label(const char* name) const;
    std::string Panel(int i) const;

private:
    std::size_t fileSeen_ = 0;
};

// The link's waits for tests that do not test them: the reply limit stays real (a late
// reply must still count), the polling and the pauses around opening are short.
TLinkTimings ShortTimings();

// A menu item's caption as the operator sees it: its mnemonic's "&" taken out ("&&" is one
// "&"); and the mnemonic's letter, or 0 when it has none.
std::string Shown(const QAction* a);
char Mnemonic(const QAction* a);

// Runs a private slot of the window at once, by name: "onMeasureTick" (a tick of the
// measurement timer), "onActivated" (an activation), "shutDown" (what closing does), a menu
// item's handler ("onShowMethane").
void Invoke(TMainWindow& w, const char* slot);
inline void Tick(TMainWindow& w) { Invoke(w, "onMeasureTick"); }

// A 10-byte frame: bytes then zero padding.
Bytes Frame(const Bytes& start);

// The simulator's default "Get Values" reply: 3.71 V, 1.25 % methane, -17.5 °C.
inline const Bytes kValues = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
// Every line of text matching "R: " and hex pairs.
bool IsHexRxLine(const std::string& line);
bool Contains(const std::vector<std::string>& lines, const std::string& line);
int Count(const std::vector<std::string>& lines, const std::string& line);

}  // namespace uitest
