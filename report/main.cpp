// vorlane-report: the service report of one recorded visit as a PDF, for scripts. It draws
// with Qt Gui on the offscreen platform, so it needs no display.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "records/recordsfile.h"
#include "records/recordstore.h"
#include "report/drawingplatform.h"
#include "report/reportargs.h"
#include "report/servicereport.h"
#include "shell/placement.h"
#include "shell/progfiles.h"
#include "shell/settings.h"

namespace {

int Fail(int code, const std::string& message) {
    std::cerr << "vorlane-report: " << message << std::endl;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const TReportParse parse = ParseReportArgs(args);
    if (!parse.ok) return Fail(kReportUsage, parse.error);
    const TReportArgs& a = parse.args;
    if (a.help) {
        std::cout << kReportUsageText;
        return kReportOk;
    }
    if (a.version) {
        std::cout << "vorlane-report " VORLANE_VERSION "\n";
        return kReportOk;
    }

    // The records sit beside the window's log, wherever the window places it; its settings
    // give the default calibration interval.
    TProgNames names = GetProgNames(argc > 0 ? argv[0] : "vorlane-report");
    names.ProgName = WindowNameOfReport(names.ProgName);
    const TPlacement placement = PlaceProgFiles(names, GatherPlacementFacts(names));
    std::string db = a.db;
    if (db.empty()) db = RecordsFileNameOf(placement.LogFileName);
    TStoreStatus st;
    auto store = TRecordStore::Open(db, st, {TStoreAccess::Read});
    if (!store) return Fail(kReportStore, st.message);
    TVisitId id = a.visit;
    if (a.latest) {
        const auto latest = store->LatestVisit();
        if (!latest.Ok()) return Fail(kReportStore, latest.status.message);
        if (latest.value == 0) return Fail(kReportNoVisit, "there is no visit in " + db);
        id = latest.value;
    }
    const auto visit = store->LoadVisit(id);
    if (visit.status.error == TStoreError::NoSuchVisit)
        return Fail(kReportNoVisit, "there is no visit " + std::to_string(id) + " in " + db);
    if (!visit.Ok()) return Fail(kReportStore, visit.status.message);
    // The device's other visits say when it passed last; without them the visit alone says.
    const auto device = store->DeviceFactsOf(visit.value.notes.label);
    store.reset();

    ChooseDrawingPlatform();
    QGuiApplication app(argc, argv);
    TReportOptions options;
    if (a.paper == "a4") options.paper = TReportOptions::TPaper::A4;
    if (a.paper == "letter") options.paper = TReportOptions::TPaper::Letter;
    options.madeBy = "vorlane-report " VORLANE_VERSION;
    if (device.Ok()) options.device = device.value;
    options.defaultIntervalDays = ReadWorkshopSettings(placement.IniFileName).intervalDays;
    std::string error;
    if (!WriteServiceReport(visit.value, a.out, options, error)) return Fail(kReportOutput, error);
    std::cout << "Wrote the report of visit " << id << " to " << a.out << "\n";
    return kReportOk;
}
