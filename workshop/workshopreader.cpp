#include "workshop/workshopreader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "workshop/readgastests.h"

namespace {

long long Int(const std::optional<std::string>& v) { return v ? std::atoll(v->c_str()) : 0; }
double Real(const std::optional<std::string>& v) {
    return v ? std::strtod(v->c_str(), nullptr) : 0;
}
std::string Str(const std::optional<std::string>& v) { return v ? *v : std::string(); }
std::string Bytes(const std::optional<std::string>& v) {
    return v ? BytesOfBytea(*v) : std::string();
}
bool Flag(const std::optional<std::string>& v) { return v && *v == "t"; }

TConfigBlock Block(const std::optional<std::string>& v) {
    TConfigBlock b{};
    const std::string bytes = Bytes(v);
    for (std::size_t i = 0; i < b.size() && i < bytes.size(); ++i)
        b[i] = static_cast<std::uint8_t>(bytes[i]);
    return b;
}

// 8-4-4-4-12 hexadecimal digits.
bool LooksLikeUuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<TWorkshopReader> TWorkshopReader::Open(const std::string& conninfo,
                                                       TServerStatus& status) {
    std::unique_ptr<TWorkshopDb> db = TWorkshopDb::Connect(conninfo, status);
    if (!db) return nullptr;
    status = db->CheckSchema();
    if (!status.Ok()) return nullptr;
    return std::unique_ptr<TWorkshopReader>(new TWorkshopReader(std::move(db)));
}

TServerResult<std::vector<TVisitSummary>> TWorkshopReader::ListVisits(const TVisitFilter& filter) {
    TServerResult<std::vector<TVisitSummary>> out;
    // The search as the local history's: the identity as shown and the label, ASCII letters
    // of either case alike; strpos, so '%', '_' and quotes are plain characters.
    const std::string needle = LowerAscii(DeviceTextUtf8(filter.deviceText));
    out.status = db_->Query(
        "SELECT uuid, local_id, identity, label, port, bench, started, ended, counts, verdict, "
        "certificate "
        "FROM vorlane.visits WHERE ($1 = '' OR strpos(search_identity, $1) > 0 OR "
        "strpos(search_label, $1) > 0) AND ($2::bigint IS NULL OR started >= $2::bigint) "
        "ORDER BY started DESC, bench, local_id DESC LIMIT $3::bigint",
        {needle,
         filter.since ? TParam(std::to_string(static_cast<long long>(*filter.since))) : TParam(),
         filter.limit > 0 ? TParam(std::to_string(filter.limit)) : TParam()},
        [&](const TBinaryRows& r) {
            const int n = r.Rows();
            out.value.resize(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                TVisitSummary& v = out.value[static_cast<std::size_t>(i)];
                v.uuid = r.Uuid(i, 0);
                v.id = r.Int(i, 1);
                if (!r.Null(i, 2)) v.identity = r.Bytes(i, 2);
                v.label = r.Bytes(i, 3);
                v.port = r.Bytes(i, 4);
                v.bench = r.Bytes(i, 5);
                v.started = static_cast<std::time_t>(r.Int(i, 6));
                if (!r.Null(i, 7)) v.ended = static_cast<std::time_t>(r.Int(i, 7));
                const std::string counts = r.Bytes(i, 8);
                auto count = [&counts](std::size_t k) -> long long {
                    if (counts.size() < 4 * (k + 1)) return 0;
                    std::uint32_t c = 0;
                    for (std::size_t b = 4 * k; b < 4 * k + 4; ++b)
                        c = (c << 8) | static_cast<unsigned char>(counts[b]);
                    return static_cast<std::int32_t>(c);
                };
                v.readings = static_cast<int>(count(0));
                v.configReads = static_cast<int>(count(1));
                v.configWrites = static_cast<int>(count(2));
                v.commands = static_cast<int>(count(3));
                v.errors = static_cast<int>(count(4));
                v.commandKinds = static_cast<unsigned>(count(5));
                v.verdict = static_cast<TVisitVerdict>(r.Int(i, 9));
                v.certificate = r.Bytes(i, 10);
            }
        });
    if (!out.Ok()) out.value.clear();
    return out;
}

TServerResult<TVisit> TWorkshopReader::LoadVisit(const std::string& uuid) {
    TServerResult<TVisit> out;
    TVisit& v = out.value;
    if (!LooksLikeUuid(uuid)) {
        out.status = {TServerError::Failed, "\"" + uuid + "\" is not a visit's UUID"};
        return out;
    }
    auto head = db_->Exec(
        "SELECT local_id, bench, identity, port, baud, program_version, started, ended, label, "
        "technician, gas_kind, gas_concentration, gas_lot, gas_expiry, tolerance_percent, "
        "verdict, notes, interval_days, certificate FROM vorlane.visits "
        "WHERE uuid = $1::uuid",
        {uuid});
    out.status = head.status;
    if (!out.Ok()) return out;
    if (head.value.empty()) {
        out.status = {TServerError::Failed, "no visit " + uuid + " on the workshop server"};
        return out;
    }
    const TRow& h = head.value[0];
    v.uuid = uuid;
    v.id = Int(h[0]);
    v.start.bench = Str(h[1]);
    if (h[2]) v.start.identity = BytesOfBytea(*h[2]);
    v.start.port = Str(h[3]);
    v.start.baud = static_cast<int>(Int(h[4]));
    v.start.programVersion = Str(h[5]);
    v.start.started = static_cast<std::time_t>(Int(h[6]));
    if (h[7]) v.ended = static_cast<std::time_t>(Int(h[7]));
    v.notes.label = Bytes(h[8]);
    v.start.label = v.notes.label;
    v.notes.technician = Str(h[9]);
    v.notes.gasKind = static_cast<TTestGasKind>(Int(h[10]));
    v.notes.gasConcentration = Real(h[11]);
    v.notes.gasLot = Str(h[12]);
    v.notes.gasExpiry = Str(h[13]);
    v.notes.tolerancePercent = Real(h[14]);
    v.notes.verdict = static_cast<TVisitVerdict>(Int(h[15]));
    v.notes.notes = Str(h[16]);
    v.notes.intervalDays = static_cast<int>(Int(h[17]));
    v.certificate = Str(h[18]);
    const std::vector<TParam> key = {uuid};

    out.status = db_->Query(
        "SELECT at, gas, lpg, temperature, battery, test_gas FROM vorlane.readings "
        "WHERE visit = $1::uuid ORDER BY row_id",
        key, [&](const TBinaryRows& r) {
            const int n = r.Rows();
            v.readings.resize(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                TRecordedReading& x = v.readings[static_cast<std::size_t>(i)];
                x.reading.when = static_cast<std::time_t>(r.Int(i, 0));
                x.reading.gas = r.Real(i, 1);
                x.reading.lpg = r.Flag(i, 2);
                x.reading.temperature = r.Real(i, 3);
                x.reading.battery = r.Real(i, 4);
                x.testGas = r.Flag(i, 5);
            }
        });
    if (!out.Ok()) return out;
    auto reads = db_->Exec(
        "SELECT at, block, verdict, seq FROM vorlane.config_reads WHERE visit = $1::uuid "
        "ORDER BY row_id",
        key);
    if (!(out.status = reads.status).Ok()) return out;
    for (const TRow& r : reads.value) {
        TConfigReadRecord x;
        x.when = static_cast<std::time_t>(Int(r[0]));
        x.block = Block(r[1]);
        x.verdict = static_cast<TConfigVerdict>(Int(r[2]));
        x.seq = Int(r[3]);
        v.configReads.push_back(x);
    }
    auto writes = db_->Exec(
        "SELECT at, before, after, verdict, seq FROM vorlane.config_writes "
        "WHERE visit = $1::uuid ORDER BY row_id",
        key);
    if (!(out.status = writes.status).Ok()) return out;
    for (const TRow& r : writes.value) {
        TConfigWriteRecord x;
        x.when = static_cast<std::time_t>(Int(r[0]));
        if (r[1]) x.before = Block(r[1]);
        x.after = Block(r[2]);
        x.verdict = static_cast<TConfigVerdict>(Int(r[3]));
        x.seq = Int(r[4]);
        v.configWrites.push_back(x);
    }
    auto commands = db_->Exec(
        "SELECT at, kind, name, answered, reply FROM vorlane.commands WHERE visit = $1::uuid "
        "ORDER BY row_id",
        key);
    if (!(out.status = commands.status).Ok()) return out;
    for (const TRow& r : commands.value) {
        TCommandRecord x;
        x.when = static_cast<std::time_t>(Int(r[0]));
        x.kind = static_cast<TCommandKind>(Int(r[1]));
        x.name = Str(r[2]);
        x.answered = Flag(r[3]);
        x.reply = Bytes(r[4]);
        v.commands.push_back(x);
    }
    auto errors = db_->Exec(
        "SELECT at, kind, text FROM vorlane.errors WHERE visit = $1::uuid ORDER BY row_id", key);
    if (!(out.status = errors.status).Ok()) return out;
    for (const TRow& r : errors.value) {
        TErrorRecord x;
        x.when = static_cast<std::time_t>(Int(r[0]));
        x.kind = static_cast<TErrorKind>(Int(r[1]));
        x.text = Bytes(r[2]);
        v.errors.push_back(x);
    }
    out.status = ReadGasTests(*db_, uuid, v.gasTests);
    return out;
}

TServerResult<std::vector<TDeviceFacts>> TWorkshopReader::DeviceFacts() {
    TServerResult<std::vector<TDeviceFacts>> out;
    // One scan of the visits, summed up here as the bench's store does; later: by start, then
    // by bench and the order the bench made them.
    struct TOrder {
        std::time_t started = 0;
        std::string bench;
        long long id = 0;
        bool operator>(const TOrder& o) const {
            if (started != o.started) return started > o.started;
            if (bench != o.bench) return bench > o.bench;
            return id > o.id;
        }
    };
    struct TSum {
        TDeviceFacts facts;
        std::optional<TOrder> latest, pass, interval;
    };
    std::map<std::pair<std::string, std::optional<std::string>>, TSum> devices;
    out.status = db_->Query(
        "SELECT label, identity, bench, started, verdict, certificate, interval_days, local_id "
        "FROM vorlane.visits",
        {}, [&](const TBinaryRows& r) {
            for (int i = 0; i < r.Rows(); ++i) {
                std::string serial = r.Bytes(i, 0);
                const std::size_t from = serial.find_first_not_of(" \t");
                serial = from == std::string::npos
                             ? std::string()
                             : serial.substr(from, serial.find_last_not_of(" \t") - from + 1);
                std::optional<std::string> identity;
                if (!r.Null(i, 1)) identity = r.Bytes(i, 1);
                const TOrder at{static_cast<std::time_t>(r.Int(i, 3)), r.Bytes(i, 2), r.Int(i, 7)};
                TSum& d = devices[{serial, serial.empty() ? identity : std::nullopt}];
                TDeviceFacts& f = d.facts;
                if (!d.latest || at > *d.latest) {
                    if (!d.latest) f.firstVisit = at.started;
                    f.serial = serial;
                    f.identity = std::move(identity);
                    f.bench = at.bench;
                    f.lastVisit = at.started;
                    d.latest = at;
                }
                f.firstVisit = std::min(f.firstVisit, at.started);
                if (r.Int(i, 4) == static_cast<int>(TVisitVerdict::Pass) &&
                    (!d.pass || at > *d.pass)) {
                    f.lastPass = at.started;
                    f.certificate = r.Bytes(i, 5);
                    d.pass = at;
                }
                const int interval = static_cast<int>(r.Int(i, 6));
                if (interval > 0 && (!d.interval || at > *d.interval)) {
                    f.intervalDays = interval;
                    f.intervalSet = at.started;
                    d.interval = at;
                }
            }
        });
    if (!out.Ok()) return out;
    out.value.reserve(devices.size());
    for (auto& [key, d] : devices) out.value.push_back(std::move(d.facts));
    return out;
}
