// The links of the MySQL back end to its server: connections that keep their prepared
// statements, the statements' markers and arguments as the driver takes them, and the rows as the
// store reads them. Internal to services/admin/store/mysql_database.cc.

#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"
#include "base/sqlite/row.h"
#include "base/text.h"
#include "net/sql/mysql/driver.h"
#include "net/sql/pool.h"
#include "services/admin/store/database.h"

namespace velmor::admin::mysql_link {

// Statements that one connection keeps prepared, the latest used.
constexpr size_t kMostPrepared = 64;
// A query given up early reads its remaining rows, up to this many, to keep its connection.
constexpr int kMostRowsDrained = 1000;

// The store's kinds of the driver's errors.
Error Mapped(const Error& error);

template <typename T>
Result<T> Mapped(Result<T> result) {
  if (!result) return Mapped(result.error());
  return result;
}

// A statement for MySQL's markers, which are "?" alone: "?N" becomes "?", with the N-th argument
// in its place, and a bare "?" takes the argument after the highest so far, as in SQLite.
struct Positional {
  std::string text;
  List values;
};

Result<Positional> ToPositional(std::string_view sql, const Arguments& arguments);

// The cells of one row, as the driver gives them.
class ValueCells final : public RowCells {
 public:
  explicit ValueCells(TextList names) : names_(std::move(names)) {}

  void Set(List row) { row_ = std::move(row); }

  int ColumnCount() const override { return static_cast<int>(names_.size()); }
  std::string_view ColumnName(int column) const override { return names_.at(column); }

  ColumnType Type(int column) const override {
    const Value& value = At(column);
    if (value.IsNull()) return ColumnType::kNull;
    if (value.IsBool() || value.IsInteger()) return ColumnType::kInteger;
    if (value.IsFloat()) return ColumnType::kReal;
    if (value.IsBytes()) return ColumnType::kBlob;
    return ColumnType::kText;
  }

  void ReadCell(int column, int64_t& number) const override {
    const Value& value = At(column);
    if (const int64_t* whole = value.IfInt()) {
      number = *whole;
    } else if (const uint64_t* natural = value.IfUint()) {
      number = static_cast<int64_t>(*natural);
    } else if (const bool* flag = value.IfBool()) {
      number = *flag ? 1 : 0;
    } else if (value.IsFloat()) {
      number = static_cast<int64_t>(ToDouble(value));
    } else if (const std::string* text = value.IfText()) {
      number = ParseInt<int64_t>(TrimSpace(*text))
                   .value_or(static_cast<int64_t>(ParseFloat(TrimSpace(*text)).value_or(0)));
    } else {
      number = 0;
    }
  }

  void ReadCell(int column, double& number) const override { number = ToDouble(At(column)); }

  void ReadCell(int column, std::string& text) const override {
    const Value& value = At(column);
    if (const std::string* found = value.IfText()) {
      text = *found;
    } else if (const std::string* bytes = value.IfBytes()) {
      text = *bytes;
    } else if (const Time* time = value.IfTime()) {
      text = sqlite::FormatStoredTime(*time);
    } else if (value.IsNull()) {
      text.clear();
    } else if (value.IsFloat()) {
      text = fmt::format("{}", ToDouble(value));
    } else {
      int64_t number = 0;
      ReadCell(column, number);
      text = std::to_string(number);
    }
  }

  void ReadCell(int column, Time& time) const override {
    const Value& value = At(column);
    if (const Time* found = value.IfTime()) {
      time = *found;
    } else if (const std::string* text = value.IfText()) {
      time = sqlite::ParseStoredTime(*text).value_or(Time());
    } else {
      time = Time();
    }
  }

 private:
  static double ToDouble(const Value& value) {
    if (const double* real = value.IfDouble()) return *real;
    if (const std::string* text = value.IfText()) return ParseFloat(TrimSpace(*text)).value_or(0);
    if (const float* single = value.IfFloat32()) return *single;
    if (const int64_t* whole = value.IfInt()) return static_cast<double>(*whole);
    if (const uint64_t* natural = value.IfUint()) return static_cast<double>(*natural);
    if (const bool* flag = value.IfBool()) return *flag ? 1 : 0;
    return 0;
  }

