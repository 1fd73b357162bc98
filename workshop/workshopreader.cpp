/*
 * Turns the visits in the server's vorlane schema into the program's own records: lists, pages,
 * one whole visit, and facts summed up per device. Open hands out a reader only once the schema
 * check has passed, and every later call runs its statements on that one connection. Rows are
 * copied out inside each query's callback, while the result lives, and by column number, so a
 * SELECT's columns and the numbers read under it must change together. Failures come back in the
 * status, which a caller has to test before using the value.
 */
#include "workshop/workshopreader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "workshop/readgastests.h"

namespace {

// 8-4-4-4-12 hexadecimal digits.
bool LooksLikeUuid(const std::string& s) {
    // Testing the length first leaves 32 digits to check around the four hyphens; either case of
    // letter passes.
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The cast below matters for bytes above 127: where char is signed they would reach
        // isxdigit as negative numbers, which is undefined.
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
                                                       TServerStatus& status,
                                                       const TServerLimits& limits) {
    // No separate stop flag is given here; limits has a stop field of its own.
    std::unique_ptr<TWorkshopDb> db = TWorkshopDb::Connect(conninfo, status, nullptr, limits);
    if (!db) return nullptr;
    // The schema check's answer replaces the connection's in status. When it is not Ok, db is
    // destroyed on return, so a reader never exists over a schema it cannot read.
    status = db->CheckSchema();
    if (!status.Ok()) return nullptr;
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<TWorkshopReader>(new TWorkshopReader(std::move(db)));
}

TServerResult<std::vector<TVisitSummary>> TWorkshopReader::ListVisits(const TVisitFilter& filter) {
    // A limit of zero or less becomes 0, for which List binds NULL: LIMIT NULL returns every row.
    // No key is asked for, as nothing is read on from here.
    return List(filter, std::nullopt, filter.limit > 0 ? filter.limit : 0, nullptr);
}

TServerResult<TVisitPage> TWorkshopReader::ListVisitsPage(const TVisitFilter& filter,
                                                          const std::optional<TVisitKey>& after,
                                                          int pageSize) {
    TServerResult<TVisitPage> out;
    // At least one visit a page, so that a caller following next moves on with each page.
    const int size = std::max(1, pageSize);
    // One more than the page: whether anything follows it, in the same statement.
    std::optional<TVisitKey> last;
    // With a size of 50 this asks for 51 rows. If 51 come, the last is cut off below and next is
    // the key of the 50th; the following page begins with the row that was cut off.
    auto listed = List(filter, after, size + 1, &last);
    out.status = listed.status;
    if (!out.Ok()) return out;
    out.value.visits = std::move(listed.value);
    // The extra row alone decides whether there is a next page. List fills last whenever two rows
    // or more came back: with a size of 50 and 30 rows it holds the 29th row's key, which must not
    // be handed on.
    if (out.value.visits.size() > static_cast<std::size_t>(size)) {
        out.value.visits.resize(static_cast<std::size_t>(size));
        out.value.next = last;
    }
    return out;
}

// The one statement behind both lists. A condition that is not wanted is bound as an empty string
// or NULL, which the WHERE clause lets through, so the SQL text is the same for every mix of
// filter, key and limit.
TServerResult<std::vector<TVisitSummary>> TWorkshopReader::List(
    const TVisitFilter& filter, const std::optional<TVisitKey>& after, long long limit,
    std::optional<TVisitKey>* last) {
    TServerResult<std::vector<TVisitSummary>> out;
    // The search as the local history's: the identity as shown and the label, ASCII letters
    // of either case alike; strpos, so '%', '_' and quotes are plain characters. The order
    // is the index visits_started's (started DESC, bench, local_id DESC), so that a page
    // after a key reads on along it; the key's bench is the column the order uses.
    const std::string needle = LowerAscii(DeviceTextUtf8(filter.deviceText));
    auto text = [](long long v) { return TParam(std::to_string(v)); };
    // A row follows the key when it started earlier, or at the same time on a greater bench, or on
    // the same bench with a smaller local_id. After (1000, "b2", 7) come (1000, "b2", 6), (1000,
    // "b3", 9) and (999, "b1", 50), but not (1000, "b1", 3). These comparisons must mirror the
    // ORDER BY, or pages would skip or repeat visits.
    out.status = db_->Query(
        "SELECT uuid, local_id, identity, label, port, bench, started, ended, counts, verdict, "
        "certificate, bench "
        "FROM vorlane.visits WHERE ($1 = '' OR strpos(search_identity, $1) > 0 OR "
        "strpos(search_label, $1) > 0) AND ($2::bigint IS NULL OR started >= $2::bigint) "
        "AND ($4::bigint IS NULL OR (started <= $4::bigint AND (started < $4::bigint OR "
        "bench > $5::text OR (bench = $5::text AND local_id < $6::bigint)))) "
        "ORDER BY started DESC, bench, local_id DESC LIMIT $3::bigint",
        {needle, filter.since ? text(static_cast<long long>(*filter.since)) : TParam(),
         limit > 0 ? text(limit) : TParam(),
         after ? text(static_cast<long long>(after->started)) : TParam(),
         after ? TParam(after->bench) : TParam(), after ? text(after->localId) : TParam()},
        [&](const TBinaryRows& r) {
            const int n = r.Rows();
            // Each summary starts out default-made; a NULL identity or end leaves its field that
            // way.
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
                // counts packs its numbers as four bytes each, highest byte first: 00 00 01 02 is
                // 258, and FF FF FF FF is -1 through the signed cast. A value too short for the
                // k-th number gives 0, so 20 bytes yield five counts and count(5) is 0.
                auto count = [&counts](std::size_t k) -> long long {
                    if (counts.size() < 4 * (k + 1)) return 0;
                    std::uint32_t c = 0;
                    // Without the unsigned cast a byte of 0x80 or more could be sign-extended and
                    // overwrite the higher bits already gathered.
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
                // The stored number is taken as the enum's value, here and in the other casts to
                // enums, so renumbering an enum would change what existing rows mean.
                v.verdict = static_cast<TVisitVerdict>(r.Int(i, 9));
                v.certificate = r.Bytes(i, 10);
            }
            // The page ends after its last but one row (the last says only that more follow).
            if (last && n >= 2)
                *last = TVisitKey{static_cast<std::time_t>(r.Int(n - 2, 6)), r.Bytes(n - 2, 11),
                                  r.Int(n - 2, 1)};
        });
    if (!out.Ok()) out.value.clear();
    return out;
}

namespace {

// A visit's records of one kind, in the order the bench made them: each row of `sql` (the
// visit's UUID its one parameter) mapped by `row` into `into`.
template <class T, class Map>
TServerStatus LoadRecords(TWorkshopDb& db, const char* sql, const std::string& uuid,
                          std::vector<T>& into, Map row) {
    // The resize makes a default record for each row before the mapper fills it, so a mapper may
    // pass over a NULL column. Elements already in the vector would be kept, not reset; LoadVisit
    // hands in those of a fresh TVisit.
    return db.Query(sql, {uuid}, [&](const TBinaryRows& r) {
        const int n = r.Rows();
        into.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) row(r, i, into[static_cast<std::size_t>(i)]);
    });
}

// Starts from all zeros and copies no more than both sides hold: a value shorter than the block is
// padded with zeros, a longer one cut, neither reported.
TConfigBlock BlockAt(const TBinaryRows& r, int i, int c) {
    TConfigBlock b{};
    const std::string bytes = r.Bytes(i, c);
    for (std::size_t k = 0; k < b.size() && k < bytes.size(); ++k)
        b[k] = static_cast<std::uint8_t>(bytes[k]);
    return b;
}

// Does not look for NULL; LoadVisit tests the visit's end before calling it.
std::time_t TimeAt(const TBinaryRows& r, int i, int c) {
    return static_cast<std::time_t>(r.Int(i, c));
}

}  // namespace

