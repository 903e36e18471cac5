/*
 * Runs the stock database against real SQLite files in temporary directories, and in memory where
 * no file is needed. A test opens a Database, takes a guard from get_connection and reaches the
 * SQLite connection through it; the guard keeps the connection until its scope ends, which is why
 * many guards sit in blocks of their own. Copies of a Database share that one connection, while
 * backups and readers go through their own. Deferrals hold back checkpoints for as long as they
 * live, and close ends the connection for every copy. The last tests cover the form and the order
 * of the version 7 identifiers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "db/database.hpp"
#include "db_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db {
namespace {

using testing::count_of;
using testing::no_configuration;
using testing::open_database;
using testing::query_text;

TEST(StockDatabase, ANewFileGetsTheDefaultCabinetRow)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    auto database = open_database(path);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->db_path(), std::optional<std::string>(path));
    EXPECT_TRUE(std::filesystem::exists(path));

    auto guard = database->get_connection();
    ASSERT_TRUE(guard);
    auto statement = guard->connection().prepare(
        "SELECT id, cabinet_id, location, num_doors, num_shelves, num_positions_per_shelf, created_at, updated_at, "
        "unixepoch() FROM cabinet_config");
    ASSERT_TRUE(statement);
    // A row has to be stepped to before its columns can be read, so a missing row stops the test
    // here.
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->column_text(0), "singleton");
    EXPECT_EQ(*statement->column_text(1), "CAB-001");
    EXPECT_EQ(*statement->column_text(2), "Emergency Department - Station 2");
    EXPECT_EQ(*statement->column_int64(3), 16);
    EXPECT_EQ(*statement->column_int64(4), 4);
    EXPECT_EQ(*statement->column_int64(5), 8);
    // The row's creation time is compared with unixepoch() from the same query, so both are in
    // seconds; 60 of them are allowed between the open and this read.
    EXPECT_GE(*statement->column_int64(6), *statement->column_int64(8) - 60);
    EXPECT_EQ(*statement->column_optional_int64(7), std::nullopt);
    // A second step without a row proves that the table holds exactly one.
    EXPECT_FALSE(*statement->step());
}

TEST(StockDatabase, ReopeningKeepsTheCabinetRowAndTheConfiguredIdAppliesOnlyToANewRow)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    {
        // The third argument supplies the configured cabinet id. The file is new, so its row takes
        // CAB-77 instead of the default CAB-001.
        auto database = Database::open(path, no_configuration(), [] { return std::optional<std::string>("CAB-77"); });
        ASSERT_TRUE(database) << database.error();
        auto guard = (*database)->get_connection();
        EXPECT_EQ(*query_text(**guard, "SELECT cabinet_id FROM cabinet_config"), std::optional<std::string>("CAB-77"));
        // Changing the location as well shows later that the reopen rewrites no part of the row,
        // not just that it keeps the id.
        ASSERT_TRUE(guard->connection().execute_batch("UPDATE cabinet_config SET location = 'Ward 9'"));
    }
    // The first handle and its guard are gone by now, so this open reads what the file kept. The
    // row exists, so CAB-OTHER must not be applied.
    auto database = Database::open(path, no_configuration(), [] { return std::optional<std::string>("CAB-OTHER"); });
    ASSERT_TRUE(database) << database.error();
    auto guard = (*database)->get_connection();
    EXPECT_EQ(*query_text(**guard, "SELECT cabinet_id || '/' || location FROM cabinet_config"),
        std::optional<std::string>("CAB-77/Ward 9"));
    EXPECT_EQ(count_of(**guard, "SELECT COUNT(*) FROM cabinet_config"), 1);
}

TEST(StockDatabase, OpenFailuresNameTheStepAndLeaveTheFileAlone)
{
    tarvo::testing::TempDir dir;
    // SQLite opens a file without reading its header, so garbage passes the open and fails at the
    // first statement that needs the content, here the switch to WAL mode.
    auto not_a_database = dir.write("garbage.db", std::string(4096, 'x'));

    struct Case {
        char const* name;
        std::string path;
        char const* error;
    };
    Case cases[] = {
        { "missing directory", (dir / "no-such-dir" / "tracking_cabinet.db").string(),
            "Failed to open database: unable to open database file" },
        { "not a database", not_a_database.string(), "Failed to set WAL mode: file is not a database" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto database = Database::open(c.path, no_configuration());
        ASSERT_FALSE(database);
        EXPECT_EQ(database.error(), c.error);
    }
    // The failed open must not have turned the garbage into a fresh database, nor made the missing
    // directory.
    EXPECT_EQ(tarvo::testing::read_file(not_a_database), std::string(4096, 'x'));
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
}

// Another process's write lock that outlasts every wait: the open is tried again while its
// caller agrees, each further open logged with its number, and then fails with the step's own
// text; the caller hears of each wait on the lock. A failure of another kind is not tried again.
// Only a lock and a file system without space pass by themselves; the open tries again for those.
TEST(StockDatabase, AFailedStepsCauseCanPassOnlyForALockOrSpace)
{
    struct Case {
        char const* error;
        int system_errno;
        PassingCause cause;
    };
    // The text decides first and the errno only refines it: "disk I/O error" counts as lack of
    // space with ENOSPC but not with EIO, while a malformed image stays permanent even when errno
    // says ENOSPC.
    Case const cases[] = {
        { "Failed to execute schema: database is locked", 0, PassingCause::Lock },
        { "Failed to update num_doors: database or disk is full", 0, PassingCause::Space },
        { "Failed to set WAL mode: disk I/O error", ENOSPC, PassingCause::Space },
        { "Failed to set WAL mode: disk I/O error", EIO, PassingCause::None },
        { "Failed to set WAL mode: file is not a database", 0, PassingCause::None },
        { "Failed to execute schema: database disk image is malformed", ENOSPC, PassingCause::None },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(passing_cause(c.error, c.system_errno), c.cause);
    }
}

// After a close the file alone holds the writes, and every copy of the handle refuses the connection.
TEST(StockDatabase, ACloseCopiesTheLogBackAndEndsTheConnection)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    auto database = open_database(path);
    ASSERT_TRUE(database);
    {
        // The guard ends with this block, so the test itself holds no connection when close runs.
        auto guard = database->get_connection();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->connection().execute("UPDATE cabinet_config SET location = 'closed'"));
    }
    // The log has to exist before the close, or its absence afterwards would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    // Taken before the close, so the refusal below shows that the closed state is shared between
    // handles and not kept in each.
    auto copy = *database;
    ASSERT_TRUE(database->close());
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
    auto refused = copy.get_connection();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to lock database connection: the database is closed");
    EXPECT_TRUE(database->close()) << "a second close changes nothing";

    auto moved = dir / "alone.db";
    // Only the main file is copied. Had the update still been in the log, the copy would show the
    // old location.
    std::filesystem::copy_file(path, moved);
    auto reopened = open_database(moved.string());
    ASSERT_TRUE(reopened);
    auto guard = reopened->get_connection();
    ASSERT_TRUE(guard);
    EXPECT_EQ(*query_text(**guard, "SELECT location FROM cabinet_config"), std::optional<std::string>("closed"));
}

TEST(StockDatabase, AnOpenThatStillFindsTheLockTakenIsTriedAgainWhileItsCallerAgrees)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    // Creates the complete schema and closes at once, so the later open has just the dropped view
    // to restore.
    ASSERT_TRUE(open_database(path));
    // A plain connection outside Database plays the other process: SQLite's file locks apply
    // between connections, also within one process.
    auto holder = Connection::open(path);
    ASSERT_TRUE(holder);
    // A current file opens without a write; this one needs its view back.
    ASSERT_TRUE(holder->execute_batch("DROP VIEW recent_activity"));
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, and keeps
    // it until the ROLLBACK.
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));

    int asked = 0;
    int waits = 0;
    // The second member is asked before each further open and the third is told of each wait. With
    // ++asked < 3 the answers are yes (1), yes (2) and no (3), so the open runs three times in
    // all.
    LockWait wait { 20, [&] { return ++asked < 3; }, [&] { ++waits; } };
    // A result needs a value before the lambda assigns it. This text lacks the "Failed to "
    // prefix, so a lambda that never ran would fail the checks below.
    Result<std::shared_ptr<Database>> opened = fail_text("not run");
    auto log = tarvo::testing::captured_log_of(
        "tarvo_tracking_lib=debug", [&] { opened = Database::open(path, no_configuration(), {}, wait); });
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Failed to ")) << opened.error();
    EXPECT_TRUE(opened.error().ends_with(": database is locked")) << opened.error();
    EXPECT_EQ(asked, 3);
    // Each of the three attempts meets the lock and reports at least one wait. How often an
    // attempt waits is not fixed, hence a lower bound.
    EXPECT_GE(waits, 3);
    for (char const* retry : { "(attempt 2)", "(attempt 3)" })
        EXPECT_NE(log.find(std::string("Database still locked by another connection, opening it again ") + retry),
            std::string::npos)
            << log;
    // The third answer was no, so a fourth attempt would mean that the caller's refusal was
    // ignored.
    EXPECT_EQ(log.find("(attempt 4)"), std::string::npos);

    ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
    asked = 0;
    waits = 0;
    // With the lock free the same open succeeds at the first attempt, so neither callback may run.
    auto database = Database::open(path, no_configuration(), {}, wait);
    ASSERT_TRUE(database);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(waits, 0);

    // The open's listener goes with the open; the commands' statements still wait for the lock.
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
    {
        auto guard = (*database)->get_connection();
        ASSERT_TRUE(guard);
        // The connection that opened without trouble now meets the lock in an ordinary statement
        // and reports SQLite's own text, with no step in front.
        auto written = guard->connection().execute("UPDATE cabinet_config SET location = 'x'");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "database is locked");
    }
    // Still 0 although the update was held up by the lock: the callback given to the open is no
    // longer attached to the connection.
    EXPECT_EQ(waits, 0);
    ASSERT_TRUE(holder->execute_batch("ROLLBACK"));

    auto missing = tarvo::testing::captured_log_of("tarvo_tracking_lib=debug",
        [&] { opened = Database::open((dir / "no-such-dir/x.db").string(), no_configuration(), {}, wait); });
    EXPECT_FALSE(opened);
    // A missing directory is not a lock, so the caller is not even asked whether to go on.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(missing.find("opening it again"), std::string::npos);
}

TEST(StockDatabase, BackupIsAConsistentCopyBesideTheDatabase)
{
    tarvo::testing::TempDir dir;
    // A quote in the path must reach the file name unchanged.
    auto path = (dir / "o'brien.db").string();
    auto database = open_database(path);
    ASSERT_TRUE(database);
    // The guard is a temporary that dies with this statement, so the insert is committed and the
    // connection free before the backup starts.
    ASSERT_TRUE((*database->get_connection())
                    ->execute_batch("INSERT INTO patients (id, name, created_at) VALUES ('P1', 'Ana', 1)"));
    // An older backup under the same name must be replaced, not kept and not taken for a failure.
    auto stale = dir.write("o'brien.db.backup", "stale");

    auto backup = database->create_backup();
    ASSERT_EQ(backup, std::optional<std::string>(path + ".backup"));
    // The copy is made under the .partial name, so a finished backup must leave nothing there.
    EXPECT_FALSE(std::filesystem::exists(path + ".backup.partial"));

    // One file on its own: not marked for a write-ahead log it does not have (header bytes 18-19).
    auto bytes = tarvo::testing::read_file(*backup);
    // Guards the two index reads below; a shorter file would put them out of bounds.
    ASSERT_GT(bytes.size(), 20u);
    // In SQLite's header these bytes are the write and read format versions: 1 stands for a
    // rollback journal, 2 for a write-ahead log.
    EXPECT_EQ(bytes[18], 1);
    EXPECT_EQ(bytes[19], 1);
    EXPECT_FALSE(std::filesystem::exists(*backup + "-wal"));

    auto copy = Connection::open(*backup);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*query_text(*copy, "SELECT name FROM patients WHERE id = 'P1'"), std::optional<std::string>("Ana"));
    // The right row alone would not show that the remaining pages are sound, so SQLite checks the
    // whole copy.
    EXPECT_EQ(*query_text(*copy, "PRAGMA integrity_check"), std::optional<std::string>("ok"));
}

// The copy reads through its own connection: a holder of the shared one (a dispense mid-way)
// neither waits for it nor is copied half-done.
TEST(StockDatabase, TheBackupTakesNoSharedLock)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    auto database = open_database(path);
    ASSERT_TRUE(database);
    // Held across create_backup on the same thread: a backup that waited for the shared connection
    // would never return.
    auto guard = database->get_connection();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->execute_batch("INSERT INTO patients (id, name, created_at) VALUES ('P1', 'Ana', 1)"));
    // P2 is inserted but its transaction stays open, so a copy that read through this connection
    // would include it.
    ASSERT_TRUE((*guard)->execute_batch("BEGIN; INSERT INTO patients (id, name, created_at) VALUES ('P2', 'Luis', 1)"));
    auto backup = database->create_backup();
    ASSERT_TRUE(backup);
    auto copy = Connection::open(*backup);
    ASSERT_TRUE(copy);
    // P1 alone, since it was committed by a statement of its own before the BEGIN; the backup's
    // connection sees committed rows only.
    EXPECT_EQ(*query_text(*copy, "SELECT group_concat(id) FROM patients"), std::optional<std::string>("P1"));
}

TEST(StockDatabase, AFailedBackupKeepsThePreviousOne)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    auto database = open_database(path);
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->create_backup());
    auto previous = tarvo::testing::read_file(path + ".backup");

    // A non-empty directory where the copy would be written makes the copy fail.
    dir.write("tracking_cabinet.db.backup.partial/blocker", "x");
    // The new row makes the data differ from the first backup, so a second one that did get
    // written would show up in the byte comparison.
    ASSERT_TRUE((*database->get_connection())
                    ->execute_batch("INSERT INTO patients (id, name, created_at) VALUES ('P2', 'Luis', 1)"));
    EXPECT_EQ(database->create_backup(), std::nullopt);
    // The old backup has to survive byte for byte, which rules out deleting or truncating it
    // before the new copy is complete.
    EXPECT_EQ(tarvo::testing::read_file(path + ".backup"), previous);
}

// While checkpoints are deferred, commits leave the log alone, also past the automatic threshold.
// Once the last deferral went, the log is copied back without the connection and only then do
// automatic checkpoints resume; a run that starts before that copy keeps them deferred.
TEST(StockDatabase, DeferredCheckpointsRunOffTheLockAndResumeOnceTheLastDeferralsCopyIsDone)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    auto database = open_database(path);
    ASSERT_TRUE(database);
    ASSERT_TRUE((*database->get_connection())->execute_batch("CREATE TABLE pages (body BLOB)"));
    auto file_size = [&] { return std::filesystem::file_size(path); };
    // Takes the connection for the length of the query, so it is called where no guard is held.
    auto auto_checkpoint = [&] { return count_of(**database->get_connection(), "PRAGMA wal_autocheckpoint"); };
    // One commit per page of the log.
    auto write_pages = [&](int commits) {
        auto guard = database->get_connection();
        for (int i = 0; i < commits; ++i)
            ASSERT_TRUE((*guard)->execute_batch("INSERT INTO pages VALUES (zeroblob(3000))"));
    };
    // Computes how large the main file becomes once the log is copied back. The page count
    // includes pages that are still in the log, so the result can be ahead of file_size.
    auto whole_file = [&] {
        auto guard = database->get_connection();
        return static_cast<std::uintmax_t>(
            count_of(**guard, "PRAGMA page_count") * count_of(**guard, "PRAGMA page_size"));
    };
    // 1000 pages is SQLite's own default threshold; a deferral sets it to 0, which turns automatic
    // checkpoints off.
    ASSERT_EQ(auto_checkpoint(), 1000);
    std::uintmax_t whole = 0;
    {
        auto outer = database->defer_checkpoints();
        ASSERT_TRUE(outer.active());
        EXPECT_EQ(auto_checkpoint(), 0);
        auto before = file_size();
        // At about one page per commit this goes well past 1000, so without the deferral an
        // automatic checkpoint would have changed the main file.
        write_pages(1500);
        EXPECT_EQ(file_size(), before) << "a commit checkpointed";
        {
            // Deferrals nest: the end of this one must change nothing while the outer one lives.
            auto inner = database->defer_checkpoints();
            EXPECT_TRUE(inner.active());
        }
        EXPECT_EQ(auto_checkpoint(), 0) << "an inner deferral ended the outer one";
        // There is no copy to wait for here, so this has to return promptly and leave the file as
        // it was.
        database->wait_for_log_copy();
        EXPECT_EQ(file_size(), before) << "copied back while a deferral lives";
        // Measured while the connection can still be taken, because the next block holds it when
        // the value is needed. The outer deferral ends right after this line, and that starts the
        // copy.
        whole = whole_file();
    }
    {
        // The copy goes on while the connection is held; the resume waits for the connection.
        auto held = database->get_connection();
        ASSERT_TRUE(held);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls the size instead of calling wait_for_log_copy, which also covers the resume and
        // would therefore wait for the connection held here. The deadline makes a copy that never
        // comes fail the check instead of hanging the test.
        while (file_size() < whole && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(file_size(), whole);
    }
    // The guard is gone, so the resume can take the connection and this wait can end; only then is
    // the threshold 1000 again.
    database->wait_for_log_copy();
    EXPECT_EQ(auto_checkpoint(), 1000);

    // A run that starts right after another, mostly while the other's copy is still under way
    // (it copies 1,200 pages): whichever comes first, checkpoints stay deferred while it lives.
    {
        // An optional declared outside lets the second deferral start after the first has ended
        // and still outlive the block of the first.
        std::optional<CheckpointDeferral> next;
        {
            auto first = database->defer_checkpoints();
            write_pages(1200);
        }
        next.emplace(database->defer_checkpoints());
        ASSERT_TRUE(next->active());
        // Returns once the first run's copy is over. That copy must notice the new deferral and
        // leave the threshold at 0.
        database->wait_for_log_copy();
        EXPECT_EQ(auto_checkpoint(), 0) << "a copy that ended resumed checkpoints under a live deferral";
        write_pages(1200);
        // Taken again because the second run enlarged the database, and inside the block, before
        // the last deferral goes.
        whole = whole_file();
    }
    database->wait_for_log_copy();
    EXPECT_EQ(file_size(), whole);
    EXPECT_EQ(auto_checkpoint(), 1000);
    auto reader = database->open_reader();
    ASSERT_TRUE(reader);
    // The three runs add 1500 + 1200 + 1200 = 3900 rows, so none was lost on the way from the log
    // to the file.
    EXPECT_EQ(count_of(*reader, "SELECT COUNT(*) FROM pages"), 3900);
}

// A stop that did not wait for a long run of slices closes the connection under the run's
// deferrals: each one that goes afterwards leaves the closed connection and the file alone. A
// stop right after a run waits for the run's copy back, or stops it, and closes as always.
TEST(StockDatabase, DeferralsThatOutliveTheCloseDoNothing)
{
    // Says what happens besides the outer deferral: nothing, a second deferral inside it, or its
    // end just before the close.
    enum class After { Nothing, InnerDeferral, EndedBeforeTheClose };
    struct Case {
        char const* name;
        int commits;
        After after;
    };
    // 1200 commits exceed the automatic threshold of 1000 pages, so those cases close with a log
    // that a checkpoint would already have been due for; 5 commits stay far below it.
    Case const cases[] = {
        { "one deferral", 5, After::Nothing },
        { "an inner deferral too", 5, After::InnerDeferral },
        { "a log past the threshold", 1200, After::Nothing },
        { "a copy asked for just before the close", 1200, After::EndedBeforeTheClose },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::testing::TempDir dir;
        auto path = (dir / "tracking_cabinet.db").string();
        auto database = open_database(path);
        ASSERT_TRUE(database);
        ASSERT_TRUE((*database->get_connection())->execute_batch("CREATE TABLE pages (body BLOB)"));
        {
            // Optionals let each case choose when a deferral ends. Unless it was reset earlier,
            // the outer one lives until this block ends, which is after the close.
            std::optional<CheckpointDeferral> outer(database->defer_checkpoints());
            ASSERT_TRUE(outer->active());
            std::optional<CheckpointDeferral> inner;
            if (c.after == After::InnerDeferral)
                inner.emplace(database->defer_checkpoints());
            {
                auto guard = database->get_connection();
                ASSERT_TRUE(guard);
                for (int i = 0; i < c.commits; ++i)
                    ASSERT_TRUE((*guard)->execute_batch("INSERT INTO pages VALUES (zeroblob(3000))"));
            }
            // Ending the only deferral asks for the copy back, so the close that follows at once
            // may find that copy still running.
            if (c.after == After::EndedBeforeTheClose)
                outer.reset();
            ASSERT_TRUE(database->close());
            // A deferral asked for after the close is handed out inactive instead of failing.
            EXPECT_FALSE(database->defer_checkpoints().active());
            // Ends the inner deferral before the outer one, both on a closed connection.
            inner.reset();
        }
        // If a late deferral had wrongly started a copy, this lets it finish first, so the check
        // for a new log cannot pass by being too early.
        database->wait_for_log_copy();
        EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << "a copy back after the close made a log again";
        EXPECT_FALSE(database->get_connection());
        auto reopened = open_database(path);
        ASSERT_TRUE(reopened);
        // The rows must be in the file whichever way the log was copied back, by the close or by a
        // copy before it.
        EXPECT_EQ(count_of(**reopened->get_connection(), "SELECT COUNT(*) FROM pages"), c.commits);
    }
}

TEST(StockDatabase, WithoutAFileNothingIsDeferred)
{
    // Without a path there is no file and no log to hold back, so the deferral is inactive and the
    // wait has nothing to wait for.
    auto database = Database::open(std::nullopt, no_configuration());
    ASSERT_TRUE(database) << database.error();
    auto deferral = (*database)->defer_checkpoints();
    EXPECT_FALSE(deferral.active());
    (*database)->wait_for_log_copy();
}

TEST(StockDatabase, AHandleWithoutPathMakesNoBackup)
{
    auto database = Database::open(std::nullopt, no_configuration());
    ASSERT_TRUE(database) << database.error();
    EXPECT_EQ((*database)->db_path(), std::nullopt);
    EXPECT_EQ((*database)->create_backup(), std::nullopt);
}

// A reader sees committed rows while the shared connection holds a write transaction open,
// refuses writes, and does not exist for a database without a file.
TEST(StockDatabase, ReadersReadBesideAnOpenWriteAndNeverWrite)
{
    tarvo::testing::TempDir dir;
    auto database = open_database((dir.path() / "stock.db").string());
    ASSERT_TRUE(database);
    // Opened before the write begins, so the reader has to follow later commits and not just the
    // state at its own opening.
    auto reader = database->open_reader();
    ASSERT_TRUE(reader) << reader.error();

    auto guard = database->get_connection();
    // The first insert commits by itself and the second stays inside the open transaction, so the
    // reader must count 1 and not 2.
    ASSERT_TRUE(guard->connection().execute_batch(
        "INSERT INTO patients (id, name, created_at) VALUES ('kept', 'A', 1);"
        "BEGIN IMMEDIATE; INSERT INTO patients (id, name, created_at) VALUES ('pending', 'B', 1);"));
    EXPECT_EQ(count_of(*reader, "SELECT COUNT(*) FROM patients"), 1);
    auto write = reader->execute_batch("INSERT INTO patients (id, name, created_at) VALUES ('no', 'C', 1)");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "attempt to write a readonly database");

    auto in_memory = Database::open(std::nullopt, no_configuration());
    ASSERT_TRUE(in_memory);
    auto none = (*in_memory)->open_reader();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the database has no file to read");
}

// Whatever a holder leaves open (a forgotten transaction, a COMMIT that failed) is rolled
// back before the next holder gets the connection.
TEST(StockDatabase, TheGuardRollsBackWhatItsHolderLeftOpen)
{
    auto opened = Database::open(std::nullopt, no_configuration());
    ASSERT_TRUE(opened);
    auto& database = **opened;
    {
        auto guard = database.get_connection();
        // DEFERRABLE INITIALLY DEFERRED moves the foreign key check from the insert to the COMMIT,
        // which gives the test a COMMIT that fails.
        ASSERT_TRUE(guard->connection().execute_batch(
            "CREATE TEMP TABLE parent (id PRIMARY KEY);"
            "CREATE TEMP TABLE child (parent_id REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
        // The block ends with this transaction open; destroying the guard is what has to roll it
        // back.
        ASSERT_TRUE(guard->connection().execute_batch("BEGIN TRANSACTION; INSERT INTO patients (id, name, created_at) "
                                                      "VALUES ('forgotten', 'X', 1);"));
    }
    {
        auto guard = database.get_connection();
        EXPECT_FALSE(guard->connection().in_transaction());
        EXPECT_EQ(count_of(**guard, "SELECT COUNT(*) FROM patients"), 0);
        // 'nobody' has no parent row. The insert is accepted all the same, and the violation
        // surfaces at the COMMIT.
        ASSERT_TRUE(guard->connection().execute_batch("BEGIN TRANSACTION; INSERT INTO child VALUES ('nobody');"
                                                      "INSERT INTO patients (id, name, created_at) VALUES ('half', "
                                                      "'Y', 1);"));
        auto commit = guard->connection().execute_batch("COMMIT");
        ASSERT_FALSE(commit);
        EXPECT_EQ(commit.error(), "FOREIGN KEY constraint failed");
        // SQLite keeps the transaction open after such a COMMIT, so without the guard's rollback
        // 'half' would reach the next holder.
        EXPECT_TRUE(guard->connection().in_transaction());
    }
    auto guard = database.get_connection();
    EXPECT_FALSE(guard->connection().in_transaction());
    EXPECT_EQ(count_of(**guard, "SELECT COUNT(*) FROM patients"), 0);
}

TEST(StockDatabase, CopiesShareOneConnectionAndNeverInterleave)
{
    tarvo::testing::TempDir dir;
    auto database = open_database((dir / "tracking_cabinet.db").string());
    ASSERT_TRUE(database);
    ASSERT_TRUE((*database->get_connection())
                    ->execute_batch("CREATE TABLE counter (value INTEGER); "
                                    "INSERT INTO counter VALUES (0);"));
    // A copy of the handle, not a second open: both threads go through the same connection and its
    // lock.
    Database copy = *database;

    // Each increment reads and writes in two statements; interleaving would lose updates.
    auto work = [](Database const& handle) {
        for (int i = 0; i < 300; ++i) {
            // Taken anew in each round and held over the read and the write, so the threads can
            // alternate between increments but never inside one.
            auto guard = handle.get_connection();
            ASSERT_TRUE(guard);
            auto value = testing::query_int(**guard, "SELECT value FROM counter");
            ASSERT_TRUE(value);
            ASSERT_TRUE(guard->connection().execute("UPDATE counter SET value = ?1", *value + 1));
        }
    };
    // std::thread copies its arguments, so std::cref is needed to hand over these very handles.
    std::thread first(work, std::cref(*database));
    std::thread second(work, std::cref(copy));
    first.join();
    second.join();
    // Two threads with 300 increments each give 600; any lost update would leave less.
    EXPECT_EQ(count_of(**database->get_connection(), "SELECT value FROM counter"), 600);
}

TEST(StockDatabase, AHolderLeavingByExceptionBreaksTheLock)
{
    tarvo::testing::TempDir dir;
    auto database = open_database((dir / "tracking_cabinet.db").string());
    ASSERT_TRUE(database);
    try {
        auto guard = database->get_connection();
        ASSERT_TRUE(guard);
        // The guard is destroyed while the exception unwinds the block, and that is how it tells a
        // failed holder from one that left normally.
        throw std::runtime_error("boom");
    } catch (std::runtime_error const&) {
    }
    auto guard = database->get_connection();
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), "Failed to lock database connection: poisoned lock: another task failed inside");
    // The broken lock stops the backup too, although the backup does not wait for a holder of the
    // shared connection.
    EXPECT_EQ(database->create_backup(), std::nullopt);
}

// 8-4-4-4-12 lowercase hex digits, version 7, RFC variant (10xx).
bool has_v7_form(std::string const& id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23; every other
        // position must be a digit or a to f.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Position 14 opens the third group and carries the version. Position 19 opens the fourth,
    // where the bits 10xx leave 8, 9, a or b.
    return id[14] == '7' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(UuidV7, HasTheVersionSevenFormInLowercase)
{
    // The checker is tested first: each of these breaks one rule, so a checker that accepted
    // everything would fail here.
    EXPECT_FALSE(has_v7_form("0190a5b2-1c3d-4e5f-8a6b-7c8d9e0f1a2b")); // version 4
    EXPECT_FALSE(has_v7_form("0190a5b2-1c3d-7e5f-ca6b-7c8d9e0f1a2b")); // variant 110
    EXPECT_FALSE(has_v7_form("0190A5B2-1C3D-7E5F-8A6B-7C8D9E0F1A2B")); // upper case
    for (int i = 0; i < 200; ++i) {
        auto id = generate_uuid_v7();
        ASSERT_TRUE(has_v7_form(id)) << id;
    }
}

TEST(UuidV7, CarriesTheMillisecondsInItsFirstFortyEightBits)
{
    // A fixed clock makes the time part predictable. The value has twelve hex digits, 48 bits,
    // which the text form splits into 8 and 4.
    UuidV7Generator generator([] { return std::int64_t { 0x0123456789ab }; });
    auto id = generator.next();
    EXPECT_EQ(id.substr(0, 14), "01234567-89ab-");
    EXPECT_EQ(id[14], '7');
}

TEST(UuidV7, SortsInCreationOrder)
{
    struct Case {
        char const* name;
        std::vector<std::int64_t> clock;
    };
    // Identifiers must keep rising even when the clock does not: 2000 of them share one
    // millisecond, and a step back from 5000 to 4000 must not sort before what was already given
    // out.
    Case cases[] = {
        { "clock moving on", { 1000, 1001, 1002, 5000 } },
        { "clock standing still", std::vector<std::int64_t>(2000, 1000) },
        { "clock stepping back", { 5000, 5000, 4000, 3000, 5001, 10, 5002 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t tick = 0;
        // Plays the readings in turn and repeats the last one if the generator asks more often
        // than there are entries, so the index stays in range.
        UuidV7Generator generator([&] { return c.clock[std::min(tick++, c.clock.size() - 1)]; });
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.clock.size(); ++i)
            ids.push_back(generator.next());
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // is_sorted accepts equal neighbours, so duplicates need a check of their own; in a sorted
        // list they stand side by side.
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "duplicate identifier";
    }

    // The same two properties for the shared generator behind generate_uuid_v7, which runs on its
    // own clock.
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i)
        ids.push_back(generate_uuid_v7());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

} // namespace
} // namespace tarvo::db
