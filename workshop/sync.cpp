/*
 * Sends the visits waiting in a bench's records file to the workshop server and notes in the file
 * what became of them. SyncRecords takes batches from the store and sends each in one transaction
 * through SendInOne and SendVisits; a batch refused for good is tried again visit by visit, so
 * that one bad visit does not hold up the others. Rows travel as columns: TColumns gathers them
 * and each column becomes one array parameter that the server unnests. The file is marked after
 * the server's commit, and statements that skip or compare what is already there make a repeated
 * send harmless. SyncSummary and RefusedVisitText put the outcome into words.
 */
#include "workshop/sync.h"

#include <memory>

#include "device/readings.h"
#include "workshop/syncgastests.h"
#include "workshop/syncparams.h"

namespace {

using syncparam::Bool;
using syncparam::Dbl;
using syncparam::Num;

// The length is passed along, so a zero byte inside the block does not end the string.
std::string BlockBytes(const TConfigBlock& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The columns of the records, one array each, for one batch.
struct TColumns {
    // One inner vector for each column, all of the same length: unnest fills a shorter array up
    // with nulls, which would go unnoticed until a NOT NULL column refused them.
    std::vector<std::vector<TParam>> cols;
    // n has to equal the number of parameters in the statement the columns are meant for.
    explicit TColumns(std::size_t n) : cols(n) {}
    // Turns a row into one more entry in every column: the rows {a, 1} and {b, 2} end up as the
    // columns {a, b} and {1, 2}. The row must hold at least as many values as there are columns,
    // in the order of the statement's parameters.
    void Add(std::vector<TParam> row) {
        for (std::size_t i = 0; i < cols.size(); ++i) cols[i].push_back(std::move(row[i]));
    }
    // The first column speaks for all, because Add lengthens them together.
    bool Empty() const { return cols.empty() || cols[0].empty(); }
    // The number of parameters stays the same however many rows there are, so a large batch does
    // not run into PostgreSQL's limit on parameters in a statement.
    std::vector<TParam> Params() const {
        std::vector<TParam> p;
        for (const auto& c : cols) p.push_back(ArrayLiteral(c));
        return p;
    }
};

// The batch's visits in one statement, each column an array; a visit the server has gets the
// technician's fields of a newer rev (a certificate number only when it has none).
const char kVisitInsert[] =
    "INSERT INTO vorlane.visits (uuid, local_id, bench, identity, port, baud, program_version, "
    "started, ended, readings, config_reads, config_writes, commands, errors, command_kinds, "
    "search_identity, search_label, label, technician, gas_kind, gas_concentration, gas_lot, "
    "gas_expiry, tolerance_percent, verdict, notes, interval_days, certificate, rev, counts) "
    "SELECT *, int4send(readings) || int4send(config_reads) || int4send(config_writes) || "
    "int4send(commands) || int4send(errors) || int4send(command_kinds) FROM unnest("
    "$1::uuid[], $2::bigint[], $3::text[], $4::bytea[], $5::text[], $6::integer[], $7::text[], "
    "$8::bigint[], $9::bigint[], $10::integer[], $11::integer[], $12::integer[], "
    "$13::integer[], $14::integer[], $15::integer[], $16::text[], $17::text[], $18::bytea[], "
    "$19::text[], $20::integer[], $21::float8[], $22::text[], $23::text[], $24::float8[], "
    "$25::integer[], $26::text[], $27::integer[], $28::text[], $29::bigint[]) AS v(uuid, "
    "local_id, bench, identity, port, baud, program_version, started, ended, readings, "
    "config_reads, config_writes, commands, errors, command_kinds, search_identity, "
    "search_label, label, technician, gas_kind, gas_concentration, gas_lot, gas_expiry, "
    "tolerance_percent, verdict, notes, interval_days, certificate, rev) "
    "ON CONFLICT (uuid) DO UPDATE SET label = EXCLUDED.label, technician = EXCLUDED.technician, "
    "gas_kind = EXCLUDED.gas_kind, gas_concentration = EXCLUDED.gas_concentration, "
    "gas_lot = EXCLUDED.gas_lot, gas_expiry = EXCLUDED.gas_expiry, "
    "tolerance_percent = EXCLUDED.tolerance_percent, verdict = EXCLUDED.verdict, "
    "notes = EXCLUDED.notes, interval_days = EXCLUDED.interval_days, "
    "search_label = EXCLUDED.search_label, rev = EXCLUDED.rev, "
    "certificate = CASE WHEN vorlane.visits.certificate = '' THEN EXCLUDED.certificate "
    "ELSE vorlane.visits.certificate END "
    "WHERE vorlane.visits.rev < EXCLUDED.rev";

// The values stand in the order of $1 to $29 in kVisitInsert, and most are told apart by position
// alone, so a field added here must be added there and in the count of SendVisits as well. The
// column counts is not among them: the server makes it from the six numbers.
std::vector<TParam> VisitParams(const TPendingVisit& p) {
    const TVisit& v = p.visit;
    unsigned kinds = 0;
    // One bit for each kind of command used, however often: commands of the kinds 0, 2 and 2 give
    // 1 | 4 = 5. A kind has to stay below the number of bits in an unsigned.
    for (const TCommandRecord& c : v.commands) kinds |= 1u << static_cast<unsigned>(c.kind);
    // This text goes into search_identity alone; the identity column itself stays empty for such a
    // visit, so the word is not mistaken for a device's own answer.
    const std::string shownIdentity =
        v.start.identity ? DeviceTextUtf8(*v.start.identity) : std::string("unidentified");
    // TParam() stands for a value that is absent, here an identity not read or a visit not ended;
    // the schema lets both columns be null.
    return {v.uuid,
            Num(v.id),
            ServerText(v.start.bench),
            v.start.identity ? TParam(ByteaText(*v.start.identity)) : TParam(),
            ServerText(v.start.port),
            Num(v.start.baud),
            ServerText(v.start.programVersion),
            Num(static_cast<long long>(v.start.started)),
            v.ended ? TParam(Num(static_cast<long long>(*v.ended))) : TParam(),
            Num(static_cast<long long>(v.readings.size())),
            Num(static_cast<long long>(v.configReads.size())),
            Num(static_cast<long long>(v.configWrites.size())),
            Num(static_cast<long long>(v.commands.size())),
            Num(static_cast<long long>(v.errors.size())),
            Num(kinds),
            LowerAscii(shownIdentity),
            LowerAscii(DeviceTextUtf8(v.notes.label)),
            ByteaText(v.notes.label),
            ServerText(v.notes.technician),
            Num(static_cast<int>(v.notes.gasKind)),
            Dbl(v.notes.gasConcentration),
            ServerText(v.notes.gasLot),
            ServerText(v.notes.gasExpiry),
            Dbl(v.notes.tolerancePercent),
            Num(static_cast<int>(v.notes.verdict)),
            ServerText(v.notes.notes),
            Num(v.notes.intervalDays),
            v.certificate,
            Num(p.rev)};
}

// The records of the batch's visits whose records the server has not got, one INSERT per
// table, each value array bound as one parameter.
TServerStatus SendRecords(TWorkshopDb& db, const std::vector<TPendingVisit>& batch,
                          long long& sent) {
    // The sizes are the parameter counts of the five statements below, in the same order as their
    // tables.
    TColumns readings(8), reads(6), writes(7), commands(7), errors(5);
    // Rows of all visits are mixed in the same columns; the uuid in the first column says whose
    // each one is.
    for (const TPendingVisit& p : batch) {
        // Such a visit is here for its changed fields or marks, which the visit's own statement
        // and SendTestGasMarks carry.
        if (p.recordsSent) continue;
        const TVisit& v = p.visit;
        const TSyncRecordIds& ids = p.ids;
        // Record i belongs to id i, and the shorter list sets the end: a record without an id is
        // left out, because the row id is half of its key on the server. The loops below keep the
        // same rule.
        for (std::size_t i = 0; i < v.readings.size() && i < ids.readings.size(); ++i) {
            const TRecordedReading& r = v.readings[i];
            readings.Add({v.uuid, Num(ids.readings[i]), Num(static_cast<long long>(r.reading.when)),
                          Dbl(r.reading.gas), Bool(r.reading.lpg), Dbl(r.reading.temperature),
                          Dbl(r.reading.battery), Bool(r.testGas)});
        }
        for (std::size_t i = 0; i < v.configReads.size() && i < ids.configReads.size(); ++i) {
            const TConfigReadRecord& r = v.configReads[i];
            reads.Add({v.uuid, Num(ids.configReads[i]), Num(static_cast<long long>(r.when)),
                       ByteaText(BlockBytes(r.block)), Num(static_cast<int>(r.verdict)),
                       Num(r.seq)});
        }
        // The block before the write may be absent and then goes as TParam(); the one after it is
        // required by the schema.
        for (std::size_t i = 0; i < v.configWrites.size() && i < ids.configWrites.size(); ++i) {
            const TConfigWriteRecord& w = v.configWrites[i];
            writes.Add({v.uuid, Num(ids.configWrites[i]), Num(static_cast<long long>(w.when)),
                        w.before ? TParam(ByteaText(BlockBytes(*w.before))) : TParam(),
                        ByteaText(BlockBytes(w.after)), Num(static_cast<int>(w.verdict)),
                        Num(w.seq)});
        }
        for (std::size_t i = 0; i < v.commands.size() && i < ids.commands.size(); ++i) {
            const TCommandRecord& c = v.commands[i];
            commands.Add({v.uuid, Num(ids.commands[i]), Num(static_cast<long long>(c.when)),
                          Num(static_cast<int>(c.kind)), ServerText(c.name), Bool(c.answered),
                          ByteaText(c.reply)});
        }
        for (std::size_t i = 0; i < v.errors.size() && i < ids.errors.size(); ++i) {
            const TErrorRecord& e = v.errors[i];
            errors.Add({v.uuid, Num(ids.errors[i]), Num(static_cast<long long>(e.when)),
                        Num(static_cast<int>(e.kind)), ByteaText(e.text)});
        }
    }
    // Refers to the columns above without copying them, so it must not outlive this call.
    struct Table {
        const TColumns& cols;
        const char* sql;
    };
    // These tables refer to visits and not to each other, so their order is free, but the visits'
    // rows must be in first. ON CONFLICT DO NOTHING lets records that arrived in an earlier send
    // pass without an error.
    const Table tables[] = {
        {readings,
         "INSERT INTO vorlane.readings (visit, row_id, at, gas, lpg, temperature, battery, "
         "test_gas) SELECT * FROM unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::float8[], "
         "$5::boolean[], $6::float8[], $7::float8[], $8::boolean[]) ON CONFLICT DO NOTHING"},
        {reads,
         "INSERT INTO vorlane.config_reads (visit, row_id, at, block, verdict, seq) SELECT * FROM "
         "unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::bytea[], $5::integer[], "
         "$6::bigint[]) ON CONFLICT DO NOTHING"},
        {writes,
         "INSERT INTO vorlane.config_writes (visit, row_id, at, before, after, verdict, seq) "
         "SELECT * FROM unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::bytea[], $5::bytea[], "
         "$6::integer[], $7::bigint[]) ON CONFLICT DO NOTHING"},
        {commands,
         "INSERT INTO vorlane.commands (visit, row_id, at, kind, name, answered, reply) SELECT * "
         "FROM unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::integer[], $5::text[], "
         "$6::boolean[], $7::bytea[]) ON CONFLICT DO NOTHING"},
        {errors,
         "INSERT INTO vorlane.errors (visit, row_id, at, kind, text) SELECT * FROM "
         "unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::integer[], $5::bytea[]) "
         "ON CONFLICT DO NOTHING"},
    };
    for (const Table& t : tables) {
        // A batch without records of this sort saves the round trip.
        if (t.cols.Empty()) continue;
        const TServerStatus s = db.Run(t.sql, t.cols.Params());
        // The first failure ends the work, since PostgreSQL refuses further statements in a failed
        // transaction until it is rolled back.
        if (!s.Ok()) return s;
        // Counts the rows offered, including those the server already had and skipped.
        sent += static_cast<long long>(t.cols.cols[0].size());
    }
    return {};
}

// The visits whose records are on the server: their readings' test-gas marks as the bench
// has them, only where the server's row of the visit is of the rev sent (a newer send's
// marks are never overwritten by an older one).
TServerStatus SendTestGasMarks(TWorkshopDb& db, const std::vector<TPendingVisit>& visits) {
    // Four parallel arrays with one entry for each reading, the visit's uuid and rev repeated each
    // time.
    std::vector<TParam> uuids, ids, marks, revs;
    for (const TPendingVisit& p : visits) {
        // The opposite choice to SendRecords: a reading that is yet to be inserted takes its mark
        // along in its own row.
        if (!p.recordsSent) continue;
        for (std::size_t i = 0; i < p.visit.readings.size() && i < p.ids.readings.size(); ++i) {
            uuids.push_back(p.visit.uuid);
            ids.push_back(Num(p.ids.readings[i]));
            marks.push_back(std::string(Bool(p.visit.readings[i].testGas)));
            // The statement compares this with the rev on the server after kVisitInsert has run.
            // If the bench sends rev 4 and the server holds 6, the visit's row stays at 6 and the
            // marks do not apply; if the bench sends 7, the row becomes 7 first and they do.
            revs.push_back(Num(p.rev));
        }
    }
    // No reading to mark, so there is nothing to ask the server.
    if (ids.empty()) return {};
    return db.Run(
        "UPDATE vorlane.readings r SET test_gas = u.mark FROM unnest($1::uuid[], $2::bigint[], "
        "$3::boolean[], $4::bigint[]) AS u(visit, id, mark, rev), vorlane.visits v "
        "WHERE r.visit = u.visit AND r.row_id = u.id AND v.uuid = u.visit AND v.rev = u.rev "
        "AND r.test_gas IS DISTINCT FROM u.mark",
        {ArrayLiteral(uuids), ArrayLiteral(ids), ArrayLiteral(marks), ArrayLiteral(revs)});
}

// The visits' statements, in the transaction under way: their rows, their marks, their
// records; certificates: the number the server holds for each, where it is not the
// bench's own.
TServerStatus SendVisits(TWorkshopDb& db, const std::vector<TPendingVisit>& visits,
                         long long& records, std::vector<std::string>& certificates) {
    // One entry for each visit, at the same index; an empty one means that there is no other
    // number to take over.
    certificates.assign(visits.size(), {});
    // As many columns as VisitParams gives values.
    TColumns rows(29);
    for (const TPendingVisit& p : visits) rows.Add(VisitParams(p));
    // A uuid may stand in the batch once: PostgreSQL fails an ON CONFLICT DO UPDATE that would
    // touch the same row twice.
    TServerStatus s = db.Run(kVisitInsert, rows.Params());
    // The visits' rows come first because the marks are checked against their rev and the records
    // refer to them. Each step runs only if the one before it succeeded.
    if (s.Ok()) s = SendTestGasMarks(db, visits);
    if (s.Ok()) s = SendRecords(db, visits, records);
    if (s.Ok()) s = SendGasTests(db, visits, records);
    if (!s.Ok()) return s;
    // The numbers the server holds (the first one sent is kept, whoever sent it).
    std::vector<TParam> uuids;
    // Asks about every visit, also those whose row was left alone for its newer rev, since their
    // number may differ too.
    for (const TPendingVisit& p : visits) uuids.push_back(p.visit.uuid);
    auto held = db.Exec(
        "SELECT uuid::text, certificate FROM vorlane.visits WHERE uuid = ANY($1::uuid[])",
        {ArrayLiteral(uuids)});
    // Rows come back in no set order, so each is matched by uuid. The server writes a uuid in
    // lower case with hyphens, and the bench's must be spelled the same to match. If the server
    // holds W-000012 where the bench has W-000015, the entry becomes W-000012; equal numbers leave
    // it empty.
    for (const TRow& row : held.value)
        for (std::size_t i = 0; i < visits.size(); ++i)
            if (row[0] && *row[0] == visits[i].visit.uuid && row[1] &&
                *row[1] != visits[i].visit.certificate)
                certificates[i] = *row[1];
    // A failure to read the numbers fails the send as well, so that the caller rolls back rather
    // than mark visits with numbers it does not know.
    return held.status;
}

// The visits in one transaction: committed whole or not at all.
TServerStatus SendInOne(TWorkshopDb& db, const std::vector<TPendingVisit>& visits,
                        long long& records, std::vector<std::string>& certificates) {
    // The caller starts records at 0 and may use certificates only when the status returned is Ok.
    TServerStatus s = db.Run("BEGIN");
    if (s.Ok()) s = SendVisits(db, visits, records, certificates);
    // If the connection goes during COMMIT, the bench cannot tell whether the server kept the
    // visits. It counts as failed, and sending them again adds no second rows.
    if (s.Ok()) s = db.Run("COMMIT");
    if (!s.Ok()) {
        // The result is not looked at: s keeps the failure that led here, which says more than a
        // rollback on a dead connection.
        db.Run("ROLLBACK");
        // SendRecords has counted rows as it went, and the rollback has undone them.
        records = 0;
    }
    return s;
}

}  // namespace

// The sign is taken off first so that it does not count as a digit: -1234 gives "-1,234".
std::string GroupedNumber(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. In 1234567 that
        // is before index 1, with 6 left, and index 4, with 3 left, giving 1,234,567. The test for
        // i > 0 keeps 123 from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return n < 0 ? "-" + out : out;
}

// Builds the line from up to three parts: what was sent, what went wrong, and what the server has
// refused. "up to date" stands in when nothing was sent and nothing failed.
std::string SyncSummary(const TSyncResult& r) {
    std::string text;
    if (r.visitsSent > 0)
        text = GroupedNumber(r.visitsSent) + (r.visitsSent == 1 ? " visit" : " visits") +
               " sent to the workshop server (" + GroupedNumber(r.recordsSent) +
               (r.recordsSent == 1 ? " record)" : " records)");
    // The server's failure is named before one of the bench's own file. What was sent before it is
    // still told, as in "3 visits sent to the workshop server (1,204 records); then" and the
    // reason.
    if (!r.status.Ok() || !r.localFailure.empty()) {
        const std::string why = r.status.Ok() ? r.localFailure : r.status.message;
        return text.empty() ? why : text + "; then " + why;
    }
    if (text.empty()) text = "up to date";
    // These are all visits set aside in the file, not just those refused in this run, so "up to
    // date" can be followed by a count.
    const std::size_t aside = r.setAside.size();
    if (aside > 0)
        text += "; " + GroupedNumber(static_cast<long long>(aside)) +
                (aside == 1 ? " visit" : " visits") + " refused by the workshop server";
    return text;
}

std::string RefusedVisitText(const TRefusedVisit& v) {
    std::string which = IdentityText(v.identity);
    const std::string label = DeviceTextUtf8(v.label);
    // Without a label the brackets are left out too.
    if (!label.empty()) which += " [" + label + "]";
    std::string when = LocalTimeText(v.started);
    if (when.size() > 16) when.resize(16);  // to the minute
    return "refused by the workshop server: the visit of " + which + " of " + when + ": " +
           v.reason;
}

// Failures are kept apart: result.status is the server's, result.localFailure the bench's file's.
// Both can be set in one run, and visits committed before either stay counted.
TSyncResult SyncRecords(const std::string& conninfo, const std::string& recordsFile,
                        const TSyncOptions& options) {
    TSyncResult result;
    TStoreStatus opened;
    // Without the file nothing is known of what waits, so the server is not contacted at all.
    std::unique_ptr<TRecordStore> store = TRecordStore::Open(recordsFile, opened);
    if (!store) {
        result.localFailure = opened.message;
        return result;
    }
    // Without a stop flag the run goes on to its end.
    auto stopped = [&] { return options.stop && options.stop->load(); };
    // Keeps the first failure, which later ones may merely follow from.
    auto localFailure = [&](const TStoreStatus& st) {
        if (!st.Ok() && result.localFailure.empty()) result.localFailure = st.message;
    };
    // Fills in what waits and what is set aside from the file as it stands now. A count that
    // cannot be read leaves the earlier value in place.
    auto finish = [&] {
        if (auto waiting = store->CountPendingSync(); waiting.Ok())
            result.visitsWaiting = waiting.value;
        if (auto aside = store->SyncRefused(); aside.Ok()) result.setAside = std::move(aside.value);
        return result;
    };
    // What waits is the bench's to say even when the server cannot be reached.
    if (options.retryRefused) localFailure(store->RetrySyncRefused());
    // The value returned is not needed here: the call fills result, so that the early returns
    // below carry the counts. The call at the end replaces them with those after the sending.
    finish();

    std::unique_ptr<TWorkshopDb> db =
        TWorkshopDb::Connect(conninfo, result.status, options.stop, options.limits);
    // Connect has put the reason into result.status.
    if (!db) return result;
    // Comes before any write, so that a server whose schema does not pass gets no records.
    result.status = db->CheckSchema();
    if (!result.status.Ok()) return result;
    // The role the server knows this bench by: its own certificate numbers carry it.
    if (auto role = db->Exec("SELECT session_user"); role.Ok() && !role.value.empty() &&
                                                      role.value[0][0]) {
        // The server checks a number of the bench's own series against session_user, so the file
        // must know exactly that name. A failure to store it keeps the loop below from starting.
        const TStoreStatus kept = store->SetBenchRole(*role.value[0][0]);
        if (!kept.Ok() && result.localFailure.empty()) result.localFailure = kept.message;
    }

    // Ends on a stop, on a failure of the file or of the server, or when nothing is left to send.
    while (!stopped() && result.localFailure.empty()) {
        // The options limit a batch by visits and by records, which bounds the length of one
        // transaction.
        auto pending = store->PendingSync(options.batchVisits, options.batchRecords);
        if (!pending.Ok()) {
            result.localFailure = pending.status.message;
            break;
        }
        if (pending.value.empty()) break;
        const std::vector<TPendingVisit>& batch = pending.value;

        // The whole batch in one transaction.
        std::vector<TSyncedMark> marks;
        // Both lists start empty for each batch and are written to the file at its end, so a later
        // failure does not lose the marks of earlier batches.
        std::vector<TSyncRefusal> refused;
        long long records = 0;
        std::vector<std::string> certificates;
        TServerStatus s = SendInOne(*db, batch, records, certificates);
        if (s.Ok()) {
            // The rev is the one that was sent, not one the file may have reached in the meantime.
            for (std::size_t i = 0; i < batch.size(); ++i)
                marks.push_back({batch[i].visit.id, batch[i].rev, certificates[i]});
            result.recordsSent += records;
        } else if (!Temporary(s.error)) {
            // Refused: each visit on its own, to find the one the server will not take.
            s = {};
            // In a batch of three whose second visit is refused, the first and third are committed
            // on their own and marked, and the second goes to refused. A stop here leaves the
            // visits not yet tried waiting.
            for (std::size_t i = 0; i < batch.size() && !stopped(); ++i) {
                const std::vector<TPendingVisit> one{batch[i]};
                long long n = 0;
                const TServerStatus v = SendInOne(*db, one, n, certificates);
                if (v.Ok()) {
                    // Index 0 and not i: SendVisits has resized the list for the single visit.
                    marks.push_back({batch[i].visit.id, batch[i].rev, certificates[0]});
                    result.recordsSent += n;
                } else if (Temporary(v.error)) {
                    // The server has become unreachable or busy, which says nothing against this
                    // visit, so it is not set aside. Visits already committed are still marked
                    // below before s ends the loop.
                    s = v;
                    break;
                } else {
                    // The server's own words are preferred as the reason, with the general message
                    // where it gave none.
                    refused.push_back(
                        {batch[i].visit.id, batch[i].rev, v.said.empty() ? v.message : v.said});
                }
            }
        }
        // Committed: the bench's file says so, in one short transaction. A failure here only
        // sends the visits again next time, which adds nothing twice.
        if (!marks.empty()) localFailure(store->MarkSyncedBatch(marks));
        // The loop relies on both marks: a visit neither sent nor set aside in the file would be
        // fetched again by the next round. A failure to write either sets localFailure, which ends
        // the loop.
        localFailure(store->MarkSyncRefused(refused));
        result.visitsSent += static_cast<int>(marks.size());
        result.visitsRefused += static_cast<int>(refused.size());
        // Checked after the marks are written, so that what the server has committed is noted even
        // when the run breaks off.
        if (!s.Ok()) {
            result.status = s;
            break;
        }
    }

    // The bench's reserve of certificate numbers, topped up.
    if (result.status.Ok() && !stopped()) {
        // Asks for just the shortfall: with a reserve of 20 and 13 left it requests 7. The server
        // takes 1 to 1000 at a time; the comparison ensures at least 1, and reserveNumbers must
        // stay within 1000 for an empty reserve to be filled.
        auto left = store->CertificateNumbersLeft();
        if (left.Ok() && left.value < options.reserveNumbers) {
            auto numbers = db->Exec("SELECT vorlane.reserve_certificates($1::integer)",
                                    {Num(options.reserveNumbers - left.value)});
            // Visits already sent stay counted, and the summary tells both.
            if (!numbers.Ok()) {
                result.status = numbers.status;
            } else {
                std::vector<std::string> got;
                for (const TRow& row : numbers.value)
                    if (row[0]) got.push_back(*row[0]);
                // The server has by now booked these numbers to this role. If the file cannot
                // store them, they are not given back, and the series keeps a gap.
                const TStoreStatus a = store->AddCertificateNumbers(got);
                if (a.Ok())
                    result.numbersAdded = static_cast<int>(got.size());
                else
                    localFailure(a);
            }
        }
    }
    // Counts again, so that the result shows what still waits after this run.
    return finish();
}