// Reads the visit's own row first, then each kind of record with a statement of its own, and
// returns at the first failure. The value may then hold the part already read, so only an Ok
// status means a whole visit.
TServerResult<TVisit> TWorkshopReader::LoadVisit(const std::string& uuid) {
    TServerResult<TVisit> out;
    TVisit& v = out.value;
    // Stops text that the ::uuid cast would refuse before it reaches the server, and gives a
    // message that names it.
    if (!LooksLikeUuid(uuid)) {
        out.status = {TServerError::Failed, "\"" + uuid + "\" is not a visit's UUID"};
        return out;
    }
    // A query that matches no row still succeeds, so its status cannot tell that the visit is
    // missing.
    bool found = false;
    out.status = db_->Query(
        "SELECT local_id, bench, identity, port, baud, program_version, started, ended, label, "
        "technician, gas_kind, gas_concentration, gas_lot, gas_expiry, tolerance_percent, "
        "verdict, notes, interval_days, certificate FROM vorlane.visits "
        "WHERE uuid = $1::uuid",
        {uuid}, [&](const TBinaryRows& h) {
            if (h.Rows() == 0) return;
            found = true;
            // Kept as the caller spelled it: capital letters stay, though the lists give UUIDs in
            // lower case.
            v.uuid = uuid;
            v.id = h.Int(0, 0);
            v.start.bench = h.Bytes(0, 1);
            if (!h.Null(0, 2)) v.start.identity = h.Bytes(0, 2);
            v.start.port = h.Bytes(0, 3);
            v.start.baud = static_cast<int>(h.Int(0, 4));
            v.start.programVersion = h.Bytes(0, 5);
            v.start.started = TimeAt(h, 0, 6);
            if (!h.Null(0, 7)) v.ended = TimeAt(h, 0, 7);
            v.notes.label = h.Bytes(0, 8);
            // The one label column fills both places that hold it, the start and the notes.
            v.start.label = v.notes.label;
            v.notes.technician = h.Bytes(0, 9);
            v.notes.gasKind = static_cast<TTestGasKind>(h.Int(0, 10));
            v.notes.gasConcentration = h.Real(0, 11);
            v.notes.gasLot = h.Bytes(0, 12);
            v.notes.gasExpiry = h.Bytes(0, 13);
            v.notes.tolerancePercent = h.Real(0, 14);
            v.notes.verdict = static_cast<TVisitVerdict>(h.Int(0, 15));
            v.notes.notes = h.Bytes(0, 16);
            v.notes.intervalDays = static_cast<int>(h.Int(0, 17));
            v.certificate = h.Bytes(0, 18);
        });
    // Tested before found, which is false after a failed query too: a lost connection would
    // otherwise be reported as a missing visit.
    if (!out.Ok()) return out;
    if (!found) {
        out.status = {TServerError::Failed, "no visit " + uuid + " on the workshop server"};
        return out;
    }
    TWorkshopDb& db = *db_;
    // The assignment inside the condition keeps the status for the caller while testing it; the
    // next three loads do the same.
    if (!(out.status = LoadRecords(
              db,
              "SELECT at, gas, lpg, temperature, battery, test_gas FROM vorlane.readings "
              "WHERE visit = $1::uuid ORDER BY row_id",
              uuid, v.readings,
              [](const TBinaryRows& r, int i, TRecordedReading& x) {
                  x.reading.when = TimeAt(r, i, 0);
                  x.reading.gas = r.Real(i, 1);
                  x.reading.lpg = r.Flag(i, 2);
                  x.reading.temperature = r.Real(i, 3);
                  x.reading.battery = r.Real(i, 4);
                  x.testGas = r.Flag(i, 5);
              }))
             .Ok())
        return out;
    if (!(out.status = LoadRecords(
              db,
              "SELECT at, block, verdict, seq FROM vorlane.config_reads WHERE visit = $1::uuid "
              "ORDER BY row_id",
              uuid, v.configReads,
              [](const TBinaryRows& r, int i, TConfigReadRecord& x) {
                  x.when = TimeAt(r, i, 0);
                  x.block = BlockAt(r, i, 1);
                  x.verdict = static_cast<TConfigVerdict>(r.Int(i, 2));
                  x.seq = r.Int(i, 3);
              }))
             .Ok())
        return out;
    if (!(out.status =
              LoadRecords(db,
                          "SELECT at, before, after, verdict, seq FROM vorlane.config_writes "
                          "WHERE visit = $1::uuid ORDER BY row_id",
                          uuid, v.configWrites,
                          [](const TBinaryRows& r, int i, TConfigWriteRecord& x) {
                              x.when = TimeAt(r, i, 0);
                              // Only the block before the write is tested for NULL, and is then
                              // left unset; the one after is read as it stands.
                              if (!r.Null(i, 1)) x.before = BlockAt(r, i, 1);
                              x.after = BlockAt(r, i, 2);
                              x.verdict = static_cast<TConfigVerdict>(r.Int(i, 3));
                              x.seq = r.Int(i, 4);
                          }))
             .Ok())
        return out;
    if (!(out.status = LoadRecords(db,
                                   "SELECT at, kind, name, answered, reply FROM vorlane.commands "
                                   "WHERE visit = $1::uuid ORDER BY row_id",
                                   uuid, v.commands,
                                   [](const TBinaryRows& r, int i, TCommandRecord& x) {
                                       x.when = TimeAt(r, i, 0);
                                       x.kind = static_cast<TCommandKind>(r.Int(i, 1));
                                       x.name = r.Bytes(i, 2);
                                       x.answered = r.Flag(i, 3);
                                       x.reply = r.Bytes(i, 4);
                                   }))
             .Ok())
        return out;
    out.status = LoadRecords(
        db, "SELECT at, kind, text FROM vorlane.errors WHERE visit = $1::uuid ORDER BY row_id",
        uuid, v.errors, [](const TBinaryRows& r, int i, TErrorRecord& x) {
            x.when = TimeAt(r, i, 0);
            x.kind = static_cast<TErrorKind>(r.Int(i, 1));
            x.text = r.Bytes(i, 2);
        });
    if (!out.Ok()) return out;
    // Comes last, and its status becomes that of the whole visit.
    out.status = ReadGasTests(*db_, uuid, v.gasTests);
    return out;
}

