#pragma once
// One SQL surface over two backends: a SQLite file for a single server, or
// PostgreSQL shared by several server instances. Statements use $1, $2, …
// placeholders, which both backends accept, so every query is written once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::server {

using SqlParam = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

struct SqlResult {
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::int64_t changed = 0;  // rows inserted, updated or deleted

  bool empty() const { return rows.empty(); }
  // Column c of row r as text ("" for NULL) or as a number (0 for NULL).
  const std::string& text(std::size_t r, std::size_t c) const;
  std::int64_t integer(std::size_t r, std::size_t c) const;
};

struct DatabaseError : std::runtime_error {
  DatabaseError(const std::string& what, bool unique) : std::runtime_error(what), unique_violation(unique) {}
  bool unique_violation;
};

struct Connection;  // one backend connection with its prepared statements

// A connection leased from the pool for a run of statements (one transaction).
class Session {
 public:
  explicit Session(Connection& connection) : connection_(connection) {}
  SqlResult exec(std::string_view sql, std::initializer_list<SqlParam> params = {});

 private:
  Connection& connection_;
};

class Database {
 public:
  // target: a "postgresql://" or "postgres://" connection string, or a SQLite
  // file path. Creates the schema when missing.
  static std::unique_ptr<Database> open(const std::string& target, std::size_t connections);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool is_postgres() const { return postgres_; }

  // One statement in its own transaction.
  SqlResult exec(std::string_view sql, std::initializer_list<SqlParam> params = {});

  // Runs fn(Session&) in one transaction: committed when fn returns, rolled back when it throws.
  template <class Fn>
  auto transaction(Fn&& fn) -> decltype(fn(std::declval<Session&>())) {
    Lease lease(*this);
    begin(*lease.connection);
    try {
      Session session(*lease.connection);
      if constexpr (std::is_void_v<decltype(fn(session))>) {
        fn(session);
        commit(*lease.connection);
      } else {
        auto result = fn(session);
        commit(*lease.connection);
        return result;
      }
    } catch (...) {
      rollback(*lease.connection);
      throw;
    }
  }

 private:
  struct Lease {
    explicit Lease(Database& db);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Database& db;
    Connection* connection;
  };
  struct Pool;

  Database(bool postgres, std::unique_ptr<Pool> pool);
  void begin(Connection& c);
  void commit(Connection& c);
  void rollback(Connection& c) noexcept;

  bool postgres_;
  std::unique_ptr<Pool> pool_;
};

bool is_postgres_target(std::string_view target);

}  // namespace tessary::server
