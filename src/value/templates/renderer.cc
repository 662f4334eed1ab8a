/*
 * Walks a parsed tree and appends its text to one output string. RenderBlock takes the nodes in
 * order, RenderNode picks the work for each, and pipelines are evaluated command by command, with
 * the dot handed down as a parameter. Variables, depth, current line and HTML place are shared
 * state that changes along the way, so nodes must run in document order. An Exit travels up from a
 * break or continue to the nearest loop, while an error ends the whole run.
 */
#include "value/templates/renderer.h"

#include <algorithm>
#include <span>

#include "base/handle.h"
#include "base/text.h"
#include "value/convert.h"
#include "value/templates/builtins.h"
#include "value/templates/html_place.h"

namespace velmor::templates {
namespace {

// A loop over a number from outside must not be able to exhaust the daemon's memory.
constexpr size_t kMaxOutputSize = size_t{1} << 30;

// How a block has ended.
enum class Exit { kNormal, kBreak, kContinue };

// What follows the first word of a command.
struct Arguments {
  bool IsEmpty() const { return operands.empty() && !piped; }

  std::span<const Operand> operands;
  std::optional<Value> piped;  // The result of the command before, which comes last.
};

// Good for one Run: the output is moved out at its end, and line_ and place_ are never set back.
class Renderer {
 public:
  Renderer(const Context& context, const Tree& tree, Syntax syntax)
      : context_(context), tree_(tree), syntax_(syntax) {}

  Result<std::string> Run(const Value& data) {
    const Status rendered = Include(tree_.name, data);
    // The line is that of the node begun last, even in an included template, while the name is
    // always the main template's.
    if (!rendered) return ErrorAt(tree_.name, line_, rendered.error());
    return std::move(out_);
  }

 private:
  using Variable = std::pair<std::string_view, Value>;

  Status Include(std::string_view name, const Value& dot) {
    const auto definition = tree_.definitions.find(name);
    if (definition == tree_.definitions.end()) return Errorf("no such template {}", Quote(name));

    // The included template sees only "$", set to its own dot, and none of the caller's variables.
    // On failure the caller's are not put back, since the error ends the run.
    std::vector<Variable> outer = std::exchange(variables_, {{"$", dot}});
    TRY(RenderBlock(definition->second, dot));
    variables_ = std::move(outer);
    return {};
  }

  Result<Exit> RenderBlock(const Block& block, const Value& dot) {
    const ScopeExit leave([this] { --depth_; });
    if (++depth_ > kMaxDepth) return Error("nested too deeply");
    // Each round of a loop comes through here, so even one with an empty body notices the
    // context's end. The size is checked only on entry, so a block may still write past the limit.
    if (out_.size() > kMaxOutputSize) return Error("the output is too large");
    TRY(context_.Check());

    for (const Node& node : block) {
      line_ = node.line;
      const Exit exit = TRY(RenderNode(node, dot));
      if (exit != Exit::kNormal) return exit;
    }
    return Exit::kNormal;
  }

  Result<Exit> RenderNode(const Node& node, const Value& dot) {
    switch (node.kind) {
      case Node::Kind::kText:
        Write(node.text);
        break;
      case Node::Kind::kAction:
        TRY(RenderAction(node.pipeline, dot));
        break;
      case Node::Kind::kInclude:
        TRY(Include(node.text, TRY(EvalPipeline(node.pipeline, dot))));
        break;
      case Node::Kind::kIf:
      case Node::Kind::kWith:
      case Node::Kind::kRange:
        return RenderBranches(node, dot);
      case Node::Kind::kBreak:
        return Exit::kBreak;
      case Node::Kind::kContinue:
        return Exit::kContinue;
    }
    return Exit::kNormal;
  }

  Status RenderAction(const Pipeline& pipeline, const Value& dot) {
    const Value value = TRY(EvalPipeline(pipeline, dot));
    if (!pipeline.variables.empty()) return {};

    if (syntax_ == Syntax::kHtml) {
      // Escape also gets the name of the last command's first word; the tests expect the result of
      // html not to be escaped again.
      Write(TRY(place_.Escape(value, pipeline.commands.back().front().name)));
    } else {
      Write(value.IsNull() ? "<no value>" : NaturalText(value));
    }
    return {};
  }

  Result<Exit> RenderBranches(const Node& node, const Value& dot) {
    const ScopeExit forget([this, count = variables_.size()] { ForgetVariablesFrom(count); });
    // Held until the body is done, because the dot and a range's members refer into it.
    const Value value = TRY(EvalPipeline(node.pipeline, dot));

    if (node.kind == Node::Kind::kRange) {
      if (TRY(RenderRange(node, value))) return Exit::kNormal;
    } else if (IsTrue(value)) {
      return RenderBlock(node.body, node.kind == Node::Kind::kWith ? value : dot);
    }
    return RenderBlock(node.otherwise, dot);
  }

  // Tells whether there was anything to range over.
  Result<bool> RenderRange(const Node& node, const Value& range) {
    if (!range.IsNull() && !range.IsList() && !range.IsObject() && !range.IsInteger()) {
      return Errorf("range can't iterate over {}", range);
    }

    // Only an object has members and only a list has elements, so at most one of the two loops
    // turns. A continue needs no handling, as its round is already over.
    for (const auto& [key, member] : range.Members()) {
      if (TRY(RenderRound(node, key, member)) == Exit::kBreak) break;
    }
    const int64_t count = range.IsInteger() ? val::Int64(range) : std::ssize(range.Elements());
    for (int64_t i = 0; i < count; ++i) {
      if (TRY(RenderRound(node, i, range.IsList() ? range.At(i) : Value(i))) == Exit::kBreak) break;
    }
    return count > 0 || !range.Members().empty();
  }

