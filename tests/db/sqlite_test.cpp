#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "db/sqlite.hpp"
#include "db_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db {
namespace {

using testing::count_of;
using testing::query_int;

Connection memory_connection()
{
    auto connection = Connection::open(":memory:");
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
}

TEST(SqliteStatement, BindsEveryKindAndReadsItBack)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a, b, c, d, e, f)"));
    std::optional<std::string> absent;
    std::optional<std::int64_t> present = 42;
    auto inserted = connection.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", std::string("text"),
        std::int64_t { -7 }, 2.5, absent, present, true);
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(*inserted, 1);

    auto statement = connection.prepare("SELECT a, b, c, d, e, f FROM t");
    ASSERT_TRUE(statement) << statement.error();
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->column_text(0), "text");
    EXPECT_EQ(*statement->column_int64(1), -7);
    EXPECT_EQ(*statement->column_double(2), 2.5);
    EXPECT_EQ(*statement->column_optional_text(3), std::nullopt);
    EXPECT_EQ(*statement->column_optional_int64(4), std::optional<std::int64_t>(42));
    EXPECT_EQ(*statement->column_bool(5), true);
    EXPECT_FALSE(*statement->step());
}

// Readers never convert between storage types, so a list whose row does not fit its record
// fails instead of showing a made-up value.
TEST(SqliteStatement, ReadersRefuseOtherStorageTypes)
{
    auto connection = memory_connection();
    auto statement = connection.prepare(
        "SELECT NULL AS empty, 5 AS number, '5' AS digits, 2.5 AS real, 3000000000 AS big, -1 AS negative");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(*statement->step());

    struct Case {
        char const* name;
        Result<bool> outcome; // true: the read succeeded
        char const* error;
    };
    auto ok = [](auto const& result) -> Result<bool> {
        if (!result)
            return fail_text(result.error());
        return true;
    };
    Case cases[] = {
        { "text from NULL", ok(statement->column_text(0)), "Invalid column type Null at index: 0, name: empty" },
        { "text from integer", ok(statement->column_text(1)), "Invalid column type Integer at index: 1, name: number" },
        { "integer from text", ok(statement->column_int64(2)), "Invalid column type Text at index: 2, name: digits" },
        { "integer from real", ok(statement->column_int64(3)), "Invalid column type Real at index: 3, name: real" },
        { "i32 out of range", ok(statement->column_int32(4)), "Integer 3000000000 out of range at index 4" },
        { "u32 from negative", ok(statement->column_uint32(5)), "Integer -1 out of range at index 5" },
        { "bool from NULL", ok(statement->column_bool(0)), "Invalid column type Null at index: 0, name: empty" },
        { "optional text from integer", ok(statement->column_optional_text(1)),
            "Invalid column type Integer at index: 1, name: number" },
        { "column past the end", ok(statement->column_int64(9)), "Invalid column index: 9" },
        { "double from integer", ok(statement->column_double(1)), nullptr },
        { "optional integer from NULL", ok(statement->column_optional_int64(0)), nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            ASSERT_FALSE(c.outcome);
            EXPECT_EQ(c.outcome.error(), c.error);
        } else {
            EXPECT_TRUE(c.outcome) << c.outcome.error();
        }
    }
}

TEST(SqliteStatement, ReportsSqliteErrorText)
{
    auto connection = memory_connection();
    auto prepared = connection.prepare("SELECT * FROM missing");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "no such table: missing");

    auto batch = connection.execute_batch("CREATE TABLE t (a NOT NULL); INSERT INTO t VALUES (NULL)");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), "NOT NULL constraint failed: t.a");

    // A second statement would otherwise be dropped without a word.
    auto two = connection.prepare("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "Multiple statements provided");
    EXPECT_TRUE(connection.prepare("SELECT 1;  "));
}

TEST(SqliteTransaction, RollsBackUnlessCommitted)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a)"));
    {
        auto transaction = Transaction::begin(connection);
        ASSERT_TRUE(transaction) << transaction.error();
        ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (1)"));
        EXPECT_TRUE(connection.in_transaction());
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(*query_int(connection, "SELECT COUNT(*) FROM t"), 0);

    {
        auto transaction = Transaction::begin(connection);
        ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(transaction->commit());
    }
    EXPECT_EQ(*query_int(connection, "SELECT COUNT(*) FROM t"), 1);
}