// The rows come in no set order, so each fact remembers the visit it was taken from and gives way
// only to a later one. Take one serial's visits at 100 (failed, interval 0), 200 (passed, interval
// 180) and 300 (failed, interval 0): the last visit is 300, the last pass 200 with that visit's
// certificate, and the interval 180, set at 200.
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
    // Three separate marks, since the latest visit, pass and interval may each come from a
    // different row.
    struct TSum {
        TDeviceFacts facts;
        std::optional<TOrder> latest, pass, interval;
    };
    // Keyed by serial alone when there is one, so one serial under two identities is one device;
    // otherwise by identity. Visits with neither share a single entry. The map's order is also the
    // order of the result.
    std::map<std::pair<std::string, std::optional<std::string>>, TSum> devices;
    out.status = db_->Query(
        "SELECT label, identity, bench, started, verdict, certificate, interval_days, local_id "
        "FROM vorlane.visits",
        {}, [&](const TBinaryRows& r) {
            for (int i = 0; i < r.Rows(); ++i) {
                std::string serial = r.Bytes(i, 0);
                // " A17" with a tab after it gives from 1 and a last character at 3, so three
                // characters: "A17". A label of nothing but blanks counts as no serial.
                const std::size_t from = serial.find_first_not_of(" \t");
                serial = from == std::string::npos
                             ? std::string()
                             : serial.substr(from, serial.find_last_not_of(" \t") - from + 1);
                std::optional<std::string> identity;
                if (!r.Null(i, 1)) identity = r.Bytes(i, 1);
                const TOrder at{static_cast<std::time_t>(r.Int(i, 3)), r.Bytes(i, 2), r.Int(i, 7)};
                // The key takes its own copy of identity, so this has to come before the move
                // further down.
                TSum& d = devices[{serial, serial.empty() ? identity : std::nullopt}];
                TDeviceFacts& f = d.facts;
                if (!d.latest || at > *d.latest) {
                    // The device's first row seeds firstVisit; otherwise the min below would
                    // compare with the field's default value.
                    if (!d.latest) f.firstVisit = at.started;
                    f.serial = serial;
                    f.identity = std::move(identity);
                    f.bench = at.bench;
                    f.lastVisit = at.started;
                    d.latest = at;
                }
                f.firstVisit = std::min(f.firstVisit, at.started);
                // The date and the certificate change together, so the certificate is that of the
                // last pass even when it is empty.
                if (r.Int(i, 4) == static_cast<int>(TVisitVerdict::Pass) &&
                    (!d.pass || at > *d.pass)) {
                    f.lastPass = at.started;
                    f.certificate = r.Bytes(i, 5);
                    d.pass = at;
                }
                // An interval of zero or less leaves an earlier visit's in place.
                const int interval = static_cast<int>(r.Int(i, 6));
                if (interval > 0 && (!d.interval || at > *d.interval)) {
                    f.intervalDays = interval;
                    f.intervalSet = at.started;
                    d.interval = at;
                }
            }
        });
    // Nothing has been put in the value yet, so a failure returns an empty list.
    if (!out.Ok()) return out;
    out.value.reserve(devices.size());
    for (auto& [key, d] : devices) out.value.push_back(std::move(d.facts));
    return out;
}
