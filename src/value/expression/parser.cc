/*
 * Compiles the tokens of an expression straight into terms in one pass, folding constant
 * operations on the way. ParseExpression() handles conditionals and pipelines, ParseBinary() the
 * operators by strength, and ParseOperand() literals, names, paths and brackets, which lead back
 * to ParseExpression(). The methods share one token position, the nesting depth, the count of open
 * pipelines and the state of placeholders. The first failure ends the parse and leaves the
 * position where it happened, from which Parse() places the error.
 */
#include "value/expression/parser.h"

#include "base/numbers.h"
#include "base/text.h"
#include "value/expression/lexer.h"
#include "value/expression/operators.h"
#include "value/expression/path.h"

namespace velmor::expression {
namespace {

// Counts levels of the grammar, of which a pair of brackets takes two.
constexpr int kMaxDepth = 400;

// Holds one level for as long as it lives, so each early return through TRY gives the level back.
// A copy would give it back twice. Since the level is added before Check(), 199 nested pairs of
// brackets around a literal reach 400 and pass, and 200 pairs fail.
class Deeper {
 public:
  explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  ~Deeper() { --depth_; }

  Status Check() const {
    if (depth_ > kMaxDepth) return Error("expression is nested too deeply");
    return {};
  }

 private:
  int& depth_;
};

// Recursive descent. After a failure, Peek() is the token at which parsing stopped.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Language& language)
      : tokens_(std::move(tokens)), language_(language) {}

  const Token& Peek() const { return tokens_[position_]; }

  Result<Term> ParseWhole() {
    Term term = TRY(ParseExpression());
    if (Peek().kind != Token::Kind::kEnd) return Unexpected("an operator");
    return term;
  }

 private:
  // Where placeholders may stand, and whether one has.
  enum class Placeholders { kRefused, kAllowed, kUsed };

  bool At(std::string_view symbol) const { return Peek().spelling == symbol; }

  bool Accept(std::string_view symbol) {
    if (!At(symbol)) return false;
    ++position_;
    return true;
  }

  Status Expect(std::string_view symbol) {
    if (Accept(symbol)) return {};
    return Unexpected(Quote(symbol));
  }

  Error Unexpected(std::string_view wanted) const {
    const bool at_end = Peek().kind == Token::Kind::kEnd;
    return Errorf("unexpected {}, expected {}", at_end ? "end" : Quote(Peek().spelling), wanted);
  }

  Result<std::string_view> ExpectName() {
    if (Peek().kind != Token::Kind::kName) return Unexpected("a name");
    return tokens_[position_++].spelling;
  }

  // The conditional and the pipeline take all that stands before them, and all that follows.
  Result<Term> ParseExpression() {
    const Deeper deeper(depth_);
    TRY(deeper.Check());

    Term left = TRY(ParseBinary(0));
    // Both branches are whole expressions, so `a ? b : c ? d : e` groups as a ? b : (c ? d : e),
    // and in `a ? b ? 1 : 2` the colon belongs to the inner conditional. Without a colon the other
    // result is null.
    if (Accept("?")) {
      Term if_true = TRY(ParseExpression());
      Term if_false = Accept(":") ? TRY(ParseExpression()) : Constant(nullptr);
      return Conditional(std::move(left), std::move(if_true), std::move(if_false));
    }
    if (Accept("|>")) {
      // Tells each function call how many pipelines it stands to the right of: in `a |> f |> g`, f
      // gets 1 and g gets 2.
      ++pipelines_;
      Term right = TRY(ParseExpression());
      --pipelines_;
      return Pipeline(std::move(left), std::move(right));
    }
    return left;
  }

  Result<Term> ParseClosedBy(std::string_view closer) {
    Term term = TRY(ParseExpression());
    TRY(Expect(closer));
    return term;
  }

