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

}  // namespace

const std::vector<const char*>& WorkshopSchemaSteps() {
    static const std::vector<const char*> steps = {kVersion1};
    return steps;
}

// The bench roles' rights, given again by every init (policies made anew). A bench reads
// everyone's; adds its own visits (bench_role is the role that logged in) and their records;
// changes only the technician's fields (and the sync's own rev and search columns) of its own
// bench's visits, and the test-gas marks of its own readings; deletes nothing.
const char kWorkshopGrants[] = R"SQL(
GRANT USAGE ON SCHEMA vorlane TO vorlane_bench;
GRANT SELECT ON ALL TABLES IN SCHEMA vorlane TO vorlane_bench;
GRANT INSERT ON vorlane.visits, vorlane.readings, vorlane.config_reads, vorlane.config_writes,
    vorlane.commands, vorlane.errors TO vorlane_bench;
GRANT UPDATE (label, technician, gas_kind, gas_concentration, gas_lot, gas_expiry,
    tolerance_percent, verdict, notes, interval_days, certificate, rev, search_label)
    ON vorlane.visits TO vorlane_bench;
GRANT UPDATE (test_gas) ON vorlane.readings TO vorlane_bench;
GRANT USAGE ON SEQUENCE vorlane.certificate_numbers TO vorlane_bench;
REVOKE ALL ON FUNCTION vorlane.keep_visit_changes() FROM PUBLIC;
REVOKE ALL ON FUNCTION vorlane.keep_test_gas_changes() FROM PUBLIC;

DROP POLICY IF EXISTS bench_reads ON vorlane.visits;
DROP POLICY IF EXISTS bench_adds ON vorlane.visits;
DROP POLICY IF EXISTS bench_edits ON vorlane.visits;
CREATE POLICY bench_reads ON vorlane.visits FOR SELECT TO vorlane_bench USING (true);
CREATE POLICY bench_adds ON vorlane.visits FOR INSERT TO vorlane_bench
    WITH CHECK (bench_role = current_user);
-- Every row is in reach of an UPDATE, so one of another bench's visits is refused with an
-- error by the check, not skipped without a word.
CREATE POLICY bench_edits ON vorlane.visits FOR UPDATE TO vorlane_bench
    USING (true) WITH CHECK (bench_role = current_user);

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['readings', 'config_reads', 'config_writes', 'commands', 'errors'] LOOP
        EXECUTE format('DROP POLICY IF EXISTS bench_reads ON vorlane.%I', t);
        EXECUTE format('DROP POLICY IF EXISTS bench_adds ON vorlane.%I', t);
        EXECUTE format('CREATE POLICY bench_reads ON vorlane.%I FOR SELECT TO vorlane_bench '
                       'USING (true)', t);
        EXECUTE format('CREATE POLICY bench_adds ON vorlane.%I FOR INSERT TO vorlane_bench '
                       'WITH CHECK (EXISTS (SELECT 1 FROM vorlane.visits v '
                       'WHERE v.uuid = visit AND v.bench_role = current_user))', t);
    END LOOP;
END $$;
DROP POLICY IF EXISTS bench_edits ON vorlane.readings;
CREATE POLICY bench_edits ON vorlane.readings FOR UPDATE TO vorlane_bench
    USING (true) WITH CHECK (EXISTS (SELECT 1 FROM vorlane.visits v
                                     WHERE v.uuid = visit AND v.bench_role = current_user));
DROP POLICY IF EXISTS bench_reads ON vorlane.audit;
CREATE POLICY bench_reads ON vorlane.audit FOR SELECT TO vorlane_bench USING (true);
)SQL";
