/*
 * Holds the SQL that builds the workshop's schema on a PostgreSQL server: three steps, handed out
 * in order by WorkshopSchemaSteps, and the rights in kWorkshopGrants, to be run after them. The
 * steps switch row level security on but create no policies, and a table in that state shows an
 * ordinary role no rows, so a bench can work only once the grants have run. The grants name tables
 * and functions of all three steps, so they need the schema at version 3 and the roles
 * vorlane_bench and vorlane_owner in place. Triggers made by the steps check and audit what a
 * bench writes, whichever statement it uses.
 */
#include "workshop/schema.h"

namespace {

// Version 1: visits keyed by the bench's UUID for them, records by (visit, the record's row
// id in the bench's file); device text as bytea; the audit of the technician's fields.
const char kVersion1[] = R"SQL(
CREATE TABLE vorlane.schema_version (version integer NOT NULL);
INSERT INTO vorlane.schema_version VALUES (0);

CREATE TABLE vorlane.visits (
    uuid uuid PRIMARY KEY,
    local_id bigint NOT NULL,
    bench text NOT NULL,
    bench_role name NOT NULL DEFAULT current_user,
    identity bytea,
    port text NOT NULL DEFAULT '',
    baud integer NOT NULL DEFAULT 0,
    program_version text NOT NULL DEFAULT '',
    started bigint NOT NULL,
    ended bigint,
    readings integer NOT NULL DEFAULT 0,
    config_reads integer NOT NULL DEFAULT 0,
    config_writes integer NOT NULL DEFAULT 0,
    commands integer NOT NULL DEFAULT 0,
    errors integer NOT NULL DEFAULT 0,
    command_kinds integer NOT NULL DEFAULT 0,
    -- The six above in one value (each a big-endian int4, in that order): the history of
    -- every bench lists 100,000 visits reading one field for them instead of six.
    counts bytea NOT NULL DEFAULT '',
    search_identity text NOT NULL DEFAULT '',
    search_label text NOT NULL DEFAULT '',
    label bytea NOT NULL DEFAULT '',
    technician text NOT NULL DEFAULT '',
    gas_kind integer NOT NULL DEFAULT 0,
    gas_concentration double precision NOT NULL DEFAULT 0,
    gas_lot text NOT NULL DEFAULT '',
    gas_expiry text NOT NULL DEFAULT '',
    tolerance_percent double precision NOT NULL DEFAULT 10,
    verdict integer NOT NULL DEFAULT 0,
    notes text NOT NULL DEFAULT '',
    interval_days integer NOT NULL DEFAULT 0,
    certificate text NOT NULL DEFAULT '',
    rev bigint NOT NULL DEFAULT 1,
    received timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX visits_started ON vorlane.visits (started DESC, bench, local_id DESC);
CREATE INDEX visits_label ON vorlane.visits (label, started DESC);

CREATE TABLE vorlane.readings (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    at bigint NOT NULL,
    gas double precision NOT NULL,
    lpg boolean NOT NULL,
    temperature double precision NOT NULL,
    battery double precision NOT NULL,
    test_gas boolean NOT NULL DEFAULT false,
    PRIMARY KEY (visit, row_id)
);
CREATE TABLE vorlane.config_reads (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    at bigint NOT NULL,
    block bytea NOT NULL,
    verdict integer NOT NULL,
    seq bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (visit, row_id)
);
CREATE TABLE vorlane.config_writes (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    at bigint NOT NULL,
    before bytea,
    after bytea NOT NULL,
    verdict integer NOT NULL,
    seq bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (visit, row_id)
);
CREATE TABLE vorlane.commands (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    at bigint NOT NULL,
    kind integer NOT NULL,
    name text NOT NULL DEFAULT '',
    answered boolean NOT NULL,
    reply bytea NOT NULL DEFAULT '',
    PRIMARY KEY (visit, row_id)
);
CREATE TABLE vorlane.errors (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    at bigint NOT NULL,
    kind integer NOT NULL,
    text bytea NOT NULL DEFAULT '',
    PRIMARY KEY (visit, row_id)
);

-- Every change of a technician's field: which, from what to what, who and when.
CREATE TABLE vorlane.audit (
    id bigserial PRIMARY KEY,
    visit uuid NOT NULL,
    field text NOT NULL,
    old_value text,
    new_value text,
    who name NOT NULL,
    at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX audit_visit ON vorlane.audit (visit, id);

-- Certificate numbers "W-000001", reserved by the benches ahead of need.
CREATE SEQUENCE vorlane.certificate_numbers;

-- Runs as the schema's owner, so a bench writes the audit only through it; who is the role
-- that logged in.
CREATE FUNCTION vorlane.keep_visit_changes() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    f text;
    o jsonb := to_jsonb(OLD);
    n jsonb := to_jsonb(NEW);
BEGIN
    FOREACH f IN ARRAY ARRAY['label', 'technician', 'gas_kind', 'gas_concentration', 'gas_lot',
                             'gas_expiry', 'tolerance_percent', 'verdict', 'notes',
                             'interval_days', 'certificate'] LOOP
        IF o -> f IS DISTINCT FROM n -> f THEN
            INSERT INTO vorlane.audit (visit, field, old_value, new_value, who)
            VALUES (NEW.uuid, f, o ->> f, n ->> f, session_user);
        END IF;
    END LOOP;
    RETURN NULL;
END $$;
CREATE TRIGGER visits_audit AFTER UPDATE ON vorlane.visits
    FOR EACH ROW EXECUTE FUNCTION vorlane.keep_visit_changes();

CREATE FUNCTION vorlane.keep_test_gas_changes() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF OLD.test_gas IS DISTINCT FROM NEW.test_gas THEN
        INSERT INTO vorlane.audit (visit, field, old_value, new_value, who)
        VALUES (NEW.visit, 'test_gas of reading ' || NEW.row_id, OLD.test_gas::text,
                NEW.test_gas::text, session_user);
    END IF;
    RETURN NULL;
END $$;
CREATE TRIGGER readings_audit AFTER UPDATE ON vorlane.readings
    FOR EACH ROW EXECUTE FUNCTION vorlane.keep_test_gas_changes();

-- A certificate number, once given, is never changed.
CREATE FUNCTION vorlane.keep_certificate() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF OLD.certificate <> '' AND NEW.certificate IS DISTINCT FROM OLD.certificate THEN
        RAISE EXCEPTION 'the certificate number % of visit % cannot be changed',
            OLD.certificate, OLD.uuid USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER visits_certificate BEFORE UPDATE ON vorlane.visits
    FOR EACH ROW EXECUTE FUNCTION vorlane.keep_certificate();

ALTER TABLE vorlane.visits ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.readings ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.config_reads ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.config_writes ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.commands ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.errors ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.audit ENABLE ROW LEVEL SECURITY;
)SQL";

// Version 2: the server hands out the certificate numbers and keeps them once in the
// workshop, and judges a bench by the role that logged in (session_user), which SET ROLE
// does not change. The rows of version 1 are kept: a number two of its visits hold stays on
// both, the later one marked; numbers handed out before this version, whose holders the
// server did not keep, are taken from any bench (once each). Every function pins its
// search_path, so that no object of a bench's making stands in for the system's.
const char kVersion2[] = R"SQL(
-- Who was handed which number, and when. A number is here before any visit holds it.
CREATE TABLE vorlane.certificate_reservations (
    number text PRIMARY KEY,
    role name NOT NULL,
    at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX certificate_reservations_role ON vorlane.certificate_reservations (role);

-- The sequence's last number when the server began keeping who holds which (version 1
-- handed them out as six digits without keeping it).
CREATE TABLE vorlane.unrecorded_certificates (up_to bigint NOT NULL);
INSERT INTO vorlane.unrecorded_certificates
    SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM vorlane.certificate_numbers;

-- Visits of version 1 that hold a number an earlier visit holds: kept, marked, and left out
-- of the numbers' uniqueness. A bench never sets it.
ALTER TABLE vorlane.visits ADD COLUMN certificate_twice boolean NOT NULL DEFAULT false;
UPDATE vorlane.visits v SET certificate_twice = true
  FROM (SELECT uuid, row_number() OVER (PARTITION BY certificate ORDER BY received, uuid) AS k
          FROM vorlane.visits WHERE certificate <> '') d
 WHERE d.uuid = v.uuid AND d.k > 1;
CREATE UNIQUE INDEX visits_certificate_once ON vorlane.visits (certificate)
    WHERE certificate <> '' AND NOT certificate_twice;

-- The bench of a visit is the role that recorded it.
ALTER TABLE vorlane.visits ALTER COLUMN bench_role SET DEFAULT session_user;
UPDATE vorlane.visits SET bench = bench_role WHERE bench IS DISTINCT FROM bench_role::text;

-- A certificate number, once given, is never changed.
CREATE OR REPLACE FUNCTION vorlane.keep_certificate() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF OLD.certificate <> '' AND NEW.certificate IS DISTINCT FROM OLD.certificate THEN
        RAISE EXCEPTION 'the certificate number % of visit % cannot be changed',
            OLD.certificate, OLD.uuid USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END $$;

-- What a bench (a member of vorlane_bench that logged in as itself, not a superuser) adds
-- or changes: the visit names the role that logged in, and a certificate number it gives is
-- one the server handed that role, or of the role's own series "<role>-NNNNNN".
CREATE FUNCTION vorlane.check_bench_visit() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    who text := session_user::text;
    n text := NEW.certificate;
    digits text;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles r
                    WHERE r.rolname = session_user AND NOT r.rolsuper
                      AND pg_catalog.pg_has_role(r.oid, 'vorlane_bench', 'MEMBER')) THEN
        RETURN NEW;
    END IF;
    IF TG_OP = 'INSERT' THEN
        NEW.bench := who;
        NEW.certificate_twice := false;
    END IF;
    IF n IS NULL OR n = '' OR (TG_OP = 'UPDATE' AND n = OLD.certificate) THEN
        RETURN NEW;
    END IF;
    IF n ~ '^W-[0-9]+$' THEN
        IF EXISTS (SELECT 1 FROM vorlane.certificate_reservations c
                    WHERE c.number = n AND c.role = session_user) THEN
            RETURN NEW;
        END IF;
        IF n ~ '^W-[0-9]{6}$' AND substr(n, 3)::bigint > 0
           AND NOT EXISTS (SELECT 1 FROM vorlane.certificate_reservations c WHERE c.number = n)
           AND EXISTS (SELECT 1 FROM vorlane.unrecorded_certificates u
                        WHERE u.up_to >= 1000000 OR substr(n, 3)::bigint <= u.up_to) THEN
            RETURN NEW;
        END IF;
        RAISE EXCEPTION 'the certificate number % was not handed to %', n, who
            USING ERRCODE = 'check_violation';
    END IF;
    digits := substr(n, length(who) + 2);
    IF left(n, length(who) + 1) = who || '-' AND digits ~ '^[0-9]{6,}$' THEN
        RETURN NEW;
    END IF;
    RAISE EXCEPTION 'the certificate number % is neither one handed to % nor of its own series %-NNNNNN',
        n, who, who USING ERRCODE = 'check_violation';
END $$;
CREATE TRIGGER visits_bench BEFORE INSERT OR UPDATE ON vorlane.visits
    FOR EACH ROW EXECUTE FUNCTION vorlane.check_bench_visit();

-- The only way a bench gets numbers: "W-000123", past six digits "W-1000000". Runs as
-- vorlane_owner, a role nobody logs in as; the numbers are kept as the caller's.
CREATE FUNCTION vorlane.reserve_certificates(n integer) RETURNS SETOF text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF n IS NULL OR n < 1 OR n > 1000 THEN
        RAISE EXCEPTION 'a bench reserves 1 to 1000 certificate numbers at a time, not %', n
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    RETURN QUERY
    WITH given AS (
        INSERT INTO vorlane.certificate_reservations (number, role)
        SELECT 'W-' || CASE WHEN k < 1000000 THEN lpad(k::text, 6, '0') ELSE k::text END,
               session_user
          FROM (SELECT nextval('vorlane.certificate_numbers'::regclass) AS k
                  FROM generate_series(1, n)) s
        RETURNING number)
    SELECT number FROM given ORDER BY length(number), number;
END $$;
)SQL";