// A deferred foreign key makes COMMIT itself fail while the transaction stays open. The
// helper must answer COMMIT's text and leave the connection outside any transaction, or the
// next writer would silently join the failed one.
TEST(SqliteTransaction, FailedCommitRollsBackAndAnswersCommitText)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("PRAGMA foreign_keys = ON;"
                                         "CREATE TABLE parent (id PRIMARY KEY);"
                                         "CREATE TABLE child (parent_id REFERENCES parent(id) DEFERRABLE "
                                         "INITIALLY DEFERRED);"));
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(connection.execute("INSERT INTO child VALUES ('nobody')"));
    auto committed = transaction->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(*query_int(connection, "SELECT COUNT(*) FROM child"), 0);
}

// A transaction that read before it writes takes the write lock only at its first write, and
// SQLite fails that write at once, without the busy wait, when another connection wrote or holds
// the lock meanwhile. One that takes the lock at its begin holds it from there.
TEST(SqliteTransaction, TheWriteLockIsHeldFromTheBeginOrFromTheFirstWrite)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "locks.db").string();
    auto own = Connection::open(path);
    ASSERT_TRUE(own) << own.error();
    ASSERT_TRUE(own->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (a)"));
    auto other = Connection::open(path);
    ASSERT_TRUE(other) << other.error();
    struct Case {
        char const* name;
        WriteLock lock;
        bool other_writes;
    };
    std::vector<Case> cases {
        { "at begin", WriteLock::AtBegin, false },
        { "at first write", WriteLock::AtFirstWrite, true },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        auto transaction = Transaction::begin(*own, one.lock);
        ASSERT_TRUE(transaction) << transaction.error();
        ASSERT_TRUE(query_int(*own, "SELECT COUNT(*) FROM t"));
        auto outside = other->execute("INSERT INTO t VALUES (1)");
        EXPECT_EQ(outside.has_value(), one.other_writes);
        if (!outside) {
            EXPECT_TRUE(ends_with_busy_text(outside.error())) << outside.error();
            EXPECT_FALSE(other->last_failure_refused_values());
        }
        auto inside = own->execute("INSERT INTO t VALUES (2)");
        EXPECT_EQ(inside.has_value(), !one.other_writes);
        if (!inside) {
            EXPECT_TRUE(ends_with_busy_text(inside.error())) << inside.error();
        }
    }
}

// Only a refusal of the values written fails the same way every time.
// A bulk write that fails half-way leaves its transaction open: the guard must end it before the
// switches, which a transaction would make the foreign-key one ignore, and leave every check on.
TEST(SqliteChecksOff, ChecksAreOffForTheGuardAndOnAgainOnEveryPath)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("PRAGMA foreign_keys = ON;"
                                         "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                                         "CREATE TABLE child (parent INTEGER REFERENCES parent (id));"
                                         "CREATE TABLE fired (n INTEGER);"
                                         "CREATE TRIGGER child_insert AFTER INSERT ON child BEGIN "
                                         "INSERT INTO fired VALUES (1); END;"));
    struct Case {
        Checks checks;
        bool restore_by_hand;
        bool triggers_fire_inside;
    };
    for (auto [checks, by_hand, fire_inside] : { Case { Checks::ForeignKeys, false, true },
             Case { Checks::ForeignKeys, true, true }, Case { Checks::ForeignKeysAndTriggers, false, false },
             Case { Checks::ForeignKeysAndTriggers, true, false } }) {
        SCOPED_TRACE(::testing::Message()
            << "triggers off too: " << (checks == Checks::ForeignKeysAndTriggers) << ", restored by hand: " << by_hand);
        ASSERT_TRUE(connection.execute_batch("DELETE FROM fired"));
        {
            ChecksOff off(connection, checks);
            // Left open, as a failed step leaves it.
            ASSERT_TRUE(connection.execute_batch("BEGIN"));
            // A child without its parent passes while the keys are off.
            ASSERT_TRUE(connection.execute("INSERT INTO child VALUES (7)"));
            EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM fired"), fire_inside ? 1 : 0);
            if (by_hand) {
                auto restored = off.restore();
                EXPECT_TRUE(restored) << restored.error();
            }
        }
        EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM child"), 0) << "the open transaction was rolled back";
        auto orphan = connection.execute("INSERT INTO child VALUES (8)");
        ASSERT_FALSE(orphan);
        EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
        ASSERT_TRUE(connection.execute("INSERT INTO parent VALUES (9)"));
        ASSERT_TRUE(connection.execute("INSERT INTO child VALUES (9)"));
        EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM fired"), 1) << "the triggers fire again";
        ASSERT_TRUE(connection.execute_batch("DELETE FROM child; DELETE FROM parent;"));
    }
}

