// The SQLite wrapper: connecting, binding, stepping, fetching owned values, and its fixed
// error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/SqliteDb.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sqlite_db::Command;
using sqlite_db::Database;
using sqlite_db::Field;
using sqlite_db::Query;
using sqlite_db::RowSet;

namespace {

// The runtime error's text of a call, or "" when it throws none.
template <typename Fn>
std::string ErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

class SqliteDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(machine_.DriveC() / "data");
    ASSERT_TRUE(db_.Connect(std::wstring(L"C:\\data\\test.db"), std::wstring()));
    ASSERT_EQ(db_.Execute("CREATE TABLE t (k TEXT NOT NULL, v, UNIQUE(k))"), SQLITE_OK);
  }

  std::filesystem::path HostFile() const { return machine_.DriveC() / "data" / "test.db"; }

  sandpiper::test::TempMachine machine_;
  Database db_;
};

TEST_F(SqliteDbTest, ConnectMapsTheWindowsPathAndKeepsAFirstConnection) {
  EXPECT_TRUE(std::filesystem::exists(HostFile()));
  EXPECT_TRUE(db_.Connected());
  sqlite3* first = db_.Handle();
  EXPECT_TRUE(db_.Connect(std::string("C:\\data\\other.db"), std::string()));
  EXPECT_EQ(db_.Handle(), first) << "an open holder keeps its first connection";
  EXPECT_FALSE(std::filesystem::exists(machine_.DriveC() / "data" / "other.db"));
}

TEST_F(SqliteDbTest, ConnectFailsCleanlyAndMaySucceedLater) {
  struct Case {
    const char* name;
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"missing folder", "C:\\missing\\x.db", ""},
      {"a drive the machine lacks", "Q:\\x.db", ""},
      {"empty path", "", ""},
      {"a key this SQLite cannot apply", "C:\\data\\keyed.db", "secret"},
  };
  for (const Case& c : cases) {
    Database db;
    EXPECT_FALSE(db.Connect(c.path, c.key)) << c.name;
    EXPECT_FALSE(db.Connected()) << c.name;
    EXPECT_EQ(db.Handle(), nullptr) << c.name;
    EXPECT_EQ(ErrorOf([&] { Query q(db, "SELECT 1"); }), "failed to prepare statement") << c.name;
  }
  Database later;
  EXPECT_FALSE(later.Connect(std::string("C:\\missing\\x.db"), std::string()));
  std::filesystem::create_directories(machine_.DriveC() / "missing");
  EXPECT_TRUE(later.Connect(std::string("C:\\missing\\x.db"), std::string()));
  later.Disconnect();
  EXPECT_FALSE(later.Connected());
}

TEST_F(SqliteDbTest, PrepareFailuresRaiseTheirFixedText) {
  for (const char* sql : {"SELEKT 1", "SELECT * FROM no_such_table", "", "   -- only a comment"}) {
    EXPECT_EQ(ErrorOf([&] { Command c(db_, sql); }), "failed to prepare statement") << sql;
  }
}

