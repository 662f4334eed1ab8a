/*
 * Builds the tree of a template by recursive descent over its tokens. ParseBlock collects nodes
 * and hands actions to ParseAction, which returns to ParseBlock for nested bodies and goes to
 * ParsePipeline for expressions, where a parenthesis leads back to ParsePipeline. They share
 * position_, which moves forward only, and scope_, which holds the variables and jumps allowed at
 * that point. The bodies of defined templates go into tree_.definitions, and so does the main
 * text, last, under the template's own name.
 */
#include "value/templates/parser.h"

#include <algorithm>

#include "base/handle.h"
#include "base/text.h"
#include "value/templates/builtins.h"
#include "value/templates/lexer.h"

namespace velmor::templates {
namespace {

// A source made up of definitions alone is blank too, since each of them leaves an empty text node
// behind.
bool IsBlank(const Block& block) {
  return std::ranges::all_of(block, [](const Node& node) {
    return node.kind == Node::Kind::kText && TrimSpace(node.text).empty();
  });
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<Tree> Run(std::string_view name) {
    tree_.name = name;
    Block main = TRY(ParseBlock());
    // ParseBlock also stops at an {{end}} or {{else}} that belongs to nothing, and Peek(1) is then
    // its keyword.
    if (Peek().kind != Token::Kind::kEnd) return Errorf("unexpected {{{{{}}}}}", Peek(1).text);

    TRY(Define(tree_.name, std::move(main)));
    return std::move(tree_);
  }

  int Line() const { return Peek().line; }

 private:
  // What the part being read may refer to. Each defined template starts afresh.
  struct Scope {
    std::vector<std::string> variables = {"$"};
    bool in_range = false;
  };

  // Reads up to an {{end}}, an {{else}} or the end of the source.
  Result<Block> ParseBlock() {
    Block block;
    while (Peek().kind != Token::Kind::kEnd && !AtAction("end") && !AtAction("else")) {
      // If this is not text, it is the "{{" of an action, and ParseAction starts at the token
      // after it.
      const Token& token = Take();
      Node node{.line = token.line};
      if (token.kind == Token::Kind::kText) {
        node.text = token.text;
      } else {
        TRY(ParseAction(node));
      }
      block.push_back(std::move(node));
    }
    return block;
  }

  Status ParseAction(Node& node) {
    // Set up before Descend, which raises depth_ even when it fails, so that the count is balanced
    // on every way out.
    const ScopeExit leave([this] { --depth_; });
    TRY(Descend());

    if (Accept("if")) return ParseBranches(node, Node::Kind::kIf);
    if (Accept("with")) return ParseBranches(node, Node::Kind::kWith);
    if (Accept("range")) return ParseBranches(node, Node::Kind::kRange);
    if (Accept("break")) return ParseJump(node, Node::Kind::kBreak);
    if (Accept("continue")) return ParseJump(node, Node::Kind::kContinue);
    if (Accept("template")) return ParseInclude(node);

    if (Accept("block")) {
      // A block is an include and a definition in one: ParseInclude reads the name and the
      // pipeline, and the body up to {{end}} is then defined under that name.
      TRY(ParseInclude(node));
      return ParseDefinition(node.text);
    }
    if (Accept("define")) {
      // The node stays an empty text.
      const std::string name = TRY(ParseName());
      TRY(Expect("}}"));
      return ParseDefinition(name);
    }

    node.kind = Node::Kind::kAction;
    node.pipeline = TRY(ParsePipeline("}}"));
    return {};
  }

  // The rest of an if, with or range, through its {{end}}.
  Status ParseBranches(Node& node, Node::Kind kind) {
    const bool is_range = kind == Node::Kind::kRange;
    const ScopeExit restore([this, outer = scope_] { scope_ = outer; });
    node.kind = kind;
    node.pipeline = TRY(ParsePipeline("}}", is_range ? 2 : 1));

    // Holds the variables of the head, which both bodies may use, and the outer in_range. Putting
    // it back before the {{else}} drops what the first body declared, and leaves a {{break}} there
    // to an enclosing range, if there is one.
    const Scope head = scope_;
    scope_.in_range = scope_.in_range || is_range;
    node.body = TRY(ParseBlock());
    scope_ = head;
    if (!AcceptAction("else")) return ExpectEnd();

    // "else if" and "else with" open a block that shares this one's {{end}}.
    if (At("if") || At("with")) {
      // The nested action reads the {{end}}, so none is expected here. Each link of such a chain
      // also adds one to depth_, so kMaxDepth limits its length.
      return ParseAction(node.otherwise.emplace_back(Node{.line = Line()}));
    }
    TRY(Expect("}}"));
    node.otherwise = TRY(ParseBlock());
    return ExpectEnd();
  }

  Status ParseJump(Node& node, Node::Kind kind) {
    if (!scope_.in_range) return Error("{{break}} or {{continue}} outside {{range}}");
    node.kind = kind;
    return Expect("}}");
  }

  Status ParseInclude(Node& node) {
    node.kind = Node::Kind::kInclude;
    node.text = TRY(ParseName());
    // The pipeline may be missing, as in {{template "x"}}, and then keeps its default.
    if (!Accept("}}")) node.pipeline = TRY(ParsePipeline("}}"));
    return {};
  }

  Result<std::string> ParseName() {
    // The name has to be a string literal. A character in single quotes is a number by now, and a
    // bare word carries no text constant.
    if (!Peek().constant.IsText()) return Unexpected();
    return *Take().constant.IfText();
  }

  Status ParseDefinition(const std::string& name) {
    // The body sees neither the variables nor the range around it, and the outer scope comes back
    // even after an error.
    const ScopeExit restore([this, outer = std::exchange(scope_, Scope())] { scope_ = outer; });
    Block body = TRY(ParseBlock());
    TRY(ExpectEnd());
    return Define(name, std::move(body));
  }

  // A blank definition gives way to another of its name.
  Status Define(const std::string& name, Block body) {
    // A new name starts with an empty block, which counts as blank, so the assignment below serves
    // new and blank entries alike. Two bodies with content clash, whichever comes first.
    const auto [known, is_new] = tree_.definitions.try_emplace(name);
    if (!is_new && IsBlank(body)) return {};
    if (!IsBlank(known->second)) return Errorf("multiple definition of template {}", Quote(name));
    known->second = std::move(body);
    return {};
  }

  // Reads through the symbol `closing`.
  Result<Pipeline> ParsePipeline(std::string_view closing, size_t max_variables = 1) {
    Pipeline pipeline;
    TRY(ParseAssignment(pipeline));
    if (pipeline.variables.size() > max_variables) return Error("too many declarations");

    do {
      pipeline.commands.push_back(TRY(ParseCommand(closing)));
    } while (Accept("|"));
    TRY(Expect(closing));

    // Names are declared after the commands have been read, so the right side of "$x := $x" means
    // an earlier $x and fails if there is none. With "=" the check demands that the variable
    // exists already.
    for (const std::string& name : pipeline.variables) {
      if (pipeline.declares) scope_.variables.push_back(name);
      TRY(CheckDeclared(name));
    }
    return pipeline;
  }

  Status ParseAssignment(Pipeline& pipeline) {
    // Looking one token ahead tells "$x := 1" from a "$x" that is an operand, before anything is
    // taken.
    const bool follows = At(":=", 1) || At("=", 1) || At(",", 1);
    if (Peek().kind != Token::Kind::kVariable || !follows) return {};

    do {
      if (Peek().kind != Token::Kind::kVariable) return Unexpected();
      pipeline.variables.emplace_back(Take().text);
    } while (Accept(","));

    pipeline.declares = Accept(":=");
    return pipeline.declares ? Status() : Expect("=");
  }

  Result<Command> ParseCommand(std::string_view closing) {
    Command command;
    while (!At(closing) && !At("|")) {
      // Operands need white space between them, so two adjoining string literals are an error.
      if (!command.empty() && !Peek().after_space) return Unexpected();
      Operand operand = TRY(ParseTerm());
      // "$x.A.B" is one operand with two fields, whereas "$x .A" is two operands.
      while (Peek().kind == Token::Kind::kField && !Peek().after_space) {
        operand.fields.emplace_back(Take().text.substr(1));
      }
      command.push_back(std::move(operand));
    }

    // Reached by an empty action and by a "|" with nothing before or after it.
    if (command.empty()) return Error("missing value for command");
    return command;
  }

  Result<Operand> ParseTerm() {
    if (Accept(".")) return Operand();
    if (Accept("(")) return ParseGroup();

    switch (Peek().kind) {
      case Token::Kind::kField:
        return Operand{.fields = {std::string(Take().text.substr(1))}};
      case Token::Kind::kConstant:
        return Operand{.kind = Operand::Kind::kConstant, .constant = Take().constant};
      case Token::Kind::kVariable:
        TRY(CheckDeclared(Peek().text));
        return Operand{.kind = Operand::Kind::kVariable, .name = std::string(Take().text)};
      case Token::Kind::kWord:
        // An unknown function fails here, while parsing, even if its branch would not be rendered.
        if (!IsFunction(Peek().text)) return Errorf("function {} not defined", Quote(Peek().text));
        return Operand{.kind = Operand::Kind::kFunction, .name = std::string(Take().text)};
      default:
        return Unexpected();
    }
  }

  Result<Operand> ParseGroup() {
    const ScopeExit leave([this] { --depth_; });
    TRY(Descend());

    auto group = std::make_unique<Pipeline>(TRY(ParsePipeline(")")));
    return Operand{.kind = Operand::Kind::kGroup, .group = std::move(group)};
  }

  Status Descend() {
    if (++depth_ > kMaxDepth) return Error("nested too deeply");
    return {};
  }

  Status CheckDeclared(std::string_view name) const {
    if (std::ranges::count(scope_.variables, name) > 0) return {};
    return Errorf("undefined variable {}", Quote(name));
  }

  const Token& Peek(size_t ahead = 0) const {
    // Looking past the end yields the last token, the kEnd, so callers need no bounds check. The
    // list must not be empty, which Tokenize ensures.
    return tokens_[std::min(position_ + ahead, tokens_.size() - 1)];
  }
  // Unlike Peek this has no bound, so a caller must first have seen that the next token is not the
  // kEnd.
  const Token& Take() { return tokens_[position_++]; }

  // These take a symbol or a keyword.
  bool At(std::string_view text, size_t ahead = 0) const {
    // String constants keep their quotes in `text`, so the literal "end" does not match the
    // keyword.
    return Peek(ahead).kind != Token::Kind::kText && Peek(ahead).text == text;
  }
  bool Accept(std::string_view text) {
    const bool found = At(text);
    if (found) Take();
    return found;
  }
  Status Expect(std::string_view text) { return Accept(text) ? Status() : Unexpected(); }

  bool AtAction(std::string_view keyword) const { return At("{{") && At(keyword, 1); }
  bool AcceptAction(std::string_view keyword) {
    // Both tokens are checked before the first is taken, so a mismatch leaves the position
    // unchanged.
    return AtAction(keyword) && Accept("{{") && Accept(keyword);
  }
  Status ExpectEnd() { return AcceptAction("end") ? Expect("}}") : Error("missing {{end}}"); }

  Error Unexpected() const { return Errorf("unexpected {}", Quote(Peek().text)); }

  std::vector<Token> tokens_;
  size_t position_ = 0;
  int depth_ = 0;
  Scope scope_;
  Tree tree_;
};

}  // namespace

Result<Tree> ParseTree(std::string_view name, std::string_view source) {
  // Errors from Tokenize already carry the name and line, while those of the parser receive them
  // below.
  Parser parser(TRY(Tokenize(name, source)));
  Result<Tree> tree = parser.Run(name);
  if (!tree) return ErrorAt(name, parser.Line(), tree.error());
  return tree;
}

}  // namespace velmor::templates