TEST(SqliteConnection, TellsARefusedWriteFromOneThatCouldNotRun)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch(
        "CREATE TABLE t (a INTEGER PRIMARY KEY, b NOT NULL CHECK (b != 'bad'));"
        "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.b = 'raise' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER broken BEFORE INSERT ON t WHEN NEW.b = 'json' BEGIN SELECT json('{'); END;"
        "INSERT INTO t VALUES (1, 'one')"));
    struct Case {
        char const* sql;
        bool refused;
    };
    std::vector<Case> cases {
        { "INSERT INTO t VALUES (2, 'bad')", true },
        { "INSERT INTO t VALUES (2, NULL)", true },
        { "INSERT INTO t VALUES (1, 'again')", true },
        { "INSERT INTO t VALUES ('x', 'text key')", true },
        { "INSERT INTO t VALUES (2, 'raise')", true },
        { "INSERT INTO t VALUES (2, 'json')", false },
        { "INSERT INTO missing VALUES (1)", false },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.sql);
        auto outcome = connection.execute_batch(one.sql);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(connection.last_failure_refused_values(), one.refused) << outcome.error();
    }
}

// A statement taken from the cache twice at once, or after its previous user bound values,
// must behave like a fresh one: separate cursors, and no values left over.
TEST(SqliteStatementCache, HandsOutIndependentClearedStatements)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2), (3);"));
    constexpr char const* SELECT = "SELECT a FROM t WHERE a >= ?1 ORDER BY a";
    {
        auto outer = connection.prepare_cached(SELECT);
        ASSERT_TRUE(outer) << outer.error();
        ASSERT_TRUE(outer->bind_int64(1, 2));
        ASSERT_TRUE(*outer->step());
        auto inner = connection.prepare_cached(SELECT);
        ASSERT_TRUE(inner) << inner.error();
        ASSERT_TRUE(inner->bind_int64(1, 1));
        ASSERT_TRUE(*inner->step());
        EXPECT_EQ(*inner->column_int64(0), 1);
        EXPECT_EQ(*outer->column_int64(0), 2);
        ASSERT_TRUE(*outer->step());
        EXPECT_EQ(*outer->column_int64(0), 3);
    }
    auto again = connection.prepare_cached(SELECT);
    ASSERT_TRUE(again);
    // Unbound, ?1 is NULL and no row compares: the old 1 or 2 must be gone.
    EXPECT_FALSE(*again->step());

    auto two = connection.prepare_cached("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "Multiple statements provided");
}

// A cached statement dropped in the middle of its rows must not keep its read snapshot, or
// WAL checkpoints (and backups) would wait on a statement nobody uses.
TEST(SqliteStatementCache, ReturnedStatementHoldsNoSnapshot)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "cache.db").string();
    auto reader = Connection::open(path);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_TRUE(reader->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);"));
    {
        auto statement = reader->prepare_cached("SELECT a FROM t");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(*statement->step());
    }
    auto writer = Connection::open(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute("INSERT INTO t VALUES (3)"));
    auto checkpoint = writer->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint);
    ASSERT_TRUE(*checkpoint->step());
    EXPECT_EQ(*checkpoint->column_int64(0), 0) << "checkpoint blocked by a reader";
}