// Version 3: the gas tests the benches ran, keyed as the other records (the visit, the row id
// in the bench's file), each step of a test naming its test by the test's row id. Free texts
// as bytea: they reach the server byte for byte.
const char kVersion3[] = R"SQL(
CREATE TABLE vorlane.gas_tests (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    started bigint NOT NULL,
    ended bigint,
    kind integer NOT NULL,
    settings bytea NOT NULL DEFAULT '',
    gas_kind integer NOT NULL,
    gas_concentration double precision NOT NULL,
    gas_lot bytea NOT NULL DEFAULT '',
    gas_expiry bytea NOT NULL DEFAULT '',
    tolerance_percent double precision NOT NULL,
    verdict integer NOT NULL DEFAULT 0,
    reason bytea NOT NULL DEFAULT '',
    reached text NOT NULL DEFAULT '',
    cancelled boolean NOT NULL DEFAULT false,
    line_gone boolean NOT NULL DEFAULT false,
    calibrated boolean NOT NULL DEFAULT false,
    t50 double precision,
    t90 double precision,
    zero_mean double precision,
    as_found double precision,
    as_left double precision,
    PRIMARY KEY (visit, row_id)
);
CREATE TABLE vorlane.gas_test_steps (
    visit uuid NOT NULL REFERENCES vorlane.visits,
    row_id bigint NOT NULL,
    test bigint NOT NULL,
    at_ms bigint NOT NULL,
    step text NOT NULL,
    outcome text NOT NULL,
    text bytea NOT NULL DEFAULT '',
    PRIMARY KEY (visit, row_id),
    FOREIGN KEY (visit, test) REFERENCES vorlane.gas_tests (visit, row_id)
);
CREATE INDEX gas_test_steps_test ON vorlane.gas_test_steps (visit, test, row_id);
ALTER TABLE vorlane.gas_tests ENABLE ROW LEVEL SECURITY;
ALTER TABLE vorlane.gas_test_steps ENABLE ROW LEVEL SECURITY;
)SQL";

}  // namespace

