/*
 * Runs prepared statements over the client library's binary protocol and converts values to and
 * from the buffers bound for it. After one Prepare, a run arranges and binds its arguments and
 * executes; Execute then discards what comes back, while Query binds a cell per column, which Next
 * fills and Scan reads. Preparing, executing and fetching go through Link::Call under the context
 * given at preparation. rows_pending_ tells whether rows may still be on their way, and so whether
 * Next fetches and whether the destructor cuts the connection.
 */
#include "net/sql/mysql/statement.h"

#include <utility>
#include <vector>

#include "base/time_layout.h"
#include "net/sql/markers.h"
#include "value/convert.h"

namespace velmor::mysql {
namespace {

constexpr unsigned kBinaryCharset = 63;
constexpr std::string_view kTimeLayout = "2006-01-02 15:04:05.999999";
constexpr int kNanosecondsPerMicrosecond = 1000;

// Where the library reads an argument from, or writes a column to. It must not move while bound.
struct Cell {
  int64_t integer = 0;
  float single = 0;
  double real = 0;
  MYSQL_TIME date{};
  std::string text;
  // The fetch stores a value's full length here even when it had no room to write it, and
  // ReadColumn sizes its string by it.
  unsigned long length = 0;
  my_bool is_null = 0;
};

MYSQL_BIND Binding(enum_field_types type, void* buffer, size_t size = 0) {
  // The zeroed members count too: without a length pointer, the library takes an argument's size
  // from buffer_length.
  MYSQL_BIND binding{};
  binding.buffer_type = type;
  binding.buffer = buffer;
  binding.buffer_length = size;
  return binding;
}

MYSQL_BIND BindArgument(const Value& scalar, Zone zone, Cell& cell) {
  if (scalar.IsNull()) return Binding(MYSQL_TYPE_NULL, nullptr);
  if (scalar.IsBool() || scalar.IsInteger()) {
    cell.integer = val::Int64(scalar);
    return Binding(MYSQL_TYPE_LONGLONG, &cell.integer);
  }
  if (scalar.IsFloat()) {
    cell.real = val::Float(scalar);
    return Binding(MYSQL_TYPE_DOUBLE, &cell.real);
  }

  const Time* time = scalar.IfTime();
  // A time is converted to the zone that ToTime assumes when reading, so that a stored time comes
  // back as the same instant, to the microsecond. The text is kept in the cell because the binding
  // holds just a pointer to it.
  cell.text = time != nullptr ? FormatTime(time->In(zone), kTimeLayout) : val::Binary(scalar);
  return Binding(scalar.IsBytes() ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING, cell.text.data(),
                 cell.text.size());
}

// Texts and bytes are given no room: the fetch then tells their length.
MYSQL_BIND BindColumn(const MYSQL_FIELD& field, bool dates_as_times, Cell& cell) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      // The library widens the smaller integers itself, so one 64-bit member serves them all.
      // Signedness is handled through is_unsigned, which Query sets.
      return Binding(MYSQL_TYPE_LONGLONG, &cell.integer);
    case MYSQL_TYPE_FLOAT:
      return Binding(MYSQL_TYPE_FLOAT, &cell.single);
    case MYSQL_TYPE_DOUBLE:
      return Binding(MYSQL_TYPE_DOUBLE, &cell.real);
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      if (dates_as_times) return Binding(MYSQL_TYPE_DATETIME, &cell.date);
      return Binding(MYSQL_TYPE_STRING, nullptr);
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
      // TEXT and BLOB columns arrive with the same type codes, and the character set is what tells
      // them apart.
      return Binding(field.charsetnr == kBinaryCharset ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING,
                     nullptr);
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return Binding(MYSQL_TYPE_BLOB, nullptr);
    default:
      // Decimals end up here as well, and as text they keep their exact digits.
      return Binding(MYSQL_TYPE_STRING, nullptr);
  }
}

// The server's "0000-00-00" is the zero time.
Time ToTime(const MYSQL_TIME& date, Zone zone) {
  if (date.year == 0 && date.month == 0 && date.day == 0) return {};
  // The library counts the fraction in microseconds: a quarter of a second is 250000 there and
  // becomes 250000000 nanoseconds.
  return Time::FromCivil(
      {date.year, static_cast<int>(date.month), static_cast<int>(date.day),
       static_cast<int>(date.hour), static_cast<int>(date.minute), static_cast<int>(date.second),
       static_cast<int>(date.second_part) * kNanosecondsPerMicrosecond},
      zone);
}