  const Value& At(int column) const {
    static const Value kNull;
    return column >= 0 && static_cast<size_t>(column) < row_.size() ? row_[column] : kNull;
  }

  TextList names_;
  List row_;
};

// A connection to the server that keeps its prepared statements. Those are prepared without a
// context of a request: they outlive requests, and the read time-out bounds their waits.
class Session final : public sql::Connection {
 public:
  explicit Session(std::unique_ptr<sql::Connection> link) : link_(std::move(link)) {}

  Result<sql::Statement*> Statement(std::string_view text) {
    const auto found = statements_.find(text);
    if (found != statements_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second.place);
      return found->second.statement.get();
    }
    std::unique_ptr<sql::Statement> statement = TRY(link_->Prepare({}, text));
    if (statements_.size() >= kMostPrepared) {
      statements_.erase(recent_.back());
      recent_.pop_back();
    }
    recent_.emplace_front(text);
    sql::Statement* prepared = statement.get();
    statements_.emplace(recent_.front(), Prepared{std::move(statement), recent_.begin()});
    return prepared;
  }

  // Closes a statement; one with rows still unread gives the connection up with it.
  void Forget(std::string_view text) {
    const auto found = statements_.find(text);
    if (found == statements_.end()) return;
    const auto place = found->second.place;
    statements_.erase(found);
    recent_.erase(place);
  }

  Status Run(std::string_view text) { return link_->Run({}, text); }

  Result<std::unique_ptr<sql::Statement>> Prepare(const Context& context, std::string_view text,
                                                  const TextList& names) override {
    return link_->Prepare(context, text, names);
  }
  Status Run(const Context& context, std::string_view text) override {
    return link_->Run(context, text);
  }
  Status Begin(const Context& context) override { return link_->Begin(context); }
  bool IsReusable() override { return link_->IsReusable(); }
  std::string StopStatement() const override { return link_->StopStatement(); }

 private:
  struct Prepared {
    std::unique_ptr<sql::Statement> statement;
    std::list<std::string>::iterator place;
  };

  std::unique_ptr<sql::Connection> link_;
  std::list<std::string> recent_;  // Latest used first; the keys of `statements_`.
  std::map<std::string, Prepared, std::less<>> statements_;
};

inline Session& SessionOf(const sql::Pool::Lease& lease) { return static_cast<Session&>(*lease); }

Result<Changes> Execute(Session& session, std::string_view sql, const Arguments& arguments);

// The first column of the first row, as a number; none for NULL or no row.
Result<std::optional<int64_t>> Number(Session& session, std::string_view sql,
                                      const Arguments& arguments);

// The rows of a query as they come from the server, on a connection of their own.
class StreamedRows final : public RowSource {
 public:
  StreamedRows(sql::Pool::Lease lease, sql::Statement* statement, std::string text, TextList names)
      : lease_(std::move(lease)),
        statement_(statement),
        text_(std::move(text)),
        cells_(std::move(names)) {}

  ~StreamedRows() override {
    for (int drained = 0; !finished_ && drained < kMostRowsDrained; ++drained) {
      const Result<bool> more = statement_->Next();
      finished_ = !more || !*more;
    }
    if (!finished_) SessionOf(lease_).Forget(text_);
  }

  Result<bool> Next() override {
    if (finished_) return false;
    const Result<bool> more = Mapped(statement_->Next());
    if (!more || !*more) {
      finished_ = true;
      return more;
    }
    cells_.Set(TRY(statement_->Scan()));
    return true;
  }

  const RowCells& Cells() const override { return cells_; }

 private:
  sql::Pool::Lease lease_;
  sql::Statement* statement_;
  std::string text_;
  ValueCells cells_;
  bool finished_ = false;
};

// The rows of a query in a transaction, read at once, so that the transaction's connection can
// run other statements while they are looked at.
class BufferedRows final : public RowSource {
 public:
  BufferedRows(std::vector<List> rows, TextList names)
      : rows_(std::move(rows)), cells_(std::move(names)) {}

  Result<bool> Next() override {
    if (next_ >= rows_.size()) return false;
    cells_.Set(std::move(rows_[next_++]));
    return true;
  }

  const RowCells& Cells() const override { return cells_; }

 private:
  std::vector<List> rows_;
  size_t next_ = 0;
  ValueCells cells_;
};

}  // namespace velmor::admin::mysql_link