TEST_F(SqliteDbTest, BindsOfEveryKindComeBackAsTheirStorageClass) {
  const unsigned char blob[] = {0, 1, 2, 0xFF, 0};
  struct Case {
    const char* key;
    std::function<int(Command&)> bind;
    Field::Kind kind;
  };
  const Case cases[] = {
      {"null", [](Command& c) { return c.BindNull(2); }, Field::Kind::kNull},
      {"int64", [](Command& c) { return c.Bind(2, std::int64_t{-9007199254740993}); }, Field::Kind::kInteger},
      {"uint64", [](Command& c) { return c.Bind(2, std::uint64_t{0xFFFFFFFFFFFFFFFF}); }, Field::Kind::kInteger},
      {"int32", [](Command& c) { return c.Bind(2, std::int32_t{-7}); }, Field::Kind::kInteger},
      {"uint32", [](Command& c) { return c.Bind(2, std::uint32_t{4000000000u}); }, Field::Kind::kInteger},
      {"double", [](Command& c) { return c.Bind(2, 2.5); }, Field::Kind::kReal},
      {"float", [](Command& c) { return c.Bind(2, 0.25f); }, Field::Kind::kReal},
      {"text", [](Command& c) { return c.Bind(2, std::string("中文 text")); }, Field::Kind::kText},
      {"wide", [](Command& c) { return c.Bind(2, std::wstring(L"宽字符")); }, Field::Kind::kText},
      {"blob", [&](Command& c) { return c.BindBlob(2, blob, sizeof blob, true); }, Field::Kind::kBlob},
  };
  for (const Case& c : cases) {
    Command row(db_, "INSERT INTO t (k, v) VALUES (?, ?)");
    ASSERT_EQ(row.Bind(1, c.key), SQLITE_OK) << c.key;
    ASSERT_EQ(c.bind(row), SQLITE_OK) << c.key;
    ASSERT_EQ(row.Execute(), SQLITE_OK) << c.key;
    EXPECT_EQ(row.Changes(), 1) << c.key;
  }
  Query query(db_, "SELECT k, v FROM t ORDER BY rowid");
  const RowSet rows = query.FetchAll();
  ASSERT_EQ(rows.Size(), std::size(cases));
  for (std::size_t i = 0; i < rows.Size(); ++i) {
    EXPECT_EQ(rows.At(i, 0).AsText(), cases[i].key);
    EXPECT_EQ(rows.At(i, 1).GetKind(), cases[i].kind) << cases[i].key;
  }
  EXPECT_TRUE(rows.At(0, 1).IsNull());
  EXPECT_EQ(rows.At(1, 1).AsInt64(), -9007199254740993);
  EXPECT_EQ(rows.At(2, 1).AsInt64(), -1) << "an unsigned 64-bit value keeps its bits";
  EXPECT_EQ(rows.At(3, 1).AsInt64(), -7);
  EXPECT_EQ(rows.At(4, 1).AsInt64(), 4000000000) << "zero-extended";
  EXPECT_EQ(rows.At(5, 1).AsDouble(), 2.5);
  EXPECT_EQ(rows.At(6, 1).AsDouble(), 0.25);
  EXPECT_EQ(rows.At(7, 1).AsText(), "中文 text");
  EXPECT_EQ(rows.At(8, 1).AsText(), "宽字符");
  EXPECT_EQ(rows.At(9, 1).AsBlob(), std::vector<std::uint8_t>(blob, blob + sizeof blob));
  // The sqlite3 shell reads the file we wrote.
  const std::string shell = sandpiper::test::RunTool({"sqlite3", HostFile().string(), "SELECT count(*), typeof(v) FROM t WHERE k='blob'"});
  EXPECT_EQ(shell, "1|blob\n");
}

TEST_F(SqliteDbTest, WrongKindsAndIndexesPastTheEndAreRefused) {
  ASSERT_EQ(db_.Execute("INSERT INTO t VALUES ('a', 42), ('b', 'text')"), SQLITE_OK);
  Query query(db_, "SELECT k, v FROM t ORDER BY k");
  const RowSet rows = query.FetchAll();
  ASSERT_EQ(rows.Size(), 2u);
  EXPECT_EQ(ErrorOf([&] { rows.At(0, 1).AsText(); }), "bad field access") << "an integer read as text";
  EXPECT_EQ(ErrorOf([&] { rows.At(1, 1).AsInt64(); }), "bad field access") << "a text read as an integer";
  EXPECT_EQ(ErrorOf([&] { rows.At(0, 1).AsBlob(); }), "bad field access");
  EXPECT_EQ(ErrorOf([&] { rows.At(1, 1).AsDouble(); }), "bad field access");
  EXPECT_THROW(rows.At(2), std::out_of_range);
  EXPECT_THROW(rows.At(0, 2), std::out_of_range);
}

TEST_F(SqliteDbTest, StepsCountChangesAndReportCodes) {
  Command replace(db_, "INSERT OR REPLACE INTO t (k, v) VALUES (?, ?)");
  replace.BindAll(1, std::string("a"), std::int64_t{1});
  EXPECT_EQ(replace.Execute(), SQLITE_OK);
  Command again(db_, "INSERT OR REPLACE INTO t (k, v) VALUES (?, ?)");
  EXPECT_EQ(again.BindAll(1, std::string("a"), std::int64_t{2}), SQLITE_OK);
  EXPECT_EQ(again.Execute(), SQLITE_OK);
  EXPECT_EQ(again.Changes(), 1) << "a replaced row counts once";

  Command none(db_, "DELETE FROM t WHERE k = ?");
  none.Bind(1, "zzz");
  EXPECT_EQ(none.Execute(), SQLITE_OK);
  EXPECT_EQ(none.Changes(), 0);

  Command duplicate(db_, "INSERT INTO t (k, v) VALUES ('a', 3)");
  EXPECT_EQ(duplicate.Execute(), SQLITE_CONSTRAINT) << "a failed step is a code, not an exception";
  Command nullKey(db_, "INSERT INTO t (k) VALUES (?)");
  nullKey.BindNull(1);
  EXPECT_EQ(nullKey.Execute(), SQLITE_CONSTRAINT);

  Command select(db_, "SELECT v FROM t");
  EXPECT_EQ(select.Execute(), SQLITE_ROW);
  EXPECT_EQ(select.Bind(1, std::int64_t{1}), SQLITE_MISUSE) << "a running statement takes no binds";
  EXPECT_EQ(select.Reset(), SQLITE_OK);
  EXPECT_EQ(select.Bind(5, std::int64_t{1}), SQLITE_RANGE);
}