class PreparedStatement : public sql::Statement {
 public:
  PreparedStatement(const Context& context, Link& link, sql::PositionalText text, DateRules dates)
      : context_(context),
        link_(link),
        text_(std::move(text)),
        dates_(dates),
        handle_(mysql_stmt_init(link.Get())) {}

  // Closing the handle would first read all the rows that are left.
  ~PreparedStatement() override {
    // This runs before handle_ is destroyed, so the close finds a dead socket and does not read
    // on. The price is the connection: later calls on the same link return kErrBadConnection.
    if (rows_pending_) link_.Abandon();
  }

  Status Prepare() {
    // The constructor cannot report that the library had no memory for a statement. With no
    // statement to ask, the error is taken from the connection.
    if (!handle_) return link_.LastError();
    return Call(mysql_stmt_prepare_start, mysql_stmt_prepare_cont, text_.text.c_str(),
                text_.text.size());
  }

  Result<sql::Changes> Execute(const sql::Arguments& arguments) override {
    TRY(Start(arguments));
    TRY(DropRows());
    // Read before the later results are fetched, since those replace both numbers. For a
    // procedure, these are therefore the numbers of its first result.
    const sql::Changes changes{
        .last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(handle_.get())),
        .rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(handle_.get()))};
    TRY(DropLaterResults());
    return changes;
  }

  Result<TextList> Query(const sql::Arguments& arguments) override {
    TRY(Start(arguments));
    const Handle<MYSQL_RES, mysql_free_result> metadata(mysql_stmt_result_metadata(handle_.get()));
    // A statement without columns, such as an UPDATE, has no metadata. Start has then left
    // rows_pending_ false, so Next ends at once.
    if (!metadata) return TextList();

    TextList names;
    // The cells are all created before the address of one is taken, as resizing the vector later
    // would leave the bindings dangling. bindings_ may grow in the loop, because it is handed over
    // after the last column.
    cells_.assign(mysql_num_fields(metadata.get()), {});
    bindings_.clear();
    for (Cell& cell : cells_) {
      const MYSQL_FIELD& field = *mysql_fetch_field(metadata.get());
      names.emplace_back(field.name, field.name_length);
      MYSQL_BIND& binding = bindings_.emplace_back(BindColumn(field, dates_.as_times, cell));
      binding.is_unsigned = static_cast<my_bool>((field.flags & UNSIGNED_FLAG) != 0);
      binding.length = &cell.length;
      binding.is_null = &cell.is_null;
    }
    if (mysql_stmt_bind_result(handle_.get(), bindings_.data()) != 0) return LastError();
    return names;
  }

  Result<bool> Next() override {
    if (!rows_pending_) return false;
    const int code =
        TRY(link_.Call(context_, mysql_stmt_fetch_start, mysql_stmt_fetch_cont, handle_.get()));
    // Truncation is the usual outcome for a row with texts or bytes, which were bound without
    // room. ReadColumn fetches their contents afterwards.
    if (code == 0 || code == MYSQL_DATA_TRUNCATED) return true;

    // Cleared for the end of the rows and for an error alike. If the fetch was cut short by the
    // context instead, TRY has already returned and the flag is still set.
    rows_pending_ = false;
    if (code != MYSQL_NO_DATA) return LastError();
    TRY(DropLaterResults());
    return false;
  }

  Result<List> Scan() override {
    List values;
    for (unsigned column = 0; column < cells_.size(); ++column) {
      values.push_back(TRY(ReadColumn(column)));
    }
    return values;
  }

 private:
  template <typename Begin, typename Resume, typename... Arguments>
  Status Call(Begin begin, Resume resume, Arguments... arguments) {
    // Two kinds of failure meet here: TRY passes on that the link is abandoned or the context has
    // ended, while a non-zero result is the library's and is looked up on the statement.
    if (TRY(link_.Call(context_, begin, resume, handle_.get(), arguments...)) != 0) {
      return LastError();
    }
    return {};
  }

  Error LastError() const { return StatementError(handle_.get()); }

  Status Start(const sql::Arguments& arguments) {
    TRY(context_.Check());
    const List values = TRY(text_.Arrange(arguments, mysql_stmt_param_count(handle_.get())));
    // Given its full size at once, because the bindings point into the cells. Both must last until
    // the execute call below has sent the arguments.
    std::vector<Cell> cells(values.size());
    std::vector<MYSQL_BIND> bindings;
    for (size_t index = 0; index < values.size(); ++index) {
      const Value scalar = TRY(sql::Scalar(values[index]));
      bindings.push_back(BindArgument(scalar, dates_.zone, cells[index]));
    }
    if (mysql_stmt_bind_param(handle_.get(), bindings.data()) != 0) return LastError();

    TRY(Call(mysql_stmt_execute_start, mysql_stmt_execute_cont));
    rows_pending_ = mysql_stmt_field_count(handle_.get()) > 0;
    return {};
  }

  // Of the ways to be rid of rows, only storing them reports an error among them.
  Status DropRows() {
    if (mysql_stmt_field_count(handle_.get()) > 0) {
      TRY(Call(mysql_stmt_store_result_start, mysql_stmt_store_result_cont));
    }
    rows_pending_ = false;
    return {};
  }

  // A procedure answers with a result for each of its queries, and one for itself.
  Status DropLaterResults() {
    while (mysql_stmt_more_results(handle_.get()) != 0) {
      // Set while a further result is under way, so that a failure in this loop makes the
      // destructor cut the connection instead of reading the rest.
      rows_pending_ = true;
      TRY(Call(mysql_stmt_next_result_start, mysql_stmt_next_result_cont));
      TRY(DropRows());
    }
    return {};
  }

  Result<Value> ReadColumn(unsigned column) {
    const Cell& cell = cells_[column];
    const MYSQL_BIND& binding = bindings_[column];
    if (cell.is_null != 0) return Value();
    if (binding.buffer_type == MYSQL_TYPE_LONGLONG) {
      // An unsigned column's 18446744073709551615 lies in the cell as -1 and is turned back into a
      // uint64_t. An unsigned 5 fits and stays signed, like values from signed columns.
      const bool beyond_signed = binding.is_unsigned != 0 && cell.integer < 0;
      return beyond_signed ? Value(static_cast<uint64_t>(cell.integer)) : Value(cell.integer);
    }
    if (binding.buffer_type == MYSQL_TYPE_FLOAT) return Value(cell.single);
    if (binding.buffer_type == MYSQL_TYPE_DOUBLE) return Value(cell.real);
    if (binding.buffer_type == MYSQL_TYPE_DATETIME) return Value(ToTime(cell.date, dates_.zone));

    std::string bytes(cell.length, '\0');
    MYSQL_BIND target = Binding(binding.buffer_type, bytes.data(), bytes.size());
    // The row is still held by the library, so the value can be fetched again, now into a buffer
    // of the right size. An empty value has nothing to copy.
    if (!bytes.empty() && mysql_stmt_fetch_column(handle_.get(), &target, column, 0) != 0) {
      return LastError();
    }
    if (binding.buffer_type == MYSQL_TYPE_BLOB) return Value(Blob{std::move(bytes)});
    return Value(std::move(bytes));
  }

  // Next and Scan take no context, so the one from preparation governs the statement for its whole
  // life.
  Context context_;
  Link& link_;
  sql::PositionalText text_;
  DateRules dates_;
  std::vector<Cell> cells_;
  std::vector<MYSQL_BIND> bindings_;
  // Declared after the cells and bindings, so that the statement is closed before the buffers it
  // was told to write to are freed.
  Handle<MYSQL_STMT, mysql_stmt_close> handle_;
  bool rows_pending_ = false;
};

}  // namespace

Result<std::unique_ptr<sql::Statement>> PrepareStatement(const Context& context, Link& link,
                                                         std::string_view text,
                                                         const TextList& names, DateRules dates) {
  auto statement = std::make_unique<PreparedStatement>(
      context, link, sql::PositionalText(text, sql::Dialect::kMysql, names), dates);
  TRY(statement->Prepare());
  return statement;
}

}  // namespace velmor::mysql
