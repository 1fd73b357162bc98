/*
 * Runs a gas test on every given port at the same time and reports the ports together. RunGasTest
 * turns down a test that cannot start, then StartPort ties each port's events to one shared
 * TBoard, which prints the progress lines and holds back the two gas instructions until all ports
 * are ready for them. When a port ends, its outcome is kept and GiveVerdict writes its visit's
 * notes. RunGasTest joins the ports before it reads the outcomes, counts them and prints a table
 * or JSON. The events refer to the board, outcomes and runs, which must therefore stay in place
 * until that join.
 */
#include "cli/cligastest.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/clioperator.h"
#include "cli/clioutput.h"
#include "device/render.h"
#include "link/serialport.h"
#include "records/recordstore.h"
#include "records/reportmodel.h"
#include "shell/version.h"
#include "workflow/gastestport.h"

// Named, not anonymous: the folder is built as one unit under the sanitizers.
namespace cligastest {

// Compared whole with the words of the test and also printed by Check, so it must stay equal to
// what the test says; if the two differed, a port would count as finished with the gas only at its
// end.
constexpr const char* kRemoveGas = "Remove the test gas";

// What one port came to.
struct TPortOutcome {
    // The name as given with --port, before MapPortName; the events in StartPort keep a reference
    // to this string.
    std::string port;
    bool opened = false;
    std::string error;  // the port could not be opened
    bool ran = false;   // the test ran (the port opened)
    TGasTestResult result;
    // 0 when no visit was recorded, shown as "-" in the table and null in JSON.
    TVisitId visit = 0;
    std::string given;  // the verdict given to the visit ("pass", "fail"), empty: none
    // Read back from the records once the notes are stored; empty when there is none.
    std::string certificate;
};

// What the ports share: the output, one line at a time, and the rack's two instructions.
class TBoard {
public:
    // The number of ports fixes the size of state_, and the index given to Said and Done must be
    // below it.
    TBoard(std::ostream& lines, std::size_t ports, std::string applyText, std::istream& in)
        : lines_(lines), state_(ports), applyText_(std::move(applyText)), in_(in) {}

    // Takes m_ itself, so code that already holds m_ must write to lines_ directly, as Check and
    // Ask do: a std::mutex must not be locked twice by one thread.
    void Line(const std::string& text) {
        std::lock_guard lock(m_);
        lines_ << text << std::endl;
    }
    // Prints none of the words it is given; they only mark what port i waits for, and Check
    // decides whether an instruction is now due.
    void Said(std::size_t i, const std::string& words) {
        std::lock_guard lock(m_);
        // Only the start is compared, because the text goes on with the gas to apply.
        if (words.rfind("Apply test gas", 0) == 0) state_[i].askedGas = true;
        if (words == kRemoveGas) state_[i].askedRemove = true;
        Check();
    }
    // A port that ends early, such as one that could not be opened, has to come here too: without
    // its done flag the instructions for the other ports would never be printed.
    void Done(std::size_t i) {
        std::lock_guard lock(m_);
        state_[i].done = true;
        Check();
    }
    // "PORT: Do calibration? [y/N]" on the lines, the answer a line of standard input; one
    // question at a time. The end of the input answers no.
    bool Ask(const std::string& port) {
        // askM_ is held until the answer is in, so another port's question waits, while m_ is held
        // just for the print, so the lines of the other ports go on meanwhile. Where both are
        // taken, askM_ comes first.
        std::lock_guard ask(askM_);
        {
            std::lock_guard lock(m_);
            lines_ << port << ": Do calibration? [y/N]" << std::endl;
        }
        std::string answer;
        if (!std::getline(in_, answer)) answer.clear();
        // Only the first character counts: "yes" and "Y" calibrate, while an empty line or a
        // leading space means no.
        const bool yes = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
        Line(port + ": " + (yes ? "calibrating" : "not calibrated"));
        return yes;
    }

private:
    // These flags go from false to true and are never reset, so each instruction has one moment at
    // which it becomes due.
    struct TState {
        bool askedGas = false, askedRemove = false, done = false;
    };
    // The gas once every device still under test waits for it; its removal once every one is
    // done with it.
    void Check() {
        // The caller holds m_. A finished port counts as having asked: with three ports of which
        // one did not open, the instruction comes when the second of the other two asks.
        auto all = [this](bool TState::*asked) {
            return std::all_of(state_.begin(), state_.end(),
                               [asked](const TState& s) { return s.*asked || s.done; });
        };
        // When no port opened, all of them are done and all() is true although nobody asked;
        // without this test the user would be told to apply gas for nothing.
        const bool anyAsked = std::any_of(state_.begin(), state_.end(),
                                          [](const TState& s) { return s.askedGas; });
        if (!applied_ && anyAsked && all(&TState::askedGas)) {
            applied_ = true;
            lines_ << applyText_ << std::endl;
        }
        // Waiting for applied_ keeps the removal from coming first or alone. If the devices end
        // without asking for it, as cancelled tests may, their done flags still bring the
        // instruction out.
        if (applied_ && !removed_ && all(&TState::askedRemove)) {
            removed_ = true;
            lines_ << kRemoveGas << std::endl;
        }
    }