// A new step goes at the end, since a place in the list is a version: a server at version 1 still
// needs steps[1] and steps[2], which take it to 3. The steps create tables without IF NOT EXISTS,
// so one run twice fails on what is there already. Version 1 expects the schema vorlane to exist
// and puts 0 into schema_version; no step raises that number, so whoever runs them has to. Each
// step is many statements without parameters, which libpq takes through PQexec but not through
// PQexecParams.
const std::vector<const char*>& WorkshopSchemaSteps() {
    // Version 2 marks the later holders of a number before it builds the unique index, which would
    // fail on two equal unmarked ones. It also notes how far the sequence had come: with up_to at
    // 57 a bench may still give W-000057 if nobody has it reserved, while W-000058 needs a
    // reservation of its own. Version 3's step log refers to gas_tests, so a test must be inserted
    // before its steps. A further table that benches write needs row level security in its step,
    // and its name in both the INSERT grant and the policy loop of kWorkshopGrants.
    static const std::vector<const char*> steps = {kVersion1, kVersion2, kVersion3};
    // The list is built on the first call and lives to the program's end, as do the texts it
    // points to, so a caller may keep the reference and frees nothing. Its size is the version a
    // fully built schema has, 3 with these steps.
    return steps;
}

// The bench roles' rights, given again by every init (policies made anew). A bench reads
// everyone's; adds its own visits (bench_role is the role that logged in, session_user: SET
// ROLE does not change it) and their records; changes only the technician's fields (and the
// sync's own rev and search columns) of its own bench's visits, and the test-gas marks of its
// own readings; gets certificate numbers only from reserve_certificates; deletes nothing.
// What runs as its owner (SECURITY DEFINER) belongs to vorlane_owner, a role nobody logs in
// as, with the few rights its functions need.
const char kWorkshopGrants[] = R"SQL(
GRANT USAGE ON SCHEMA vorlane TO vorlane_bench;
GRANT SELECT ON ALL TABLES IN SCHEMA vorlane TO vorlane_bench;
GRANT INSERT ON vorlane.visits, vorlane.readings, vorlane.config_reads, vorlane.config_writes,
    vorlane.commands, vorlane.errors, vorlane.gas_tests, vorlane.gas_test_steps TO vorlane_bench;