  // Takes operators of at least the given strength. The right side is parsed with one more, so an
  // equal operator returns to this loop and groups from the left: 8 - 3 - 2 is (8 - 3) - 2 = 3.
  Result<Term> ParseBinary(int least_strength) {
    Term first = TRY(ParseOperand());
    std::vector<Operation> operations;
    // Constant texts joined one after another are gathered here and become the constant at the
    // end, where folding each join on its own would copy the whole text so far every time.
    std::optional<std::string> joined;
    while (const BinaryOperator* binary = FindBinaryOperator(Peek().spelling)) {
      if (binary->strength < least_strength) break;
      ++position_;

      Term right = TRY(ParseBinary(binary->strength + 1));
      // Folding stops at the first pending operation. Otherwise `1 + x + 2` would fold 1 + 2 and
      // lose its order.
      const bool constant = operations.empty() && first.constant && right.constant;
      if (constant && binary->symbol == "+" && right.constant->IsText() &&
          (joined || first.constant->IsText())) {
        if (!joined) joined = *first.constant->IfText();
        *joined += *right.constant->IfText();
        continue;
      }
      // While texts are gathered, `first` still holds only the first of them, so it must be
      // brought up to date before another operation uses it. In `"1" + "2" + 3` it becomes "12"
      // and the result is 15; a stale "1" would give 4.
      if (joined) {
        first = Constant(Value(std::move(*joined)));
        joined.reset();
      }
      Operation operation = TRY(BindRightOperand(*binary, std::move(right)));
      if (constant) {
        // A constant operation runs now, so `"a" * 2` fails the parse even in a branch that would
        // not be taken.
        first = Constant(TRY(operation(*first.constant, {})));
      } else {
        operations.push_back(std::move(operation));
      }
    }
    if (joined) first = Constant(Value(std::move(*joined)));
    return Chain(std::move(first), std::move(operations));
  }

  Result<Term> ParseOperand() {
    const Deeper deeper(depth_);
    TRY(deeper.Check());

    if (Peek().kind == Token::Kind::kLiteral) return Constant(tokens_[position_++].literal);
    if (Peek().kind == Token::Kind::kName) return ParseNamed();
    if (At("$") || At("@")) return PathValue(TRY(ParsePath()));
    if (At("#")) return ParsePlaceholder();
    if (Accept("(")) return ParseClosedBy(")");
    if (Accept("[")) return ParseList();
    if (Accept("{")) return ParseObject();
    // The operand is parsed by ParseOperand(), so a prefix binds tighter than any binary operator:
    // -2 ** 2 is 4.
    for (const std::string_view symbol : {"-", "!", "~"}) {
      if (Accept(symbol)) return Prefix(symbol.front(), TRY(ParseOperand()));
    }
    // Before an operand this pair is two prefixes, not the operator that it looks like.
    if (Accept("!~")) return Prefix('!', TRY(Prefix('~', TRY(ParseOperand()))));
    return Unexpected("an operand");
  }

  Result<Term> ParseNamed() {
    const std::string_view name = TRY(ExpectName());
    if (name == "true" || name == "false") return Constant(name == "true");

    // Functions come first, so a function's name hides a variable of the same name even without
    // brackets. `f` and `f()` both pass no arguments.
    if (std::shared_ptr<const Function> function = language_.FindFunction(name)) {
      std::vector<Term> arguments;
      if (Accept("(") && !Accept(")")) {
        arguments = TRY(ParseSeparated(TRY(ParseExpression()), ")"));
      }
      return FunctionCall(std::move(function), std::move(arguments), pipelines_);
    }
    if (At("(")) return Errorf("unknown function {}", name);

    std::vector<Term> keys = {Constant(name)};
    while (true) {
      if (Accept(".")) {
        keys.push_back(Constant(TRY(ExpectName())));
      } else if (Accept("[")) {
        keys.push_back(TRY(ParseClosedBy("]")));
      } else {
        return Variable(std::move(keys));
      }
    }
  }

  // The expressions that follow `first`, each after a comma, up to `closer`.
  Result<std::vector<Term>> ParseSeparated(Term first, std::string_view closer) {
    // Unlike in ParseEntries(), each comma needs an expression after it, so `f(1,)` fails.
    std::vector<Term> terms;
    terms.push_back(std::move(first));
    while (Accept(",")) terms.push_back(TRY(ParseExpression()));
    TRY(Expect(closer));
    return terms;
  }

  // The entries of a list or object literal, where surplus commas do no harm.
  template <typename Entry>
  Result<std::vector<Entry>> ParseEntries(Result<Entry> (Parser::*parse)(),
                                          std::string_view closer) {
    std::vector<Entry> entries;
    // `[1,,2,]` gives two entries, but `[1 2]` fails for want of a comma.
    while (!Accept(closer)) {
      if (Accept(",")) continue;
      entries.push_back(TRY((this->*parse)()));
      if (!At(",") && !At(closer)) return Unexpected("\",\" or " + Quote(closer));
    }
    return entries;
  }

  Result<Term> ParseList() { return ListLiteral(TRY(ParseEntries(&Parser::ParseExpression, "]"))); }