    // m_ guards lines_, state_, applied_ and removed_; askM_ guards in_.
    std::mutex m_, askM_;
    std::ostream& lines_;
    std::vector<TState> state_;
    std::string applyText_;
    std::istream& in_;
    bool applied_ = false, removed_ = false;
};

// Any kind other than LPG is noted as methane, so a further TGasKind would need its own case here.
TTestGasKind NotesGasKind(TGasKind kind) {
    return kind == TGasKind::LPG ? TTestGasKind::Lpg : TTestGasKind::Methane;
}

// The visit's notes after the test: the test gas, and the verdict when one is to be given.
// Returns a message when the records could not take it; empty when they did.
std::string GiveVerdict(const TCliOptions& o, const std::string& file, TPortOutcome& p) {
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, {TStoreAccess::Record});
    if (!store) return st.message;
    const auto loaded = store->LoadVisit(p.visit);
    if (!loaded.Ok()) return loaded.status.message;
    // The loaded notes are changed and handed back whole, so a field not set here, such as the
    // label, is passed on as it was.
    TVisitNotes n = loaded.value.notes;
    n.gasKind = NotesGasKind(o.gas.kind);
    n.gasConcentration = o.gas.concentration;
    n.gasLot = o.gas.lot;
    n.gasExpiry = o.gas.expiry;
    n.tolerancePercent = o.gas.tolerancePercent;
    if (o.technician) n.technician = *o.technician;
    if (o.notes) n.notes = *o.notes;
    // The proposed verdict is set first and an explicit --verdict then replaces it: with --accept
    // and --verdict fail, a passed test is noted as failed. A test without a verdict leaves the
    // note as loaded unless --verdict is given.
    if (o.accept && p.result.verdict != TGasTestVerdict::None)
        n.verdict = p.result.verdict == TGasTestVerdict::Pass ? TVisitVerdict::Pass
                                                               : TVisitVerdict::Fail;
    if (!o.verdict.empty()) n.verdict = o.verdict == "pass" ? TVisitVerdict::Pass : TVisitVerdict::Fail;
    if (const TStoreStatus u = store->UpdateVisitNotes(p.visit, n); !u.Ok()) return u.message;
    if (n.verdict != TVisitVerdict::None) p.given = VerdictText(n.verdict);
    // Loaded again because the certificate number comes with the stored verdict and so is not in
    // the visit loaded above.
    p.certificate = store->LoadVisit(p.visit).value.certificate;
    return {};
}

// One port's test, on a thread of its own (workflow/gastestport.h), told through the board.
struct TPortRun {
    // Declared before test so that it is destroyed after it: the port's events hold a pointer to
    // this operator.
    TCliOperator op;  // the port's boxes, on its thread
    std::unique_ptr<TGasTestPort> test;
};

// Returns once the port is started; p is filled in later by the done event. The local name port
// refers to p.port, not to a copy, so the events can go on using it after this function has
// returned.
void StartPort(const TCliOptions& o, const TGasTestCliContext& c, const TGasTestSettings& settings,
               TYearMonth today, TBoard& board, std::size_t index, TPortOutcome& p, TPortRun& r) {
    const std::string& port = p.port;
    TGasTestPortSetup setup;
    setup.port = port;
    setup.baud = c.baud;
    setup.logFile = c.logFile;
    setup.recordsFile = c.recordsFile;
    setup.programVersion = ProgramVersionText("vorlane-cli");
    setup.bench = c.bench;
    setup.settings = settings;
    setup.gas = o.gas;
    setup.kind = o.bump ? TGasTestKind::Bump : TGasTestKind::Check;
    setup.today = today;
    setup.stop = c.stop;
    setup.shutDown = true;  // the port closed and the visit ended
    TGasTestPortEvents events;
    events.op = &r.op;
    events.say = [&board, index](const std::string& words) { board.Said(index, words); };
    events.step = [&board, &port](const TGasTestEntry& e) {
        // The rack's instructions are said once for all ports.
        if (e.text.rfind("Apply test gas", 0) == 0)
            board.Line(port + ": ready for the test gas");
        else if (e.text == kRemoveGas)
            board.Line(port + ": done with the test gas");
        else
            board.Line(port + ": " + e.text);
    };
    // Ask blocks until the user has answered, so this call takes as long as the user does.
    events.askCalibrate = [&board, &port, &r] { r.test->Answer(board.Ask(port)); };
    events.records = [&board, &port](const std::string& message) {
        board.Line(port + ": records: " + message);
    };
    events.openFailed = [&board, &port, &r] {
        const std::string message = CannotOpenMessage(MapPortName(port), r.op.TakeJoined());
        board.Line(port + ": " + message);
        return message;
    };
    // The result is taken only from a port that opened; otherwise p keeps an empty result and the
    // error becomes its reason.
    events.done = [&o, &c, &board, index, &p](const TGasTestPortOutcome& out) {
        p.opened = out.opened;
        p.ran = out.opened;
        if (out.opened)
            p.result = out.result;
        else
            p.error = out.openError;
        p.visit = out.visit;
        // A failure to write the records is printed and nothing more: it changes neither the
        // test's result nor the exit status.
        if (p.visit && !c.recordsFile.empty())
            if (const std::string error = GiveVerdict(o, c.recordsFile, p); !error.empty())
                board.Line(p.port + ": records: " + error);
        board.Done(index);
    };
    // r.test has to be set before Start, because the askCalibrate event answers through it.
    r.test = std::make_unique<TGasTestPort>(std::move(setup), std::move(events));
    r.test->Start();
}

