/*
 * Turns the argument list into a checked TReportArgs or the first error found, and holds the usage
 * text. The loop takes the arguments in turn; what must be given together is judged after it, when
 * all are known.
 */
#include "report/reportargs.h"

#include <charconv>

const char* const kReportUsageText =
    "Usage: vorlane-report [--db FILE] (--visit N | --latest) -o OUT.pdf [--paper a4|letter]\n"
    "       vorlane-report --help | --version\n"
    "\n"
    "Writes the service report of one recorded visit as a PDF.\n"
    "\n"
    "  --db FILE       the service records file (default: vorlane-records.db beside the\n"
    "                  window's log file)\n"
    "  --visit N       the visit numbered N (vorlane-cli history lists them)\n"
    "  --latest        the visit that started last\n"
    "  -o, --output F  the PDF to write (replaced only once the new one is whole)\n"
    "  --paper P       a4 or letter (default: letter where the locale measures in inches,\n"
    "                  a4 elsewhere)\n"
    "\n"
    "Exit status: 0 written, 2 wrong command line, 3 records file not readable, 4 no such\n"
    "visit, 5 the PDF could not be written.\n";

TReportParse ParseReportArgs(const std::vector<std::string>& args) {
    TReportParse r;
    // The copy returned keeps what was parsed before the error.
    auto fail = [&](const std::string& e) {
        r.ok = false;
        r.error = e;
        return r;
    };
    bool visitGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and steps i past it, so that the loop does
        // not read it again as an option; an empty one counts as missing.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            r.args.help = true;
        } else if (a == "--version") {
            r.args.version = true;
        } else if (a == "--db") {
            if (!value(r.args.db)) return fail("--db needs a file name");
        } else if (a == "-o" || a == "--output") {
            if (!value(r.args.out)) return fail(a + " needs a file name");
        } else if (a == "--visit") {
            std::string n;
            if (!value(n)) return fail("--visit needs a number");
            const char* end = n.data() + n.size();
            // from_chars stops at the first character that does not belong to the number: "12x"
            // leaves p before the x and is refused, as are 0 and a number too large for the type.
            auto [p, ec] = std::from_chars(n.data(), end, r.args.visit);
            if (ec != std::errc() || p != end || r.args.visit <= 0)
                return fail("--visit needs a visit number (1 or more), not \"" + n + "\"");
            visitGiven = true;
        } else if (a == "--latest") {
            r.args.latest = true;
        } else if (a == "--paper") {
            if (!value(r.args.paper) || (r.args.paper != "a4" && r.args.paper != "letter"))
                return fail("--paper takes a4 or letter");
        } else {
            return fail("unknown argument \"" + a + "\" (--help lists them)");
        }
    }
    // Help and version need no visit and no output file.
    if (r.args.help || r.args.version) return r;
    // Equal when both or neither were given: exactly one must say which visit.
    if (visitGiven == r.args.latest) return fail("say which visit: --visit N or --latest");
    if (r.args.out.empty()) return fail("say where the report goes: -o OUT.pdf");
    return r;
}

std::string WindowNameOfReport(const std::string& progName) {
    static const std::string kSuffix = "-report";
    // "vorlane-report" gives "vorlane"; a bare "-report" stays, as nothing would be left of it.
    if (progName.size() > kSuffix.size() && progName.ends_with(kSuffix))
        return progName.substr(0, progName.size() - kSuffix.size());
    return progName;
}
