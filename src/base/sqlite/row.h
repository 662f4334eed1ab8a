// What goes into a statement and what comes out of it. A record lists its columns once, and can
// then be read from a row and passed as that many arguments:
//
//   struct Broker {
//     std::string id;
//     std::optional<int> port;
//     static constexpr std::tuple kColumns{&Broker::id, &Broker::port};
//   };
//
// A record whose columns are named, as Column("port", &Broker::port), also describes its table to
// base/sqlite/schema.h. Times are stored as texts, "2024-05-01 09:30:15.123456789+09:00".

#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/time.h"

struct sqlite3_stmt;

namespace velmor::sqlite {

// Marks bytes that are to be stored as a blob and not as a text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// A member of a record, with the name of its column and, if the member's type does not say it
// well, the column's declared type.
template <typename Record, typename Member>
struct Column {
  constexpr Column(std::string_view column_name, Member Record::*column_member,
                   std::string_view declared_type = {})
      : name(column_name), member(column_member), type(declared_type) {}

  std::string_view name;
  Member Record::*member;
  std::string_view type;
};

// The member of an entry of kColumns, which is a Column or a bare member pointer.
template <typename Record, typename Member>
constexpr auto MemberOf(const Column<Record, Member>& column) {
  return column.member;
}
template <typename Pointer>
  requires std::is_member_object_pointer_v<Pointer>
constexpr Pointer MemberOf(Pointer member) {
  return member;
}

// How times are written into the store, and read back; other RFC 3339 forms are read too.
std::string FormatStoredTime(const Time& time);
// Whether a time has a stored form: only the years 0 to 9999, in its own zone, are written with
// the four digits that keep the texts in the order of the times and let them be read back. A time
// outside them fails with kErrUnstorableTime, and a statement that binds one fails before it runs.
inline constexpr ErrorKind kErrUnstorableTime{"time outside the years 0 to 9999"};
Status CheckStorableTime(const Time& time);
Result<Time> ParseStoredTime(std::string_view text);

template <typename T>
concept Whole = std::integral<T> || std::is_enum_v<T>;

template <typename T>
concept HasColumns = requires { T::kColumns; };

// The value for one parameter of a statement. An absent optional is NULL.
struct Argument {
  // NOLINTBEGIN(google-explicit-constructor)
  Argument(std::nullopt_t) {}
  Argument(Whole auto number) : value(static_cast<int64_t>(number)) {}
  Argument(double number) : value(number) {}
  Argument(const char* text) : value(std::string(text)) {}
  Argument(std::string_view text) : value(std::string(text)) {}
  Argument(std::string text) : value(std::move(text)) {}
  Argument(Blob blob) : value(std::move(blob)) {}
  Argument(float number) : value(static_cast<double>(number)) {}
  // Kept as a time until it is bound, so that a database with a time type of its own can take it.
  Argument(const Time& time) : value(time) {}
  template <typename T>
  Argument(const std::optional<T>& maybe) {
    if (maybe) value = Argument(*maybe).value;
  }
  // NOLINTEND(google-explicit-constructor)

  // An argument for the parameter ":name", "@name" or "$name", wherever that stands.
  static Argument Named(std::string name, Argument argument) {
    argument.name = std::move(name);
    return argument;
  }

  std::variant<std::monostate, int64_t, double, std::string, Blob, Time> value;
  std::string name;
};

// For statements that are put together at run time.
using Arguments = std::vector<Argument>;

// Appends single values, whole Arguments and the columns of records.
template <typename T>
void AppendArguments(Arguments& arguments, const T& value) {
  if constexpr (std::same_as<T, Arguments>) {
    arguments.insert(arguments.end(), value.begin(), value.end());
  } else if constexpr (HasColumns<T>) {
    std::apply(
        [&](const auto&... column) { (AppendArguments(arguments, value.*MemberOf(column)), ...); },
        T::kColumns);
  } else {
    arguments.emplace_back(value);
  }
}

template <typename... Values>
Arguments MakeArguments(const Values&... values) {
  Arguments arguments;
  (AppendArguments(arguments, values), ...);
  return arguments;
}

enum class ColumnType { kNull, kInteger, kReal, kText, kBlob };

// Reads values, optionals, tuples and records from the cells of a row. `Cells` derives from it
// and reads single cells: Type(column), and ReadCell(column, value) for an int64_t, a double, a
// std::string and a Time. NULL reads as zero or empty unless an optional is asked for.
template <typename Cells>
class RowReader {
 public:
  // Reads a value, an optional, a tuple or a record from `column` on.
  template <typename T>
  T Get(int column = 0) const {
    T value{};
    Read(column, value);
    return value;
  }

  // Reads the columns, from the first on, into `targets`.
  template <typename... Targets>
  void Scan(Targets&... targets) const {
    int column = 0;
    (Read(column, targets), ...);
  }

 private:
  const Cells& Self() const { return static_cast<const Cells&>(*this); }

  // Each of these moves `column` past what it has read.
  void Read(int& column, int64_t& value) const { Self().ReadCell(column++, value); }
  void Read(int& column, double& value) const { Self().ReadCell(column++, value); }
  void Read(int& column, std::string& value) const { Self().ReadCell(column++, value); }
  void Read(int& column, Time& value) const { Self().ReadCell(column++, value); }
  void Read(int& column, Blob& value) const { Read(column, value.bytes); }
  void Read(int& column, float& value) const { value = static_cast<float>(Get<double>(column++)); }

  template <Whole T>
  void Read(int& column, T& value) const {
    value = static_cast<T>(Get<int64_t>(column++));
  }

  template <typename T>
  void Read(int& column, std::optional<T>& value) const {
    value = Self().Type(column) == ColumnType::kNull ? std::optional<T>() : Get<T>(column);
    ++column;
  }

  template <typename... Members>
  void Read(int& column, std::tuple<Members...>& values) const {
    std::apply([&](auto&... value) { (Read(column, value), ...); }, values);
  }

  template <HasColumns T>
  void Read(int& column, T& record) const {
    std::apply([&](const auto&... entry) { (Read(column, record.*MemberOf(entry)), ...); },
               T::kColumns);
  }
};

// The row that a cursor stands on; valid until the cursor moves. Columns count from 0. Values
// convert by SQLite's rules.
class Row : public RowReader<Row> {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

  int ColumnCount() const;
  std::string_view ColumnName(int column) const;
  ColumnType Type(int column) const;

  void ReadCell(int column, int64_t& value) const;
  void ReadCell(int column, double& value) const;
  void ReadCell(int column, std::string& value) const;
  // A text that is no time reads as the zero time.
  void ReadCell(int column, Time& value) const;

 private:
  sqlite3_stmt* statement_;
};

}  // namespace velmor::sqlite