  Result<Exit> RenderRound(const Node& node, const Value& key, const Value& element) {
    // Drops what the body declared; otherwise the next round could find a body variable of the
    // same name instead of the loop's own.
    const ScopeExit forget([this, count = variables_.size()] { ForgetVariablesFrom(count); });
    const std::vector<std::string>& names = node.pipeline.variables;
    // EvalPipeline has set the names to the whole range, and each round overwrites them. A lone
    // name gets the element; in `$i, $x` the first gets the key.
    if (!names.empty()) *TRY(FindVariable(names.back())) = element;
    if (names.size() > 1) *TRY(FindVariable(names.front())) = key;
    return RenderBlock(node.body, element);
  }

  Result<Value> EvalPipeline(const Pipeline& pipeline, const Value& dot) {
    std::optional<Value> result;
    for (const Command& command : pipeline.commands) {
      // The result so far becomes the next command's last argument: in `2 | and 1` the second
      // command has the operand 1 and the piped 2.
      const Arguments arguments{std::span(command).subspan(1), std::move(result)};
      result = TRY(EvalOperand(command.front(), arguments, dot));
    }

    // Declared only after the commands have run, so `$x := $x` reads the outer variable.
    for (const std::string& name : pipeline.variables) {
      if (pipeline.declares) variables_.emplace_back(name, Value());
      *TRY(FindVariable(name)) = *result;
    }
    return std::move(result).value_or(Value());
  }

  // The arguments belong to the operand's last step.
  Result<Value> EvalOperand(const Operand& operand, const Arguments& arguments, const Value& dot) {
    const Arguments none;
    Value value = TRY(EvalTerm(operand, operand.fields.empty() ? arguments : none, dot));
    for (const std::string& field : operand.fields) {
      // Compared by address, since in `.A.A 1` the name occurs twice and only the last step may
      // take the 1.
      value =
          TRY(EvalField(value, field, &field == &operand.fields.back() ? arguments : none, dot));
    }
    return value;
  }

  Result<Value> EvalTerm(const Operand& term, const Arguments& arguments, const Value& dot) {
    if (term.kind == Operand::Kind::kFunction) {
      if (term.name == "and" || term.name == "or") return EvalLogic(term.name, arguments, dot);
      return CallFunction(context_, term.name, TRY(EvalArguments({}, arguments, dot)));
    }

    if (!arguments.IsEmpty()) return Error("can't give argument to non-function");
    if (term.kind == Operand::Kind::kConstant) return term.constant;
    if (term.kind == Operand::Kind::kVariable) return *TRY(FindVariable(term.name));
    if (term.kind == Operand::Kind::kGroup) return EvalPipeline(*term.group, dot);
    return dot;
  }

  Result<Value> EvalField(const Value& receiver, const std::string& name,
                          const Arguments& arguments, const Value& dot) {
    // Null goes the way of an object, so `.Missing.Deeper` gives null instead of failing. Other
    // kinds become the first argument of a method.
    if (!receiver.IsObject() && !receiver.IsNull()) {
      return CallMethod(context_, name, TRY(EvalArguments({receiver}, arguments, dot)));
    }
    if (!arguments.IsEmpty()) return Errorf("{} is not a method but has arguments", name);
    return receiver[name];
  }

  // Gives the first argument that settles the matter, without evaluating the rest; else the last.
  Result<Value> EvalLogic(std::string_view name, const Arguments& arguments, const Value& dot) {
    if (arguments.IsEmpty()) return Errorf("error calling {}: invalid number of parameters", name);

    Value value;
    for (const Operand& operand : arguments.operands) {
      value = TRY(EvalOperand(operand, {}, dot));
      // "or" stops at the first true value, "and" at the first false one: `and 1 .Zero (len 1)`
      // gives .Zero and never calls len.
      if (IsTrue(value) == (name == "or")) return value;
    }
    return arguments.piped.value_or(value);
  }

  // Appends the arguments' values to `values`.
  Result<List> EvalArguments(List values, const Arguments& arguments, const Value& dot) {
    for (const Operand& operand : arguments.operands) {
      values.push_back(TRY(EvalOperand(operand, {}, dot)));
    }
    if (arguments.piped) values.push_back(*arguments.piped);
    return values;
  }

  // This can fail although the parser has checked the name: "and" may skip a declaration.
  Result<Value*> FindVariable(std::string_view name) {
    // Searched from the back, so an inner declaration hides an outer one. The pointer holds only
    // until variables_ next changes in size.
    const auto found =
        std::ranges::find(variables_.rbegin(), variables_.rend(), name, &Variable::first);
    if (found == variables_.rend()) return Errorf("undefined variable {}", Quote(name));
    return &found->second;
  }

  // After a failed Include variables_ may be shorter than `count`; the minimum keeps it from
  // growing on the way out.
  void ForgetVariablesFrom(size_t count) { variables_.resize(std::min(count, variables_.size())); }

  void Write(std::string_view text) {
    out_ += text;
    // Literal text and inserted values both move the place on, since the next Escape depends on
    // it.
    if (syntax_ == Syntax::kHtml) place_.Advance(text);
  }

  const Context& context_;
  const Tree& tree_;
  Syntax syntax_;

  std::vector<Variable> variables_;  // The innermost last.
  int depth_ = 0;
  int line_ = 1;
  std::string out_;
  HtmlPlace place_;
};

}  // namespace

Result<std::string> RenderTree(const Context& context, const Tree& tree, const Value& data,
                               Syntax syntax) {
  return Renderer(context, tree, syntax).Run(data);
}

}  // namespace velmor::templates
