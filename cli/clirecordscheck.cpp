/*
 * Runs the store's check on a records file, prints its findings and derives the exit status from
 * them. Sound decides both the printed verdict and the status, so the two cannot disagree.
 */
#include "cli/clirecordscheck.h"

#include "cli/clioutput.h"
#include "cli/clisession.h"
#include "records/recordstore.h"

namespace {

// An empty list does not count as sound.
bool Sound(const std::vector<std::string>& lines) { return lines.size() == 1 && lines[0] == "ok"; }

}  // namespace

std::string FormatRecordsCheck(const std::string& fileName, const std::vector<std::string>& lines,
                               bool json) {
    if (!json) {
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    }
    std::string problems = "[";
    if (!Sound(lines))
        for (std::size_t i = 0; i < lines.size(); ++i)
            problems += (i ? "," : "") + JsonString(lines[i]);
    problems += "]";
    // The array is already JSON, so it goes in through Num; Str would quote it.
    return TJsonObject()
               .Str("command", "records check")
               .Str("file", fileName)
               .Bool("ok", Sound(lines))
               .Num("problems", problems)
               .Text() +
           "\n";
}

TCliStatus RunRecordsCheck(const std::string& fileName, bool json, std::ostream& out) {
    const auto checked = TRecordStore::CheckFile(fileName);
    if (!checked.Ok()) return {kExitPort, "records check: " + checked.status.message};
    // The findings are written before the verdict, so a damaged file still gets its full list on
    // out.
    out << FormatRecordsCheck(fileName, checked.value, json);
    if (Sound(checked.value)) return {};
    return {kExitDevice, "records check: the service records file " + fileName + " is damaged"};
}