// Statements outlive schema changes and connection moves, and more distinct texts than the
// cache holds still all run.
TEST(SqliteStatementCache, SurvivesSchemaChangeMoveAndEviction)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a); INSERT INTO t VALUES (5);"));
    EXPECT_EQ(*connection.execute("UPDATE t SET a = a + ?1", 1), 1);
    ASSERT_TRUE(connection.execute_batch("DROP TABLE t; CREATE TABLE t (z, a); INSERT INTO t VALUES (0, 1);"));
    EXPECT_EQ(*connection.execute("UPDATE t SET a = a + ?1", 1), 1);

    Connection moved = std::move(connection);
    EXPECT_EQ(*moved.execute("UPDATE t SET a = a + ?1", 1), 1);
    EXPECT_EQ(*query_int(moved, "SELECT a FROM t"), 3);

    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            auto statement = moved.prepare_cached(fmt::format("SELECT a + {} FROM t", i));
            ASSERT_TRUE(statement) << statement.error();
            ASSERT_TRUE(*statement->step());
            EXPECT_EQ(*statement->column_int64(0), 3 + i);
        }
    }
}

// A cached statement whose run failed goes back reset: the next use of the same compiled
// statement runs with its own values, and the text is compiled only once.
TEST(SqliteStatementCache, ReusesAStatementAfterItsRunFailed)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a UNIQUE)"));
    auto const baseline = connection.cached_statements();
    constexpr char const* INSERT = "INSERT INTO t VALUES (?1)";
    struct Case {
        std::string value;
        char const* error; // null when the insert must succeed
    };
    std::vector<Case> const cases {
        { "x", nullptr },
        { "x", "UNIQUE constraint failed: t.a" },
        { "y", nullptr },
        { "y", "UNIQUE constraint failed: t.a" },
        { "z", nullptr },
    };
    for (auto const& step : cases) {
        SCOPED_TRACE(step.value);
        auto inserted = connection.execute(INSERT, step.value);
        if (step.error) {
            ASSERT_FALSE(inserted);
            EXPECT_EQ(inserted.error(), step.error);
        } else {
            ASSERT_TRUE(inserted) << inserted.error();
        }
    }
    EXPECT_EQ(*query_int(connection, "SELECT COUNT(*) FROM t"), 3);
    EXPECT_EQ(connection.cached_statements(), baseline + 1);
}

// Texts bound by execute are not copied; once it returns the statement must hold none of
// them, or its next user would read freed memory.
TEST(SqliteStatementCache, ExecuteLeavesNoBorrowedTextBehind)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a)"));
    constexpr char const* INSERT = "INSERT INTO t SELECT ?1 WHERE ?1 IS NOT NULL";
    {
        std::string value(100, 'v');
        ASSERT_TRUE(connection.execute(INSERT, value));
        value.assign(100, 'w');
    }
    auto again = connection.prepare_cached(INSERT);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again->run(), 0) << "a value of the previous run was still bound";
    auto stored = connection.prepare("SELECT a FROM t");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(*stored->step());
    EXPECT_EQ(*stored->column_text(0), std::string(100, 'v'));
}

// BEGIN, COMMIT and the statements of a transaction stay compiled across its end, whether it
// committed, rolled back or failed to commit.
TEST(SqliteStatementCache, StatementsOutliveRolledBackAndFailedTransactions)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("PRAGMA foreign_keys = ON;"
                                         "CREATE TABLE parent (id PRIMARY KEY);"
                                         "CREATE TABLE child (parent_id REFERENCES parent(id) DEFERRABLE "
                                         "INITIALLY DEFERRED);"
                                         "INSERT INTO parent VALUES ('p');"));
    constexpr char const* INSERT = "INSERT INTO child VALUES (?1)";
    enum class End { RolledBack, FailedCommit, Committed };
    struct Case {
        char const* name;
        char const* parent;
        End end;
    };
    std::vector<Case> const cases {
        { "rolled back", "p", End::RolledBack },
        { "failed commit", "nobody", End::FailedCommit },
        { "committed", "p", End::Committed },
        { "rolled back again", "p", End::RolledBack },
        { "committed again", "p", End::Committed },
    };
    for (auto const& step : cases) {
        SCOPED_TRACE(step.name);
        auto transaction = Transaction::begin(connection);
        ASSERT_TRUE(transaction) << transaction.error();
        ASSERT_TRUE(connection.execute(INSERT, std::string(step.parent)));
        if (step.end == End::RolledBack) {
            transaction->rollback();
        } else {
            auto committed = transaction->commit();
            EXPECT_EQ(committed.has_value(), step.end == End::Committed);
        }
        EXPECT_FALSE(connection.in_transaction());
    }
    EXPECT_EQ(*query_int(connection, "SELECT COUNT(*) FROM child"), 2);
}

