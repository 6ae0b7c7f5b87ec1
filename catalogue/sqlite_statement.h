#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// One prepared SQLite statement, finalized with its owner. Every value is bound as a parameter;
// no text of the user's is ever part of the SQL.
class Statement {
 public:
  // Prepares `sql` on `db`; a fault raises CatalogueFailure through `fail`.
  Statement(sqlite3* db, std::string_view sql);
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bind parameter `i` (from 1).
  void Int(int i, std::int64_t value) { sqlite3_bind_int64(statement_, i, value); }
  void Blob(int i, std::string_view bytes) {
    sqlite3_bind_blob64(statement_, i, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
  }
  // Binds bytes that stay as they are until the statement has run.
  void StaticBlob(int i, std::string_view bytes) {
    sqlite3_bind_blob64(statement_, i, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_STATIC);
  }
  void Text(int i, std::string_view text) {
    sqlite3_bind_text64(statement_, i, text.empty() ? "" : text.data(), text.size(),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  // Binds text that ends with its NUL (a name: never one inside) and stays as it is until the
  // statement has run. SQLite then reads it in place, where text of a given length would be
  // copied to be ended.
  void StaticEndedText(int i, const std::string& text) {
    sqlite3_bind_text(statement_, i, text.c_str(), -1, SQLITE_STATIC);
  }
  void Null(int i) { sqlite3_bind_null(statement_, i); }

  // Runs to the next row: true with a row, false when done; a fault raises CatalogueFailure.
  bool Step();
  // Runs a statement that returns no rows, then resets it for the next values.
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  // The same, keeping the values bound: for a statement whose every parameter is bound anew
  // before each run.
  void RunBound() {
    while (Step()) {
    }
    sqlite3_reset(statement_);
  }
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  std::int64_t ColumnInt(int i) const { return sqlite3_column_int64(statement_, i); }
  bool ColumnNull(int i) const { return sqlite3_column_type(statement_, i) == SQLITE_NULL; }
  std::string_view ColumnBytes(int i) const {
    const void* data = sqlite3_column_blob(statement_, i);
    const int size = sqlite3_column_bytes(statement_, i);
    return data == nullptr
               ? std::string_view()
               : std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs `sql` (statements without parameters); a fault raises CatalogueFailure.
void Execute(sqlite3* db, const char* sql);

}  // namespace quorvel