  Result<Term> ParseObject() {
    // ParseMember() leaves placeholders refused. An object inside another object's key must
    // therefore put the outer state back, or that key would forget its placeholder and refuse
    // later ones.
    const Placeholders outer = placeholders_;
    std::vector<MemberMaker> entries = TRY(ParseEntries(&Parser::ParseMember, "}"));
    placeholders_ = outer;
    return ObjectLiteral(std::move(entries));
  }

  Result<MemberMaker> ParseMember() {
    placeholders_ = Placeholders::kAllowed;
    // A conditional takes the first colon for itself, so `{a ? b : 1}` fails for want of a second
    // one.
    Term key = TRY(ParseClosedBy(":"));
    // Reads whether the key used a placeholder and, in the same step, refuses placeholders in the
    // value that follows.
    if (std::exchange(placeholders_, Placeholders::kRefused) != Placeholders::kUsed) {
      return PlainMember(std::move(key), TRY(ParseExpression()));
    }

    if (!At("$") && !At("@")) return Unexpected("a JSON path for the key's placeholder");
    return MembersFromMatches(std::move(key), TRY(ParsePath()));
  }

  Result<Term> ParsePlaceholder() {
    // The compiled placeholder reads scope.wildcards without a null test, so it may stand only
    // where MembersFromMatches() sets them.
    if (placeholders_ == Placeholders::kRefused) {
      return Error("a placeholder may stand only in the key of an object");
    }
    placeholders_ = Placeholders::kUsed;
    ++position_;

    // A bare `#` stands for the whole location of the match; `#0` is the first wildcard.
    if (!IsAllDigits(Peek().spelling)) return Placeholder(std::nullopt);
    return Placeholder(TRY(ParseInt<size_t>(tokens_[position_++].spelling)));
  }

  Result<Path> ParsePath() {
    Path path = {.from_current = tokens_[position_++].spelling == "@"};
    while (At(".") || At("[") || At("(")) {
      // The first test consumes a single dot, and only a second dot adds a descent: `$..a` becomes
      // a descent and the key a, while `$[0]` skips both tests.
      if (Accept(".") && Accept(".")) path.selectors.emplace_back(Path::Descent());
      path.selectors.push_back(TRY(ParseSelector()));
    }
    return path;
  }

  Result<Path::Selector> ParseSelector() {
    if (Accept("[")) return ParseBracket();
    if (Accept("*")) return Path::Filter{Constant(true)};

    Term key = Accept("(") ? TRY(ParseClosedBy(")")) : Constant(TRY(ExpectName()));
    return Path::Key{std::move(key)};
  }

  Result<Path::Selector> ParseBracket() {
    if (Accept("*")) {
      TRY(Expect("]"));
      return Path::Filter{Constant(true)};
    }
    if (Accept("?")) {
      Term condition = TRY(ParseClosedBy("]"));
      return Path::Filter{std::move(condition)};
    }
    if (At(":")) return ParseRange(std::nullopt);

    Term first = TRY(ParseExpression());
    if (At(":")) return ParseRange(std::move(first));
    // A lone expression must be a key, not a union of one: PathValue() returns the value itself
    // when a path has only keys, and a list otherwise. So `$[0]` is an element and `$[0,1]` a
    // list.
    if (Accept("]")) return Path::Key{std::move(first)};

    std::vector<Term> keys = TRY(ParseSeparated(std::move(first), "]"));
    return Path::Union{std::move(keys)};
  }

  Result<Path::Selector> ParseRange(std::optional<Term> start) {
    Path::Range range = {.start = std::move(start)};
    // Each round takes one colon and the part after it, if any. In `[::2]` the first round sees
    // another colon and leaves the end unset, and the second reads the step 2.
    for (std::optional<Term>* part : {&range.end, &range.step}) {
      if (Accept(":") && !At(":") && !At("]")) *part = TRY(ParseExpression());
    }
    TRY(Expect("]"));
    return range;
  }

  std::vector<Token> tokens_;
  const Language& language_;
  size_t position_ = 0;
  int depth_ = 0;
  size_t pipelines_ = 0;
  Placeholders placeholders_ = Placeholders::kRefused;
};

}  // namespace

Result<Term> Parse(std::string_view text, const Language& language) {
  Parser parser(TRY(Tokenize(text)), language);
  Result<Term> term = parser.ParseWhole();
  // The parser must still exist here, since its current token marks the place. For a failed
  // constant operation that is the token after the right operand.
  if (!term) return AtPlace(term.error(), text, parser.Peek().spelling);
  return term;
}

}  // namespace velmor::expression