// More statements held at once than the cache keeps: none in use is finalized under its
// holder, and the cache goes on serving afterwards.
TEST(SqliteStatementCache, HoldsMoreStatementsAtOnceThanItKeeps)
{
    auto connection = memory_connection();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<Statement> held;
        for (int i = 0; i < 48; ++i) {
            auto statement = connection.prepare_cached(fmt::format("SELECT a + {} FROM t ORDER BY a", i));
            ASSERT_TRUE(statement) << statement.error();
            ASSERT_TRUE(*statement->step());
            held.push_back(std::move(*statement));
        }
        for (int i = 0; i < 48; ++i) {
            ASSERT_TRUE(*held[static_cast<std::size_t>(i)].step());
            EXPECT_EQ(*held[static_cast<std::size_t>(i)].column_int64(0), 2 + i);
        }
    }
    EXPECT_LE(connection.cached_statements(), 32u);
}

// Closing the connection finalizes what the cache keeps. A statement left behind would keep
// the connection alive as a zombie, with its file, its locks and its write-ahead log.
TEST(SqliteStatementCache, IsEmptiedWhenTheConnectionCloses)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "closing.db").string();
    {
        auto connection = Connection::open(path);
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (a);"));
        auto transaction = Transaction::begin(*connection);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (?1)", 1));
        ASSERT_TRUE(transaction->commit());
        ASSERT_EQ(*query_int(*connection, "SELECT COUNT(*) FROM t"), 1);
        ASSERT_GT(connection->cached_statements(), 0u);
        ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    }
    // The last connection to close checkpoints the log and removes it.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// SQLite here does not check a handle it is given: every call on a closed connection must stop
// before it reaches SQLite, statements failing and switches doing nothing.
TEST(SqliteConnection, AClosedConnectionFailsStatementsAndIgnoresSwitches)
{
    tarvo::testing::TempDir dir;
    auto opened = Connection::open((dir / "closed.db").string());
    ASSERT_TRUE(opened) << opened.error();
    auto connection = std::move(*opened);
    ASSERT_TRUE(connection.execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (a)"));
    connection.close();

    struct Call {
        char const* name;
        std::function<Result<void>()> run;
    };
    Call const statements[] = {
        { "execute_batch", [&] { return connection.execute_batch("SELECT 1"); } },
        { "prepare", [&]() -> Result<void> { return connection.prepare("SELECT 1").map([](auto&&) {}); } },
        { "execute",
            [&]() -> Result<void> { return connection.execute("INSERT INTO t VALUES (1)").map([](auto) {}); } },
        { "checkpoint_passive", [&] { return connection.checkpoint_passive(); } },
        { "checkpoint_truncate", [&] { return connection.checkpoint_truncate(); } },
        { "copy_pages_to",
            [&] {
                auto destination = memory_connection();
                return connection.copy_pages_to(destination);
            } },
    };
    for (auto const& statement : statements) {
        SCOPED_TRACE(statement.name);
        auto outcome = statement.run();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "the connection is closed");
    }

    std::atomic<int> frames { 0 };
    connection.defer_checkpoints_to(&frames);
    connection.resume_auto_checkpoint(1000);
    connection.wait_for_locks(10);
    int (*go_on)(void*) = [](void*) { return 0; };
    connection.set_progress_handler(1, go_on, nullptr);
    connection.rollback_if_open();
    EXPECT_FALSE(connection.set_triggers_enabled(true));
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_FALSE(connection.check_in_transaction());
    EXPECT_FALSE(connection.last_failure_refused_values());
    EXPECT_EQ(connection.changes(), 0);
    EXPECT_EQ(connection.total_changes(), 0);
    EXPECT_EQ(connection.last_insert_rowid(), 0);
    EXPECT_EQ(connection.error_message(), "the connection is closed");
}

TEST(SqliteConnection, OpenFailsWithSqliteText)
{
    tarvo::testing::TempDir dir;
    auto connection = Connection::open((dir / "missing" / "x.db").string());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "unable to open database file");
}

} // namespace
} // namespace tarvo::db