GRANT UPDATE (label, technician, gas_kind, gas_concentration, gas_lot, gas_expiry,
    tolerance_percent, verdict, notes, interval_days, certificate, rev, search_label)
    ON vorlane.visits TO vorlane_bench;
GRANT UPDATE (test_gas) ON vorlane.readings TO vorlane_bench;
REVOKE ALL ON SEQUENCE vorlane.certificate_numbers FROM PUBLIC, vorlane_bench;

GRANT USAGE ON SCHEMA vorlane TO vorlane_owner;
GRANT USAGE ON SEQUENCE vorlane.certificate_numbers, vorlane.audit_id_seq TO vorlane_owner;
GRANT SELECT, INSERT ON vorlane.certificate_reservations TO vorlane_owner;
GRANT INSERT ON vorlane.audit TO vorlane_owner;
DROP POLICY IF EXISTS owner_writes ON vorlane.audit;
CREATE POLICY owner_writes ON vorlane.audit FOR INSERT TO vorlane_owner WITH CHECK (true);
-- A new owner needs CREATE on the schema (unless a superuser changes it): only for the move.
GRANT CREATE ON SCHEMA vorlane TO vorlane_owner;
ALTER FUNCTION vorlane.keep_visit_changes() OWNER TO vorlane_owner;
ALTER FUNCTION vorlane.keep_test_gas_changes() OWNER TO vorlane_owner;
ALTER FUNCTION vorlane.reserve_certificates(integer) OWNER TO vorlane_owner;
REVOKE CREATE ON SCHEMA vorlane FROM vorlane_owner;
REVOKE ALL ON FUNCTION vorlane.keep_visit_changes() FROM PUBLIC;
REVOKE ALL ON FUNCTION vorlane.keep_test_gas_changes() FROM PUBLIC;
REVOKE ALL ON FUNCTION vorlane.keep_certificate() FROM PUBLIC;
REVOKE ALL ON FUNCTION vorlane.check_bench_visit() FROM PUBLIC;
REVOKE ALL ON FUNCTION vorlane.reserve_certificates(integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vorlane.reserve_certificates(integer) TO vorlane_bench;

-- Nobody but the database's owner makes objects in public, where they could stand in for the
-- system's (a database of an older PostgreSQL lets everyone). The schema's functions do not
-- rely on it: each pins its search_path.
DO $$
BEGIN
    REVOKE CREATE ON SCHEMA public FROM PUBLIC;
EXCEPTION WHEN OTHERS THEN
    NULL;
END $$;

DROP POLICY IF EXISTS bench_reads ON vorlane.visits;
DROP POLICY IF EXISTS bench_adds ON vorlane.visits;
DROP POLICY IF EXISTS bench_edits ON vorlane.visits;
CREATE POLICY bench_reads ON vorlane.visits FOR SELECT TO vorlane_bench USING (true);
CREATE POLICY bench_adds ON vorlane.visits FOR INSERT TO vorlane_bench
    WITH CHECK (bench_role = session_user);
-- Every row is in reach of an UPDATE, so one of another bench's visits is refused with an
-- error by the check, not skipped without a word.
CREATE POLICY bench_edits ON vorlane.visits FOR UPDATE TO vorlane_bench
    USING (true) WITH CHECK (bench_role = session_user);

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['readings', 'config_reads', 'config_writes', 'commands', 'errors',
                              'gas_tests', 'gas_test_steps'] LOOP
        EXECUTE format('DROP POLICY IF EXISTS bench_reads ON vorlane.%I', t);
        EXECUTE format('DROP POLICY IF EXISTS bench_adds ON vorlane.%I', t);
        EXECUTE format('CREATE POLICY bench_reads ON vorlane.%I FOR SELECT TO vorlane_bench '
                       'USING (true)', t);
        EXECUTE format('CREATE POLICY bench_adds ON vorlane.%I FOR INSERT TO vorlane_bench '
                       'WITH CHECK (EXISTS (SELECT 1 FROM vorlane.visits v '
                       'WHERE v.uuid = visit AND v.bench_role = session_user))', t);
    END LOOP;
END $$;
DROP POLICY IF EXISTS bench_edits ON vorlane.readings;
CREATE POLICY bench_edits ON vorlane.readings FOR UPDATE TO vorlane_bench
    USING (true) WITH CHECK (EXISTS (SELECT 1 FROM vorlane.visits v
                                     WHERE v.uuid = visit AND v.bench_role = session_user));
DROP POLICY IF EXISTS bench_reads ON vorlane.audit;
CREATE POLICY bench_reads ON vorlane.audit FOR SELECT TO vorlane_bench USING (true);
)SQL";
