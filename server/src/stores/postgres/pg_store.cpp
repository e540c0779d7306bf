/*
 * Keeps the players in PostgreSQL and tells the other servers on the same data set about changes
 * to the rows they show. Calls borrow a connection from a small pool, run parameterised statements
 * on it and give it back at the end of their scope. A write to a shown row runs under one advisory
 * lock, draws a revision from a sequence and sends the change with pg_notify inside the same
 * transaction, so that data and news become visible together at the commit. A separate listening
 * connection turns those notifications back into row changes. A reader that starts or falls behind
 * takes a snapshot with its highest revision, then asks for the changes after that revision.
 */
#include "stores/postgres/pg_store.h"

#include "boards/rank_key.h"
#include "stores/store_claim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mh
{
namespace
{

// The statements go to the server in one PQexec, which PostgreSQL runs as one transaction, so a
// failure in the middle leaves none of the new objects behind. They can run on a store that
// already has part of them: the IF NOT EXISTS forms skip what is there, and store_identity gets a
// row only while it is empty, so the identity stays the same from then on. Rows older than the rev
// and proof columns read as 0 in both.
const char* kSchema = R"(
SELECT pg_advisory_lock(727100);
CREATE TABLE IF NOT EXISTS players (
    id        text PRIMARY KEY,
    name      text NOT NULL,
    name_key  text NOT NULL UNIQUE,
    fb_id     text UNIQUE,
    country   integer NOT NULL,
    score     bigint NOT NULL,
    rank_key  bigint NOT NULL UNIQUE,
    pw_hash   text
);
CREATE INDEX IF NOT EXISTS players_country_rank ON players (country, rank_key);
CREATE SEQUENCE IF NOT EXISTS players_reached_seq MINVALUE 0 START 0;
ALTER TABLE players ADD COLUMN IF NOT EXISTS rev bigint NOT NULL DEFAULT 0;
CREATE SEQUENCE IF NOT EXISTS players_rev_seq;
CREATE INDEX IF NOT EXISTS players_rev ON players (rev);
CREATE TABLE IF NOT EXISTS removed_players (id text PRIMARY KEY, rev bigint NOT NULL);
CREATE INDEX IF NOT EXISTS removed_players_rev ON removed_players (rev);
CREATE TABLE IF NOT EXISTS store_identity (id text NOT NULL);
INSERT INTO store_identity SELECT md5(random()::text || clock_timestamp()::text)
    WHERE NOT EXISTS (SELECT 1 FROM store_identity);
ALTER TABLE players ADD COLUMN IF NOT EXISTS key_hash text;
CREATE TABLE IF NOT EXISTS banned (
    id        text PRIMARY KEY,
    name_key  text NOT NULL,
    fb_id     text
);
CREATE INDEX IF NOT EXISTS banned_name ON banned (name_key);
CREATE INDEX IF NOT EXISTS banned_fb ON banned (fb_id);
ALTER TABLE players ADD COLUMN IF NOT EXISTS proof smallint NOT NULL DEFAULT 0;
SELECT pg_advisory_unlock(727100);
)";

// True when every object of kSchema is there (the last ones it makes): then it is not run, since ALTER TABLE and
// CREATE INDEX lock the players' table even when there is nothing to do, which would hold up the writes of
// the other servers on the store while one starts. Give a new object of kSchema a place here.
const char* kSchemaCurrent =
    "SELECT to_regclass('removed_players_rev') IS NOT NULL AND to_regclass('store_identity') IS NOT NULL AND "
    "to_regclass('banned_fb') IS NOT NULL AND "
    "(SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() AND "
    "table_name = 'players' AND column_name IN ('rev', 'key_hash', 'proof')) = 3";

// Result::player reads these columns by position, 0 to 7, so the order here and the indexes there
// must change together. The DELETE in remove spells out the same order by hand, with the next
// revision in place of rev.
const std::string kColumns = "id, name, fb_id, country, score, rank_key, rev, proof";

// Every change of a row takes the next revision while the row is locked, so a later change of a player
// always carries a higher one.
const char* kNextRev = "nextval('players_rev_seq')";
// Every transaction that changes a shown row starts with this lock and holds it until its commit, so that
// revisions are drawn in commit order: a server that has applied every change up to a revision has every
// committed change below it, and a missing revision means a change it has not seen (or one rolled back).
// The notifications of the changes, sent from inside the transaction, go out at its commit in that order.
const char* kHighestRevision = "SELECT greatest(coalesce((SELECT max(rev) FROM players), 0), "
                               "coalesce((SELECT max(rev) FROM removed_players), 0))";
// PQexec runs both statements and returns the result of the last one run, so one check covers the
// pair. The lock belongs to the transaction and goes with COMMIT or ROLLBACK, so no path has to
// release it. raise takes the same lock number by itself, in its pipeline.
const char* kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock(727104)";

// A change as one line of a notification: revision, id, then "-" for a removal or country, score, rank
// key, Facebook id ("\N" for none), name and the best's proof, separated by tabs; tabs, line breaks and
// backslashes in a text are escaped. A line without the proof (from a server before bests had one) reads
// as the client's word.
void appendField(std::string& out, std::string_view text)
{
    for (char ch : text)
    {
        // The backslash must be escaped too: a name holding a backslash followed by the letter t
        // would otherwise come back from unescaped as a tab.
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
}

// parseChanges reads the fields by index, so their order is a contract between servers. Revision
// 12 of player 7 with country 3, score 500, rank key 9000, no Facebook id, name Ann and proof 0
// gives the eight fields 12, 7, 3, 500, 9000, \N, Ann and 0.
void appendChange(std::string& out, const RowChange& c)
{
    out += std::to_string(c.row.revision);
    out += '\t';
    appendField(out, c.row.id);
    if (c.removed)
    {
        // A removal ends after three fields, and that count together with the dash is how the
        // reader tells it from a changed row.
        out += "\t-\n";
        return;
    }
    out += '\t';
    out += std::to_string(c.row.country);
    out += '\t';
    out += std::to_string(c.row.score);
    out += '\t';
    out += std::to_string(c.row.rankKey);
    out += '\t';
    // The mark for no id is written unescaped, while an id made of those same two characters would
    // go out with its backslash doubled. The two stay distinct because the reader compares the
    // field before it removes the escapes.
    if (c.row.fbId)
        appendField(out, *c.row.fbId);
    else
        out += "\\N";
    out += '\t';
    appendField(out, c.row.name);
    out += '\t';
    out += std::to_string(static_cast<int>(c.row.proof));
    out += '\n';
}

// Undoes appendField. An escape is consumed as a pair from left to right, so two backslashes
// followed by t give one backslash and a t, not a tab. A lone backslash at the very end is kept as
// it is.
std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 1 < text.size())
        {
            char n = text[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

// The changes of one notification; a line that does not read is skipped (it cannot come from a server).
void parseChanges(std::string_view payload, std::vector<RowChange>* out)
{
    while (!payload.empty())
    {
        size_t end = payload.find('\n');
        std::string_view line = payload.substr(0, end);
        // A last line without a line break is still read: the search gives npos, the line takes
        // the rest, and the payload becomes empty, which ends the loop.
        payload = end == std::string_view::npos ? std::string_view() : payload.substr(end + 1);
        std::vector<std::string_view> f;
        // Splits at the tabs and keeps empty fields, so a line with seven tabs gives eight fields
        // even when the name is empty. Escaped tabs inside a text do not split it, since they
        // travel as a backslash and a letter.
        for (size_t at = 0;;)
        {
            size_t tab = line.find('\t', at);
            f.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
            if (tab == std::string_view::npos)
                break;
            at = tab + 1;
        }
        RowChange c;
        // strtoll needs a terminated string and a view into the payload is not one, hence the
        // copy. Text that is no number reads as 0.
        auto number = [](std::string_view v) { return std::strtoll(std::string(v).c_str(), nullptr, 10); };
        // The count decides the kind of line: three fields with a dash are a removal, seven are a
        // row without the proof, eight a row with it. With seven, the proof keeps the default of a
        // new RowChange.
        if (f.size() == 3 && f[2] == "-")
            c.removed = true;
        else if (f.size() != 7 && f.size() != 8)
            continue;
        c.row.revision = number(f[0]);
        c.row.id = unescaped(f[1]);
        if (!c.removed)
        {
            c.row.country = static_cast<int>(number(f[2]));
            c.row.score = number(f[3]);
            c.row.rankKey = number(f[4]);
            if (f[5] != "\\N")
                c.row.fbId = unescaped(f[5]);
            c.row.name = unescaped(f[6]);
            if (f.size() == 8)
                c.row.proof = proofOf(number(f[7]));
        }
        out->push_back(std::move(c));
    }
}

// Owns one PGresult and clears it once. Copying is forbidden because two owners would clear it
// twice; moving leaves null behind, which PQclear accepts, so that pipeline can keep results in a
// vector.
struct Result
{
    PGresult* r;
    explicit Result(PGresult* res)
        : r(res)
    {
    }
    Result(const Result&) = delete;
    Result(Result&& o) noexcept
        : r(o.r)
    {
        o.r = nullptr;
    }
    ~Result() { PQclear(r); }
    int rows() const { return PQntuples(r); }
    // An SQL NULL comes out as an empty string here and as 0 from i64, so a caller that must tell
    // NULL from empty asks isNull first, as player does for the Facebook id.
    std::string text(int row, int col) const
    {
        return std::string(PQgetvalue(r, row, col), PQgetlength(r, row, col));
    }
    bool isNull(int row, int col) const { return PQgetisnull(r, row, col); }
    int64_t i64(int row, int col) const { return std::strtoll(PQgetvalue(r, row, col), nullptr, 10); }
    // Expects the columns of kColumns in their order; further columns, such as the name key that
    // remove returns, may follow them.
    Player player(int row) const
    {
        Player p;
        p.id = text(row, 0);
        p.name = text(row, 1);
        if (!isNull(row, 2))
            p.fbId = text(row, 2);
        p.country = static_cast<int>(i64(row, 3));
        p.score = i64(row, 4);
        p.rankKey = i64(row, 5);
        p.revision = i64(row, 6);
        p.proof = proofOf(i64(row, 7));
        return p;
    }
};

// Parameters as text, bound by libpq (never spliced into the statement).
struct Params
{
    // The value at index i is bound to the placeholder numbered i + 1, and nullopt is bound as SQL
    // NULL. No types are sent along, so PostgreSQL infers them from the statement, which is why
    // some placeholders carry a cast such as $4::integer.
    std::vector<std::optional<std::string>> values;
    Params& add(std::string v)
    {
        values.emplace_back(std::move(v));
        return *this;
    }
    Params& add(const std::optional<std::string>& v)
    {
        values.push_back(v);
        return *this;
    }
    Params& add(int64_t v) { return add(std::to_string(v)); }
};

// As many calls can run at once as there are connections; further ones wait in lease. The visitors
// of the scans and of changesSince run while their connection is still on loan, so a visitor that
// calls the store needs a second one, and with a pool of one connection it would wait forever.
class PgStore final : public Store
{
public:
    PgStore(const std::string& conninfo, size_t connections)
        : conninfo_(conninfo)
    {
        // A request for zero connections still opens one, since the constructor itself uses
        // all_[0] and a call on an empty pool would never return.
        for (size_t i = 0; i < std::max<size_t>(connections, 1); ++i)
        {
            PGconn* c = connectToPostgres(conninfo);
            // Notices and warnings ("already exists, skipping", "no transaction in progress" after a failed
            // commit) would go to stderr at every start and failure: they say nothing an operator needs.
            PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
            all_.push_back(c);
            free_.push_back(c);
        }
        Result current(PQexec(all_[0], kSchemaCurrent));
        check(all_[0], current, "schema");
        // PostgreSQL sends a boolean as the text t or f. Anything but t means that an object is
        // absent, and then the whole of kSchema is run.
        if (current.text(0, 0) != "t")
        {
            Result r(PQexec(all_[0], kSchema));
            check(all_[0], r, "schema");
        }
        // Read after the schema step, which makes the row on a new store. Servers on the same data
        // set read the same value, so they arrive at the same channel name.
        Result id(PQexec(all_[0], "SELECT id FROM store_identity"));
        check(all_[0], id, "identity");
        identity_ = id.text(0, 0);
        // One channel per data set: several data sets (schemas) may share a database.
        channel_ = "mh_changes_" + identity_;
    }
    ~PgStore() override
    {
        // Goes through all_, not free_, because all_ keeps the ownership while a connection is on
        // loan. The calls must have ended before the store is destroyed.
        for (auto* c : all_)
            PQfinish(c);
    }

    std::optional<Player> find(const std::string& id) override
    {
        auto c = lease();
        Result r = run(c.conn, "SELECT " + kColumns + " FROM players WHERE id = $1", Params().add(id));
        if (r.rows() == 0)
            return std::nullopt;
        return r.player(0);
    }

    // Checks the bans, inserts, and only when the insert made no row asks which value was in the
    // way. The locks taken first keep a second creation or rename from claiming the same name or
    // Facebook id between the checks and the commit.
    CreateResult create(const NewPlayer& n) override
    {
        // A taken id, name or Facebook id is found without a failing statement, so that nothing a player
        // sent reaches PostgreSQL's log ("Key (name_key)=(...) already exists").
        auto c = lease();
        simple(c.conn, kBeginWrite);
        try
        {
            lockNames(c.conn, n.nameKey, n.player.fbId);
            std::optional<CreateResult> banned;
            if (isBanned(c.conn, "id = $1", n.player.id))
                banned = CreateResult::IdTaken;
            else if (isBanned(c.conn, "name_key = $1", n.nameKey))
                banned = CreateResult::NameTaken;
            else if (n.player.fbId && isBanned(c.conn, "fb_id = $1", *n.player.fbId))
                banned = CreateResult::FacebookTaken;
            // Nothing has been written at this point, so the rollback serves to end the
            // transaction and free the locks.
            if (banned)
            {
                simple(c.conn, "ROLLBACK");
                return *banned;
            }
            Params p = insertParams(n);
            p.add(n.keyHash);
            Result r = run(c.conn,
                           std::string("INSERT INTO players (id, name, name_key, fb_id, country, score, rank_key, "
                                       "pw_hash, key_hash, rev) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, ") +
                               kNextRev + ") ON CONFLICT DO NOTHING RETURNING rev",
                           p);
            CreateResult out = CreateResult::Created;
            // ON CONFLICT DO NOTHING gives no row for a clash on any unique column, so one
            // returned row means the player was created. The revision a refused insert has drawn
            // is not given back, since sequences do not roll back, and leaves a gap in the
            // numbers.
            if (r.rows() == 1)
            {
                RowChange change{n.player, false};
                // The revision exists only once the insert has run, so it is filled in from
                // RETURNING before the change is announced. Announcing before COMMIT ties the two:
                // a rollback drops the notification as well.
                change.row.revision = r.i64(0, 0);
                publish(c.conn, {change});
            }
            else
            {
                // Asks in the same order as the ban checks, id before name before Facebook id, so
                // a request that clashes on several gets the first of them as its answer.
                if (exists(c.conn, "id = $1", n.player.id))
                    out = CreateResult::IdTaken;
                else if (exists(c.conn, "name_key = $1", n.nameKey))
                    out = CreateResult::NameTaken;
                else if (n.player.fbId && exists(c.conn, "fb_id = $1", *n.player.fbId))
                    out = CreateResult::FacebookTaken;
                else
                    out = CreateResult::IdTaken; // the rank key, which is never given twice
            }
            simple(c.conn, "COMMIT");
            return out;
        }
        catch (...)
        {
            // The result is dropped on purpose: if the connection is broken the rollback fails as
            // well, and the caller should get the first error. The lease then returns the
            // connection, and giveBack reconnects it if it is bad.
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    std::optional<Credentials> credentials(const std::string& key) override
    {
        auto c = lease();
        Result r = run(c.conn,
                       "SELECT id, name, country, pw_hash, fb_id IS NOT NULL FROM players WHERE name_key = $1",
                       Params().add(key));
        if (r.rows() == 0)
            return std::nullopt;
        // A player without a password has NULL in pw_hash, which text turns into an empty string,
        // so the caller sees an empty hash and not a missing one.
        return Credentials{r.text(0, 0), r.text(0, 1), static_cast<int>(r.i64(0, 2)), r.text(0, 3),
                           r.text(0, 4) == "t"};
    }

    std::optional<std::string> idByFacebook(const std::string& fbId) override
    {
        auto c = lease();
        Result r = run(c.conn, "SELECT id FROM players WHERE fb_id = $1", Params().add(fbId));
        if (r.rows() == 0)
            return std::nullopt;
        return r.text(0, 0);
    }

    // Fields of the change that are not set leave their columns alone. The old row is stored in
    // before as soon as it is found, so it is filled even when the change is then refused; for an
    // unknown player it is not touched.
    ProfileResult updateProfile(const std::string& id, const ProfileChange& ch, Player* before) override
    {
        auto c = lease();
        simple(c.conn, kBeginWrite);
        try
        {
            // FOR UPDATE holds the row until the commit, so the values handed back as the old ones
            // are exactly those the update replaces.
            Result old = run(c.conn, "SELECT " + kColumns + " FROM players WHERE id = $1 FOR UPDATE",
                             Params().add(id));
            if (old.rows() == 0)
            {
                simple(c.conn, "ROLLBACK");
                return ProfileResult::UnknownPlayer;
            }
            *before = old.player(0);
            // Taken names and Facebook ids are looked up, not found by a failing update (which would put
            // them in PostgreSQL's log); the locks keep a concurrent creation or rename from slipping in.
            lockNames(c.conn, ch.nameKey, ch.fbId);
            std::optional<ProfileResult> refused;
            // The test for another id lets a player keep their own name key, as when a new
            // spelling of the name leads to the same key. Without it they would clash with
            // themselves.
            if (ch.nameKey && (exists(c.conn, "name_key = $1 AND id <> $2", *ch.nameKey, id) ||
                               isBanned(c.conn, "name_key = $1", *ch.nameKey)))
                refused = ProfileResult::NameTaken;
            else if (ch.fbId && exists(c.conn, "fb_id = $1 AND id <> $2", *ch.fbId, id))
                refused = ProfileResult::FacebookTaken;
            if (refused)
            {
                simple(c.conn, "ROLLBACK");
                return *refused;
            }
            // The parameters follow the placeholders of the update below. A change of the country
            // alone to 5 binds NULL, NULL, NULL, 5 and the id, and coalesce then keeps the name,
            // the name key and the Facebook id.
            Params p;
            p.add(ch.name).add(ch.nameKey).add(ch.fbId);
            p.add(ch.country ? std::optional<std::string>(std::to_string(*ch.country)) : std::nullopt)
                .add(id);
            Result r =
                run(c.conn,
                    std::string("UPDATE players SET name = coalesce($1, name), name_key = coalesce($2, name_key), "
                                "fb_id = coalesce($3, fb_id), country = coalesce($4::integer, country), rev = ") +
                        kNextRev + " WHERE id = $5 RETURNING " + kColumns,
                    p);
            // From here before mixes two states: the old values together with the revision of the
            // new row, so the caller knows which change replaced them.
            before->revision = r.i64(0, 6);
            publish(c.conn, {RowChange{r.player(0), false}});
            simple(c.conn, "COMMIT");
            return ProfileResult::Updated;
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    std::vector<RaiseOutcome> raiseScores(const std::vector<ScoreRaise>& raises) override
    {
        // raise writes the final rank keys into the vector it is given, so the constant input is
        // copied first. With keys not drawn, the ones written back are those that were passed in.
        std::vector<ScoreRaise> copy = raises;
        return raise(copy, false);
    }

    std::vector<RaiseOutcome> raiseDrawingKeys(std::vector<ScoreRaise>& raises) override
    {
        // The caller's own vector is passed on, so the keys drawn by the database appear in newKey
        // of the raises that took effect.
        return raise(raises, true);
    }

    // One transaction in two round trips: the lock, the old rows and the update (which draws the rank keys
    // from the "reached" counter when asked to, in the raises' order), then the notification and the commit.
    // Every transaction that changes a shown row commits one at a time (the lock, and PostgreSQL's own for
    // notifications), so the fewer round trips inside it, the more batches all processes commit together.
    std::vector<RaiseOutcome> raise(std::vector<ScoreRaise>& raises, bool drawKeys)
    {
        // The outcome at index i belongs to the raise at index i. A raise whose player does not
        // exist keeps the default outcome. Give each id once: PostgreSQL updates a row from just
        // one of several matching ones and does not say which.
        std::vector<RaiseOutcome> out(raises.size());
        if (raises.empty())
            return out;
        // Arrays bound as parameters: ids are decimal digits and key hashes hex digits, so no quoting is
        // needed; NULL for a raise whose key is not checked.
        std::string ids = "{", scores = "{", keys = "{", sent = "{", proofs = "{";
        // Builds five arrays of equal length that unnest pairs up again by position. Players 7 and
        // 9 with scores 500 and 620 give {7,9} and {500,620}; if the first sends the hash ab and
        // the second is not checked, sent is {"ab",NULL}. The quotes are needed for an empty hash,
        // which an array cannot hold unquoted.
        for (size_t i = 0; i < raises.size(); ++i)
        {
            if (i)
            {
                ids += ',';
                scores += ',';
                keys += ',';
                sent += ',';
                proofs += ',';
            }
            ids += raises[i].id;
            scores += std::to_string(raises[i].score);
            keys += std::to_string(raises[i].newKey);
            sent += raises[i].keyHash ? "\"" + *raises[i].keyHash + "\"" : "NULL";
            proofs += std::to_string(static_cast<int>(raises[i].proof));
        }
        ids += "}";
        scores += "}";
        keys += "}";
        sent += "}";
        proofs += "}";
        // The rank key as makeRankKey makes it, from the counter's next value.
        const std::string drawn = "((" + std::to_string(kScoreCeiling) + " - score) << " + std::to_string(kSeqBits) +
                                  ") | (nextval('players_reached_seq') & " + std::to_string(kSeqMask) + ")";
        auto c = lease();
        try
        {
            // The explicit BEGIN keeps the transaction open after the pipeline's sync, so the
            // second pipeline can still add to it. The old rows are read before the update because
            // RETURNING gives the new values. MATERIALIZED has the keys computed apart from the
            // join, in the order of the raises. The strict comparison of scores means that
            // reaching the same score again keeps the earlier, better key.
            auto results = pipeline(
                c.conn,
                {{"BEGIN", {}},
                 // The counter's lock too, so that no block reserveSeq hands out takes one of these values.
                 {"SELECT pg_advisory_xact_lock(727104), pg_advisory_xact_lock(727101)", {}},
                 {"SELECT id, country, score, rank_key, rev, name, fb_id, coalesce(key_hash, '') FROM players "
                  "WHERE id = ANY($1::text[]) FOR UPDATE",
                  Params().add(ids)},
                 {"WITH r AS MATERIALIZED (SELECT id, score, sent, proof, " + (drawKeys ? drawn : std::string("given")) +
                      " AS rank_key FROM unnest($1::text[], $2::bigint[], $3::bigint[], $4::text[], $5::smallint[]) "
                      "WITH ORDINALITY AS r(id, score, given, sent, proof, n) ORDER BY n) UPDATE players p SET "
                      "score = r.score, rank_key = r.rank_key, proof = r.proof, rev = " +
                      kNextRev +
                      " FROM r WHERE p.id = r.id AND p.score < r.score AND (r.sent IS NULL OR "
                      "coalesce(p.key_hash, '') = '' OR (r.sent <> '' AND p.key_hash = r.sent)) RETURNING p.id, "
                      "p.rev, p.rank_key",
                  Params().add(ids).add(scores).add(keys).add(sent).add(proofs)}});
            // The indexes are places in the list of statements above, BEGIN being 0; a statement
            // put in before these two shifts them.
            const Result& old = results[2];
            const Result& raisedRows = results[3];
            // The rows come back in whatever order the database finds them, so both results are
            // indexed by id before they are matched with the raises.
            std::unordered_map<std::string, int> oldRow, raisedRow;
            for (int i = 0; i < old.rows(); ++i)
                oldRow.emplace(old.text(i, 0), i);
            for (int i = 0; i < raisedRows.rows(); ++i)
                raisedRow.emplace(raisedRows.text(i, 0), i);
            std::vector<RowChange> changes;
            for (size_t i = 0; i < raises.size(); ++i)
            {
                auto it = oldRow.find(raises[i].id);
                // An id without a row is skipped with found left false, which sets it apart from a
                // player whose score was merely not raised.
                if (it == oldRow.end())
                    continue;
                RaiseOutcome& o = out[i];
                o.found = true;
                o.country = static_cast<int>(old.i64(it->second, 1));
                o.score = old.i64(it->second, 2);
                // Both keys start as the old one, so a raise that changes nothing reports the same
                // key twice, along with the stored score and revision.
                o.oldKey = o.key = old.i64(it->second, 3);
                o.revision = old.i64(it->second, 4);
                o.name = old.text(it->second, 5);
                if (!old.isNull(it->second, 6))
                    o.fbId = old.text(it->second, 6);
                // The same rule as the update's, on the same locked row.
                o.keyRefused = raises[i].keyHash && !keyAllows(old.text(it->second, 7), *raises[i].keyHash);
                // An id is absent here when the new score was not higher or the key hash did not
                // match; the outcome then keeps the values of the old row.
                auto raised = raisedRow.find(raises[i].id);
                if (raised == raisedRow.end())
                    continue;
                o.changed = true;
                o.score = raises[i].score;
                o.revision = raisedRows.i64(raised->second, 1);
                // Taken from the updated row and not from the request, since with drawn keys the
                // database is the one that chose it. It goes into the outcome and back into the
                // raise.
                o.key = raises[i].newKey = raisedRows.i64(raised->second, 2);
                RowChange ch;
                // The name, Facebook id and country come from the old row, which has been locked
                // since it was read, so together with the new score, key and revision they
                // describe the row as it will be committed.
                ch.row.id = raises[i].id;
                ch.row.name = o.name;
                ch.row.fbId = o.fbId;
                ch.row.country = o.country;
                ch.row.score = o.score;
                ch.row.rankKey = o.key;
                ch.row.revision = o.revision;
                ch.row.proof = raises[i].proof;
                changes.push_back(std::move(ch));
            }
            // In revision order, as the followers apply them.
            std::sort(changes.begin(), changes.end(),
                      [](const RowChange& a, const RowChange& b) { return a.row.revision < b.row.revision; });
            // When no row changed there are no notifications, and the second pipeline is the
            // COMMIT alone.
            std::vector<std::pair<std::string, Params>> rest = notifications(changes);
            rest.push_back({"COMMIT", {}});
            pipeline(c.conn, rest);
            return out;
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    std::optional<Player> remove(const std::string& id, bool ban) override
    {
        auto c = lease();
        simple(c.conn, kBeginWrite);
        try
        {
            // The deleted row's own revision is of no use to followers, so a fresh one is drawn in
            // its place and becomes the revision of the removal. The name key comes last, after
            // the eight columns that player reads.
            Result r = run(c.conn,
                           std::string("DELETE FROM players WHERE id = $1 RETURNING id, name, fb_id, country, "
                                       "score, rank_key, ") +
                               kNextRev + ", proof, name_key",
                           Params().add(id));
            if (r.rows() == 0)
            {
                simple(c.conn, "ROLLBACK");
                return std::nullopt;
            }
            Player removed = r.player(0);
            // Kept, so that a server catching up from an earlier revision learns of the removal.
            run(c.conn,
                "INSERT INTO removed_players (id, rev) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET rev = "
                "excluded.rev",
                Params().add(id).add(removed.revision));
            // Stores the three values that create looks up, taken from the deleted row itself,
            // since after the commit they are found nowhere else in players.
            if (ban)
                run(c.conn,
                    "INSERT INTO banned (id, name_key, fb_id) VALUES ($1, $2, $3) ON CONFLICT (id) DO UPDATE "
                    "SET name_key = excluded.name_key, fb_id = excluded.fb_id",
                    Params().add(removed.id).add(r.text(0, 8)).add(removed.fbId));
            RowChange change;
            change.row.id = id;
            change.row.revision = removed.revision;
            change.removed = true;
            publish(c.conn, {change});
            simple(c.conn, "COMMIT");
            return removed;
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    // No value means there is no such player; an empty string means that the player exists and has
    // no hash.
    std::optional<std::string> keyHash(const std::string& id) override
    {
        auto c = lease();
        Result r = run(c.conn, "SELECT coalesce(key_hash, '') FROM players WHERE id = $1", Params().add(id));
        if (r.rows() == 0)
            return std::nullopt;
        return r.text(0, 0);
    }

    // Draws no revision and sends no notification, because the hash is not part of a RowChange.
    // RETURNING makes the row count tell whether the player exists.
    bool setKeyHash(const std::string& id, const std::string& hash) override
    {
        auto c = lease();
        Result r = run(c.conn, "UPDATE players SET key_hash = $1 WHERE id = $2 RETURNING id",
                       Params().add(hash).add(id));
        return r.rows() > 0;
    }

    void scanKeyHashes(const std::function<void(const std::string&, const std::string&)>& visit) override
    {
        auto c = lease();
        Result r = run(c.conn, "SELECT id, key_hash FROM players WHERE key_hash IS NOT NULL", Params());
        for (int i = 0; i < r.rows(); ++i)
            visit(r.text(i, 0), r.text(i, 1));
    }

    // A rank key holds the distance of the score from the ceiling in its high bits and the order
    // of arrival below, so a smaller key is a better rank and ascending order gives the best
    // first. A negative country means players of all countries.
    std::vector<Player> top(int country, size_t limit) override
    {
        if (country < 0)
            return rows("SELECT " + kColumns + " FROM players ORDER BY rank_key LIMIT $1",
                        Params().add(static_cast<int64_t>(limit)));
        return rows("SELECT " + kColumns + " FROM players WHERE country = $1 ORDER BY rank_key LIMIT $2",
                    Params().add(int64_t{country}).add(static_cast<int64_t>(limit)));
    }
    // Returns the players ranked just above the key, nearest first. With keys 10, 20, 30 and 40,
    // key 30 and limit 2 the result is 20, then 10, so a caller that shows them in rank order has
    // to turn them round.
    std::vector<Player> before(int country, int64_t key, size_t limit) override
    {
        if (limit == 0)
            return {};
        if (country < 0)
            return rows("SELECT " + kColumns +
                            " FROM players WHERE rank_key < $1 ORDER BY rank_key DESC LIMIT $2",
                        Params().add(key).add(static_cast<int64_t>(limit)));
        return rows("SELECT " + kColumns +
                        " FROM players WHERE country = $1 AND rank_key < $2 ORDER BY rank_key DESC LIMIT $3",
                    Params().add(int64_t{country}).add(key).add(static_cast<int64_t>(limit)));
    }
    // The counterpart of before: it includes the key itself and goes on in rank order. With keys
    // 10, 20, 30 and 40 and key 30 it gives 30, then 40, so the two calls together neither repeat
    // nor skip a row of an unchanged table.
    std::vector<Player> from(int country, int64_t key, size_t limit) override
    {
        if (limit == 0)
            return {};
        if (country < 0)
            return rows("SELECT " + kColumns +
                            " FROM players WHERE rank_key >= $1 ORDER BY rank_key LIMIT $2",
                        Params().add(key).add(static_cast<int64_t>(limit)));
        return rows("SELECT " + kColumns +
                        " FROM players WHERE country = $1 AND rank_key >= $2 ORDER BY rank_key LIMIT $3",
                    Params().add(int64_t{country}).add(key).add(static_cast<int64_t>(limit)));
    }

    // Visits the players and returns the revision to pass to changesSince next. REPEATABLE READ
    // gives the query for the revision and the cursor the same snapshot; otherwise a change
    // committed between them could be in the rows but not in the number. Removals count too, since
    // the latest change may be one.
    int64_t scanPlayers(const std::function<void(const Player&)>& visit) override
    {
        auto c = lease();
        simple(c.conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        try
        {
            // Revisions are drawn in commit order, so the rows of this snapshot are every change up to its
            // highest revision.
            Result top(PQexec(c.conn, kHighestRevision));
            check(c.conn, top, "revision");
            const int64_t revision = top.i64(0, 0);
            // libpq would hold a plain query's whole result in memory, while the cursor brings the
            // table over in pieces of at most 100,000 rows. A cursor declared like this lives only
            // within its transaction, which therefore stays open for the whole loop.
            simple(c.conn,
                   ("DECLARE rows NO SCROLL CURSOR FOR SELECT " + kColumns + " FROM players").c_str());
            for (;;)
            {
                Result r(PQexec(c.conn, "FETCH 100000 FROM rows"));
                check(c.conn, r, "fetch");
                // An empty fetch is the end of the cursor; a piece that is merely short is still
                // followed by one more fetch.
                if (r.rows() == 0)
                    break;
                for (int i = 0; i < r.rows(); ++i)
                    visit(r.player(i));
            }
            simple(c.conn, "COMMIT");
            return revision;
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    void scanNames(const std::function<void(const std::string&, const std::string&, const std::string&)>& visit)
        override
    {
        auto c = lease();
        Result r = run(c.conn, "SELECT id, name, name_key FROM players", Params());
        for (int i = 0; i < r.rows(); ++i)
            visit(r.text(i, 0), r.text(i, 1), r.text(i, 2));
    }

    // Returns the ids whose key was left as it was. Later pairs see the effect of earlier ones in
    // the transaction: when two ids ask for the same free key, the first gets it and the second is
    // returned. The subquery looks at every row, so an id that already has the key is returned as
    // well, and so is an unknown id.
    std::vector<std::string> setNameKeys(const std::vector<std::pair<std::string, std::string>>& idKeys) override
    {
        auto c = lease();
        std::vector<std::string> kept;
        simple(c.conn, "BEGIN");
        try
        {
            for (const auto& [id, key] : idKeys)
            {
                Result r = run(c.conn,
                               "UPDATE players SET name_key = $1 WHERE id = $2 AND NOT EXISTS "
                               "(SELECT 1 FROM players WHERE name_key = $1)",
                               Params().add(key).add(id));
                // Without RETURNING, the number of changed rows is available only as text from
                // PQcmdTuples.
                if (std::string(PQcmdTuples(r.r)) == "0")
                    kept.push_back(id);
            }
            simple(c.conn, "COMMIT");
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
        return kept;
    }

    void scanKeys(const std::function<void(int, int64_t)>& visit) override
    {
        auto c = lease();
        simple(c.conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        try
        {
            // The order is by rank key over the whole table, so the keys of any single country
            // also arrive in ascending order.
            simple(
                c.conn,
                "DECLARE keys NO SCROLL CURSOR FOR SELECT country, rank_key FROM players ORDER BY rank_key");
            for (;;)
            {
                Result r(PQexec(c.conn, "FETCH 200000 FROM keys"));
                check(c.conn, r, "fetch");
                if (r.rows() == 0)
                    break;
                for (int i = 0; i < r.rows(); ++i)
                    visit(static_cast<int>(r.i64(i, 0)), r.i64(i, 1));
            }
            simple(c.conn, "COMMIT");
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    // Returns the first of n consecutive values that belong to the caller. If nextval gives 100
    // and n is 10, setval moves the sequence to 109, the result is 109 - 10 + 1 = 100, and the
    // next draw anywhere gives 110. An n below 1 counts as 1. Sequences do not roll back, so a
    // block that is not used up leaves a gap.
    int64_t reserveSeq(int64_t n) override
    {
        auto c = lease();
        // nextval and setval under one lock that every server takes, so that no other server draws a value
        // inside the block.
        simple(c.conn, "BEGIN");
        try
        {
            // raise takes this lock as well when it draws keys. Between nextval and setval a
            // foreign draw could otherwise get a number such as 103 that also lies in the block.
            simple(c.conn, "SELECT pg_advisory_xact_lock(727101)");
            Result r =
                run(c.conn,
                    "SELECT setval('players_reached_seq', nextval('players_reached_seq') + $1::bigint - 1) - "
                    "$1::bigint + 1",
                    Params().add(std::max<int64_t>(n, 1)));
            simple(c.conn, "COMMIT");
            return r.i64(0, 0);
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    // Loads the rows with one COPY, which is a single statement: a duplicate id, name key or other
    // unique value makes the whole load fail. Revision and key hash are not among the columns, so
    // they take their defaults, 0 and NULL, and no notification is sent.
    void bulkInsert(const std::vector<NewPlayer>& players) override
    {
        auto c = lease();
        Result start(
            PQexec(c.conn,
                   "COPY players (id, name, name_key, fb_id, country, score, rank_key, pw_hash, proof) FROM STDIN"));
        // COPY_IN is the status hoped for here, but check accepts only finished statements, so it
        // is called just for the other outcomes, to raise the server's message.
        if (PQresultStatus(start.r) != PGRES_COPY_IN)
            check(c.conn, start, "copy");
        std::string buf;
        // Writes a field in COPY's text format, where an unescaped \N stands for NULL and tabs and
        // line breaks separate. A carriage return is escaped too, because COPY can take a bare one
        // for the end of a line.
        auto field = [&](const std::optional<std::string>& v, char end)
        {
            if (!v)
                buf += "\\N";
            else
                for (char ch : *v)
                {
                    if (ch == '\\')
                        buf += "\\\\";
                    else if (ch == '\t')
                        buf += "\\t";
                    else if (ch == '\n')
                        buf += "\\n";
                    else if (ch == '\r')
                        buf += "\\r";
                    else
                        buf += ch;
                }
            buf += end;
        };
        for (const auto& n : players)
        {
            field(n.player.id, '\t');
            field(n.player.name, '\t');
            field(n.nameKey, '\t');
            field(n.player.fbId, '\t');
            field(std::to_string(n.player.country), '\t');
            field(std::to_string(n.player.score), '\t');
            field(std::to_string(n.player.rankKey), '\t');
            field(n.passwordHash, '\t');
            field(std::to_string(static_cast<int>(n.player.proof)), '\n');
            // Sends the rows gathered so far once they pass 1 MiB, so the memory used does not
            // grow with the number of players. COPY data is a plain stream of bytes, so the size
            // of the pieces does not matter to the server.
            if (buf.size() > (1 << 20))
            {
                PQputCopyData(c.conn, buf.data(), static_cast<int>(buf.size()));
                buf.clear();
            }
        }
        if (!buf.empty())
            PQputCopyData(c.conn, buf.data(), static_cast<int>(buf.size()));
        // The null message ends the data normally; a text here would make the server abandon the
        // load.
        PQputCopyEnd(c.conn, nullptr);
        // Errors in the data, such as a duplicate key, show up in this result. The loop after it
        // reads until null, without which the connection would refuse its next command.
        Result end(PQgetResult(c.conn));
        check(c.conn, end, "copy end");
        while (PGresult* extra = PQgetResult(c.conn))
            PQclear(extra);
    }

    std::string identity() override { return "postgres/" + identity_; }

    std::unique_ptr<ChangeFeed> openChangeFeed() override;

    // Gives the latest state of each row changed after the revision, not every step: a player
    // changed at 41 and 44 is visited once, with 44. Returns the highest revision visited, or the
    // one passed in when there was nothing new, ready for the next call.
    int64_t changesSince(int64_t revision, const std::function<void(const RowChange&)>& visit) override
    {
        auto c = lease();
        simple(c.conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        try
        {
            // Both queries run in one snapshot. With two, a player removed between them could be
            // reported both as a current row and as gone.
            Result rows = run(c.conn, "SELECT " + kColumns + " FROM players WHERE rev > $1",
                              Params().add(revision));
            Result gone = run(c.conn, "SELECT id, rev FROM removed_players WHERE rev > $1", Params().add(revision));
            // Ends the snapshot before the visits, since the results are already in memory.
            simple(c.conn, "COMMIT");
            std::vector<RowChange> changes;
            changes.reserve(static_cast<size_t>(rows.rows() + gone.rows()));
            for (int i = 0; i < rows.rows(); ++i)
                changes.push_back({rows.player(i), false});
            for (int i = 0; i < gone.rows(); ++i)
            {
                RowChange ch;
                ch.row.id = gone.text(i, 0);
                ch.row.revision = gone.i64(i, 1);
                ch.removed = true;
                changes.push_back(std::move(ch));
            }
            // The order matters when an id was removed and created again: with the removal at 40
            // and the new row at 45, the visitor must see the removal first, or it would end
            // without the player.
            std::sort(changes.begin(), changes.end(),
                      [](const RowChange& a, const RowChange& b) { return a.row.revision < b.row.revision; });
            for (const auto& ch : changes)
            {
                visit(ch);
                revision = std::max(revision, ch.row.revision);
            }
            return revision;
        }
        catch (...)
        {
            PQclear(PQexec(c.conn, "ROLLBACK"));
            throw;
        }
    }

    size_t count() override
    {
        auto c = lease();
        Result r(PQexec(c.conn, "SELECT count(*) FROM players"));
        check(c.conn, r, "count");
        return static_cast<size_t>(r.i64(0, 0));
    }

private:
    // Returns the connection when the scope ends, by an exception too. It must not be copied,
    // since each copy would give the same connection back and two callers would then share it;
    // lease returns it in a way that makes no copy.
    struct Lease
    {
        PgStore* store;
        PGconn* conn;
        ~Lease() { store->giveBack(conn); }
    };
    Lease lease()
    {
        std::unique_lock lock(poolMutex_);
        // The condition is tested again under the mutex after each wake-up, so a spurious one, or
        // a connection already taken by another thread, leads back to waiting.
        poolCv_.wait(lock, [&] { return !free_.empty(); });
        PGconn* c = free_.back();
        free_.pop_back();
        return Lease{this, c};
    }
    void giveBack(PGconn* c)
    {
        {
            std::lock_guard lock(poolMutex_);
            // PQreset reconnects with the same parameters. If that fails too, the connection goes
            // into the pool bad, the next statement on it throws, and the reset is tried again on
            // its return, so the pool recovers once the server is back.
            if (PQstatus(c) == CONNECTION_BAD)
                PQreset(c);
            free_.push_back(c);
        }
        poolCv_.notify_one();
    }

    // Within a transaction: one name key and one Facebook id are checked and written by one transaction at
    // a time.
    static void lockNames(PGconn* c, const std::optional<std::string>& nameKey,
                          const std::optional<std::string>& fbId)
    {
        // The locks are on hashes, so two different names with the same hash merely wait for each
        // other. The form with two numbers has its own lock space and cannot collide with the
        // single-number locks used elsewhere here.
        if (nameKey)
            run(c, "SELECT pg_advisory_xact_lock(727102, hashtext($1))", Params().add(*nameKey));
        if (fbId)
            run(c, "SELECT pg_advisory_xact_lock(727103, hashtext($1))", Params().add(*fbId));
    }
    // The condition is text written in this class; what a player sent goes in as the bound value,
    // here and in exists.
    static bool isBanned(PGconn* c, const std::string& where, const std::string& value)
    {
        return run(c, "SELECT 1 FROM banned WHERE " + where, Params().add(value)).rows() > 0;
    }
    static bool exists(PGconn* c, const std::string& where, const std::string& a,
                       const std::optional<std::string>& b = std::nullopt)
    {
        Params p;
        p.add(a);
        if (b)
            p.add(*b);
        return run(c, "SELECT 1 FROM players WHERE " + where, p).rows() > 0;
    }
    // The message without PostgreSQL's detail lines, which can quote the values of a row.
    static void check(PGconn* c, const Result& r, const char* what)
    {
        auto st = PQresultStatus(r.r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return;
        // Without a result, as when memory or the connection is gone, PQresultStatus reports a
        // fatal error and the message has to come from the connection.
        const char* primary = r.r ? PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string msg = primary ? primary : PQerrorMessage(c);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
            msg.pop_back();
        throw std::runtime_error(std::string("postgres: ") + what + ": " + msg);
    }
    static void simple(PGconn* c, const char* sql)
    {
        Result r(PQexec(c, sql));
        check(c, r, sql);
    }
    static Result exec(PGconn* c, const std::string& sql, const Params& p)
    {
        // Holds pointers into the strings of p, which must therefore live until the call returns.
        // A null pointer is how libpq is told of an SQL NULL.
        std::vector<const char*> values;
        for (const auto& v : p.values)
            values.push_back(v ? v->c_str() : nullptr);
        return Result(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0));
    }
    static Result run(PGconn* c, const std::string& sql, const Params& p)
    {
        Result r = exec(c, sql, p);
        check(c, r, "query");
        return r;
    }
    // The statement must select kColumns, since the rows are read with player.
    std::vector<Player> rows(const std::string& sql, const Params& p)
    {
        auto c = lease();
        Result r = run(c.conn, sql, p);
        std::vector<Player> out;
        out.reserve(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.player(i));
        return out;
    }
    // Supplies $1 to $8 in the column order of the INSERT in create, which adds the key hash as
    // $9.
    static Params insertParams(const NewPlayer& n)
    {
        Params p;
        p.add(n.player.id)
            .add(n.player.name)
            .add(n.nameKey)
            .add(n.player.fbId)
            .add(int64_t{n.player.country});
        p.add(n.player.score).add(n.player.rankKey).add(n.passwordHash);
        return p;
    }

    // The changes, sent at the commit of the transaction they belong to, in notifications of at most about
    // 7 kB (PostgreSQL takes up to 8,000 bytes a payload).
    void publish(PGconn* c, const std::vector<RowChange>& changes)
    {
        for (const auto& [sql, p] : notifications(changes))
            run(c, sql, p);
    }
    std::vector<std::pair<std::string, Params>> notifications(const std::vector<RowChange>& changes) const
    {
        std::vector<std::pair<std::string, Params>> out;
        std::string payload;
        for (size_t i = 0; i < changes.size(); ++i)
        {
            appendChange(payload, changes[i]);
            // The size is tested after a line is added, so a notification closes with the line
            // that takes it past 7,000 bytes and no line is split between two. With lines of 60
            // bytes that is after the 117th, at 7,020. The last change closes whatever is left.
            if (i + 1 == changes.size() || payload.size() > 7000)
            {
                out.push_back({"SELECT pg_notify($1, $2)", Params().add(channel_).add(payload)});
                payload.clear();
            }
        }
        return out;
    }

    // Sends the statements at once and waits for all their results: one round trip. Throws at the first
    // that failed (the others after it are not run).
    static std::vector<Result> pipeline(PGconn* c, const std::vector<std::pair<std::string, Params>>& statements)
    {
        if (PQenterPipelineMode(c) != 1)
            throw std::runtime_error("postgres: cannot send statements together: " + std::string(PQerrorMessage(c)));
        bool sent = true;
        for (const auto& [sql, p] : statements)
        {
            std::vector<const char*> values;
            for (const auto& v : p.values)
                values.push_back(v ? v->c_str() : nullptr);
            // Queues the statement without waiting for its result. The strings in p belong to the
            // caller's list and the pointers are needed only for the duration of this call.
            if (PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0) != 1)
            {
                sent = false;
                break;
            }
        }
        std::vector<Result> out;
        std::string failure;
        if (sent && PQpipelineSync(c) == 1)
        {
            // Results come back in the order of sending, each statement's closed by a null. Every
            // one of them is read even after a failure, so that the sync result is next in line
            // and pipeline mode can be left.
            for (size_t i = 0; i < statements.size(); ++i)
            {
                Result r(PQgetResult(c));
                if (!r.r)
                {
                    failure = PQerrorMessage(c);
                    break;
                }
                while (PGresult* end = PQgetResult(c)) // the end of this statement's results
                    PQclear(end);
                auto st = PQresultStatus(r.r);
                // The first failure is kept. The statements after it come back as aborted without
                // a cause of their own and must not replace the message.
                if (failure.empty() && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
                {
                    const char* primary = PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY);
                    failure = primary ? primary : PQerrorMessage(c);
                    if (failure.empty())
                        failure = "not run";
                }
                out.push_back(std::move(r));
            }
            // The sync has a result of its own, and PQexitPipelineMode refuses while one is still
            // unread.
            Result sync(PQgetResult(c)); // the end of the pipeline
        }
        else
            failure = PQerrorMessage(c);
        if (PQexitPipelineMode(c) != 1)
            PQreset(c); // a connection left in the middle of a pipeline is of no use for the next statement
        if (!failure.empty())
        {
            while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' '))
                failure.pop_back();
            throw std::runtime_error("postgres: query: " + failure);
        }
        return out;
    }

    std::string conninfo_, identity_, channel_;
    // all_ owns the connections and does not change after the constructor; free_ holds those not
    // on loan and is guarded by poolMutex_ once calls run. poolCv_ signals that one came back.
    std::vector<PGconn*> all_, free_;
    std::mutex poolMutex_;
    std::condition_variable poolCv_;
};

// A connection of its own that listens on the data set's channel.
class PgChangeFeed final : public ChangeFeed
{
public:
    PgChangeFeed(const std::string& conninfo, const std::string& channel)
    {
        // Another thread uses this descriptor to end a wait. Non-blocking, so that reading it
        // cannot hang when there is nothing in it.
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Named, so that an operator sees in pg_stat_activity which connections carry the stream.
        const std::string name = "mirrorhop " + channel;
        // The connection string is passed as dbname, which libpq expands into its settings because
        // the last argument below is 1. The application name comes after it and so overrides one
        // given in the string.
        const char* keys[] = {"dbname", "application_name", nullptr};
        const char* values[] = {conninfo.c_str(), name.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK)
        {
            std::string msg = PQerrorMessage(conn_);
            // A destructor does not run for an object whose constructor throws, so the descriptor
            // and the connection are released here.
            close();
            throw std::runtime_error("postgres: cannot connect: " + msg);
        }
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        Result r(PQexec(conn_, ("LISTEN \"" + channel + "\"").c_str()));
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
        {
            close();
            throw std::runtime_error("postgres: LISTEN failed");
        }
        lastHeard_ = std::chrono::steady_clock::now();
    }
    ~PgChangeFeed() override { close(); }

    // False means that the connection is lost and the feed is of no further use. True says only
    // that it still works: after a timeout or an interrupt, out may have gained nothing.
    bool wait(int timeoutMs, std::vector<RowChange>* out) override
    {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
            return false;
        // Notifications may already sit inside libpq, read in along with an earlier reply. The
        // socket shows nothing for those, so poll would sleep although there is news.
        if (drain(out))
            return true;
        if (timeoutMs > 0)
        {
            pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_, POLLIN, 0}};
            // A signal that interrupts poll is no failure; the call goes on as if the time had run
            // out.
            if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents & POLLIN)
            {
                // Reading sets the counter back to zero. Left as it is, it would make every later
                // poll return at once.
                uint64_t v;
                (void)!read(wake_, &v, sizeof v);
            }
        }
        if (!PQconsumeInput(conn_))
            return false;
        if (drain(out))
            return true;
        // A connection that died without a word (the host gone) shows only when something is sent on it.
        auto now = std::chrono::steady_clock::now();
        // After more than two seconds of silence a small query proves the connection. Both
        // notifications and a good answer restart the clock, so a busy feed sends no such queries.
        if (now - lastHeard_ > std::chrono::seconds(2))
        {
            Result r(PQexec(conn_, "SELECT 1"));
            if (PQresultStatus(r.r) != PGRES_TUPLES_OK)
                return false;
            lastHeard_ = now;
            // Notifications can arrive together with the answer to the query, and are passed on
            // now instead of at the next call.
            drain(out);
        }
        return PQstatus(conn_) == CONNECTION_OK;
    }

    // Meant for a thread other than the one in wait. The count stays in the descriptor, so a call
    // made just before wait reaches poll is not lost: poll then returns immediately.
    void interrupt() override
    {
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

private:
    // Takes what libpq has already read, without touching the network, and appends it to out. The
    // result tells whether a notification came, even if none of its lines could be read. Each one
    // is allocated by libpq and must be freed with PQfreemem.
    bool drain(std::vector<RowChange>* out)
    {
        bool any = false;
        while (PGnotify* n = PQnotifies(conn_))
        {
            parseChanges(n->extra, out);
            PQfreemem(n);
            any = true;
        }
        if (any)
            lastHeard_ = std::chrono::steady_clock::now();
        return any;
    }
    // Can be called more than once, since the members are set back to null and -1. The leading
    // colons pick the system's close over this method.
    void close()
    {
        if (conn_)
            PQfinish(conn_);
        conn_ = nullptr;
        if (wake_ >= 0)
            ::close(wake_);
        wake_ = -1;
    }

    PGconn* conn_ = nullptr;
    int wake_ = -1;
    // When the server last showed a sign of life, on the steady clock, so that setting the system
    // time neither hides a silence nor fakes one.
    std::chrono::steady_clock::time_point lastHeard_;
};

// PostgreSQL delivers only what is committed after LISTEN, so a reader that opens the feed first
// and then calls changesSince has no gap between the two; a change seen both ways can be told by
// its revision.
std::unique_ptr<ChangeFeed> PgStore::openChangeFeed()
{
    return std::make_unique<PgChangeFeed>(conninfo_, channel_);
}

} // namespace

// When this returns, the connections are open and the schema is in place; a failure of the schema
// or identity query is thrown as an exception.
std::unique_ptr<Store> openPgStore(const std::string& conninfo, size_t connections)
{
    return std::make_unique<PgStore>(conninfo, connections);
}

} // namespace mh