TEST_F(SqliteDbTest, EmptyResultsBeginAtTheirEnd) {
  Query query(db_, "SELECT k FROM t WHERE k = ?");
  query.Bind(1, "nothing");
  EXPECT_TRUE(query.begin() == query.end());
  Query fetched(db_, "SELECT k FROM t");
  EXPECT_TRUE(fetched.FetchAll().Empty());
}

TEST_F(SqliteDbTest, IteratorsWalkRowsAndStepErrorsRaise) {
  ASSERT_EQ(db_.Execute("INSERT INTO t VALUES ('a', 1), ('b', NULL), ('c', 3)"), SQLITE_OK);
  Query query(db_, "SELECT k, v FROM t ORDER BY k");
  std::string keys;
  int nulls = 0;
  for (auto it = query.begin(); !(it == query.end()); ++it) {
    const sqlite_db::Row row = *it;
    EXPECT_EQ(row.DataCount(), 2);
    keys += row.GetText(0);
    if (row.IsNull(1)) {
      ++nulls;
      EXPECT_EQ(row.GetTextPointer(1), nullptr);
      EXPECT_EQ(row.GetText(1), "");
    }
  }
  EXPECT_EQ(keys, "abc");
  EXPECT_EQ(nulls, 1);

  // A step that fails at run time (an integer overflow in sum()).
  ASSERT_EQ(db_.Execute("INSERT INTO t VALUES ('big1', 9223372036854775807), ('big2', 1)"), SQLITE_OK);
  Query overflow(db_, "SELECT sum(v) FROM t WHERE k LIKE 'big%'");
  EXPECT_EQ(ErrorOf([&] { overflow.FetchAll(); }), "database error");
}

TEST_F(SqliteDbTest, CopiedTextMayBeFreedBeforeTheStep) {
  char* text = static_cast<char*>(std::malloc(16));
  std::strcpy(text, "transient");
  Command insert(db_, "INSERT INTO t (k, v) VALUES (?, 1)");
  insert.BindText(1, text, static_cast<int>(std::strlen(text)), true);
  std::memset(text, 'X', 9);
  std::free(text);
  EXPECT_EQ(insert.Execute(), SQLITE_OK);
  Query query(db_, "SELECT k FROM t");
  EXPECT_EQ(query.FetchAll().At(0, 0).AsText(), "transient");
}

TEST_F(SqliteDbTest, TextWithAZeroByteIsFetchedUpToIt) {
  Command insert(db_, "INSERT INTO t (k, v) VALUES ('z', ?)");
  const char text[] = {'a', 'b', '\0', 'c', 'd'};
  insert.BindText(1, text, sizeof text, true);
  ASSERT_EQ(insert.Execute(), SQLITE_OK);
  Query query(db_, "SELECT v, length(CAST(v AS BLOB)) FROM t");
  const RowSet rows = query.FetchAll();
  EXPECT_EQ(rows.At(0, 0).AsText(), "ab");
  EXPECT_EQ(rows.At(0, 1).AsInt64(), 5) << "the engine holds all five bytes";
}

TEST_F(SqliteDbTest, OnlyTheFirstStatementIsPreparedAndExecuteAllRunsTheRest) {
  const std::string sql = "INSERT INTO t VALUES ('one', 1);  INSERT INTO t VALUES ('two', 2);";
  {
    Command first(db_, sql);
    EXPECT_STREQ(first.Tail(), "  INSERT INTO t VALUES ('two', 2);");
    EXPECT_EQ(first.Execute(), SQLITE_OK);
  }
  Query count(db_, "SELECT count(*) FROM t");
  EXPECT_EQ(count.FetchAll().At(0, 0).AsInt64(), 1);

  Command all(db_, "INSERT INTO t VALUES ('three', 3); INSERT INTO t VALUES ('four', 4); -- end");
  EXPECT_EQ(all.ExecuteAll(), SQLITE_OK);
  EXPECT_EQ(all.Changes(), 2);
  Query total(db_, "SELECT count(*) FROM t");
  EXPECT_EQ(total.FetchAll().At(0, 0).AsInt64(), 3);
}

TEST_F(SqliteDbTest, NamedBindsFindTheirParameter) {
  Command insert(db_, "INSERT INTO t (k, v) VALUES (:key, @value)");
  EXPECT_EQ(insert.Bind(":key", std::string("named")), SQLITE_OK);
  EXPECT_EQ(insert.Bind("@value", std::int64_t{7}), SQLITE_OK);
  EXPECT_EQ(insert.Bind(":missing", std::int64_t{1}), SQLITE_RANGE);
  EXPECT_EQ(insert.Execute(), SQLITE_OK);
  Query query(db_, "SELECT v FROM t WHERE k = 'named'");
  EXPECT_EQ(query.FetchAll().At(0, 0).AsInt64(), 7);
}

}  // namespace