std::string Seconds(const std::optional<double>& v) {
    return v ? Fixed(*v, 1) + " s" : std::string("-");
}
std::string Percent(const std::optional<double>& v) {
    return v ? Fixed(*v, 2) + " %" : std::string("-");
}
std::string Number(const std::optional<double>& v, int decimals) {
    return v ? Fixed(*v, decimals) : std::string("null");
}

// A port that did not open has no verdict to read, so it shows "none" and is counted as not
// judged.
std::string VerdictOf(const TPortOutcome& p) {
    if (!p.ran) return "none";
    return GasTestVerdictText(p.result.verdict);
}

std::string ReasonOf(const TPortOutcome& p) { return p.ran ? p.result.reason : p.error; }

std::string Table(const std::vector<TPortOutcome>& ports) {
    std::vector<std::vector<std::string>> rows = {{"PORT", "DEVICE", "RESULT", "T50", "T90",
                                                   "AS FOUND", "AS LEFT", "VISIT", "VERDICT",
                                                   "CERTIFICATE", "REASON"}};
    for (const TPortOutcome& p : ports) {
        const TGasTestResult& r = p.result;
        rows.push_back({p.port, r.identity.empty() ? "-" : r.identity, VerdictOf(p),
                        Seconds(r.t50), Seconds(r.t90), Percent(r.asFound), Percent(r.asLeft),
                        p.visit ? std::to_string(p.visit) : "-", p.given.empty() ? "-" : p.given,
                        p.certificate.empty() ? "-" : p.certificate, ReasonOf(p)});
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the widest cell plus two spaces: if the longest port name is "COM12", the
            // heading "PORT" gets 5 - 4 + 2 = 3. The last column is left unpadded, so lines have
            // no trailing spaces.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

std::string Json(const TCliOptions& o, const TGasTestSettings& s,
                 const std::vector<TPortOutcome>& ports, int passed, int failed, int none) {
    std::string devices = "[";
    for (const TPortOutcome& p : ports) {
        const TGasTestResult& r = p.result;
        TJsonObject d;
        d.Str("port", p.port).Bool("opened", p.opened);
        if (!p.error.empty()) d.Str("error", p.error);
        d.Str("identity", r.identity)
            .Str("result", VerdictOf(p))
            .Str("reason", ReasonOf(p))
            .Str("reached", p.ran ? GasTestStepText(r.reached) : "")
            .Num("t50_s", Number(r.t50, 1))
            .Num("t90_s", Number(r.t90, 1))
            .Num("zero_percent", Number(r.zeroMean, 2))
            .Num("as_found_percent", Number(r.asFound, 2))
            .Num("as_left_percent", Number(r.asLeft, 2))
            .Bool("calibrated", r.calibrated)
            .Bool("cancelled", r.cancelled)
            .Bool("line_gone", r.lineGone)
            .Num("visit", p.visit ? std::to_string(p.visit) : "null")
            .Num("verdict", p.given.empty() ? "null" : JsonString(p.given))
            .Num("certificate", p.certificate.empty() ? "null" : JsonString(p.certificate));
        // Before the first device the text is just "[", of size 1, so a comma goes in only from
        // the second on.
        devices += (devices.size() > 1 ? "," : "") + d.Text();
    }
    devices += "]";
    TJsonObject j;
    j.Str("command", "gastest")
        .Str("test", o.bump ? "bump" : "check")
        .Str("gas", GasKindText(o.gas.kind))
        .Num("concentration_percent", Fixed(o.gas.concentration, 2))
        .Str("lot", o.gas.lot)
        .Str("expiry", o.gas.expiry)
        .Num("tolerance_percent", Fixed(o.gas.tolerancePercent, 1))
        .Str("settings", GasTestSettingsText(s))
        .Num("devices", devices)
        .Int("passed", passed)
        .Int("failed", failed)
        .Int("not_judged", none);
    return j.Text() + "\n";
}

}  // namespace cligastest

TCliStatus RunGasTest(const TCliOptions& o, const TGasTestCliContext& c, std::istream& in,
                      std::ostream& out, std::ostream& err) {
    using namespace cligastest;
    TGasTestSettings settings = c.settings;
    if (o.calibrate) settings.calibrate = *o.calibrate;
    const TGasTestKind kind = o.bump ? TGasTestKind::Bump : TGasTestKind::Check;

    // A test that cannot start is refused before any port is opened.
    const TYearMonth today = YearMonthOf(c.now ? c.now : std::time(nullptr));
    // This test never gets a port. It is started at time 0 with the same settings, gas and month
    // to see whether it would end at once, and later supplies the gas instruction for the board.
    TGasTest probe(settings, o.gas, kind, today);
    if (probe.Start(TTestMs(0)).what == TGasTestDo::Done)
        return {kExitUsage, "gastest: " + probe.Result().reason + "; nothing was sent"};
    // Two names of one port (a link and its target) would be two sessions on one port.
    std::vector<std::string> real;
    for (const std::string& port : o.ports) {
        std::error_code ec;
        const auto path = std::filesystem::weakly_canonical(MapPortName(port), ec);
        // If the path cannot be resolved, the mapped name itself is compared, so a plain
        // repetition is still found. Each port adds one entry to real, which is why index k also
        // fits o.ports.
        const std::string name = ec ? MapPortName(port) : path.string();
        for (std::size_t k = 0; k < real.size(); ++k)
            if (real[k] == name)
                return {kExitUsage, "gastest: --port " + port + " and --port " + o.ports[k] +
                                        " are the same port (one session to a port)"};
        real.push_back(name);
    }

    // Only a warning: the tests still run and are reported.
    if ((o.accept || !o.verdict.empty()) && c.recordsFile.empty())
        err << "vorlane-cli: gastest: no service records are kept (SaveLog=0 and no --records): "
               "no verdict is given"
            << std::endl;
    // With --json the progress goes to err, leaving a single JSON object on out for a program to
    // read.
    std::ostream& lines = o.json ? err : out;
    TBoard board(lines, o.ports.size(), probe.ApplyGasText(), in);
    board.Line(std::string(kind == TGasTestKind::Bump ? "Bump test" : "Calibration check") +
               " on " + std::to_string(o.ports.size()) +
               (o.ports.size() == 1 ? " device" : " devices") + " with " +
               Fixed(o.gas.concentration, 2) + " % " + GasKindText(o.gas.kind));
    // Sized once and never grown, because the events hold references to the elements and a
    // reallocation would leave them dangling; the same holds for runs.
    std::vector<TPortOutcome> ports(o.ports.size());
    {
        std::vector<TPortRun> runs(o.ports.size());
        for (std::size_t i = 0; i < o.ports.size(); ++i) {
            ports[i].port = o.ports[i];
            StartPort(o, c, settings, today, board, i, ports[i], runs[i]);
        }
        // Nothing may read ports before every join has returned, since the done events fill it in.
        for (TPortRun& r : runs) r.test->Join();
    }

    int passed = 0, failed = 0, none = 0;
    bool portTrouble = false;
    for (const TPortOutcome& p : ports) {
        if (!p.opened || p.result.lineGone) portTrouble = true;
        if (!p.ran) ++none;
        else if (p.result.verdict == TGasTestVerdict::Pass) ++passed;
        else if (p.result.verdict == TGasTestVerdict::Fail) ++failed;
        else ++none;
    }
    out << (o.json ? Json(o, settings, ports, passed, failed, none) : Table(ports)) << std::flush;
    const std::string summary = std::to_string(passed) + " of " + std::to_string(ports.size()) +
                                " passed";
    // Port trouble goes before a failed test: with two passes and one port that did not open, the
    // status is kExitPort and the text "2 of 3 passed; a port could not be used".
    if (portTrouble) return {kExitPort, "gastest: " + summary + "; a port could not be used"};
    if (passed != static_cast<int>(ports.size())) return {kExitDevice, "gastest: " + summary};
    return {};
}
