/*
 * Runs small templates through parsing and rendering and compares the text that comes out. Most
 * tests are tables of source and expected output: Check renders them as plain text over one fixed
 * object, and CheckHtml renders them as HTML over a dot chosen by the test. The tables for
 * mistakes go through Check too, because there an error takes the place of the output.
 */
#include "value/templates/template.h"

#include "base/text.h"
#include "support/expect.h"

namespace velmor::templates {
namespace {

using Cases = std::initializer_list<std::pair<std::string, std::string_view>>;

Result<std::string> Render(std::string_view source, const Value& data,
                           Syntax syntax = Syntax::kText) {
  // Parse and render errors leave by the same way, so a table can expect either. The fixed name
  // "t" shows in the messages and lets a template include itself.
  return TRY(Template::Parse("t", source)).Render(Context(), data, syntax);
}

// A failure shows as its text.
void Check(Cases cases) {
  // "Missing" is left out on purpose, and "a b" is a key that field syntax can't spell, so the
  // cases reach it with index.
  const Value data = Object{
      {"Name", "hall"},
      {"Level", 21.5},
      {"Zero", 0.0},
      {"Raw", Blob{"bytes"}},
      {"List", List{"a", "b", "c"}},
      {"Rooms", Object{{"z", 1.0}, {"a b", List{2.0, 3.0}}}},
      {"When", Time::FromUnix(86'400)},
  };
  for (const auto& [source, expected] : cases) {
    const Result<std::string> rendered = Render(source, data);
    EXPECT_EQ(rendered.value_or(ErrorText(rendered)), expected) << source;
  }
}

void CheckHtml(const Value& dot, Cases cases) {
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(MUST(Render(source, dot, Syntax::kHtml)), expected) << source;
  }
}

// A dash with a space beside it trims the blanks around the action, line breaks included, whereas
// `{{-3}}` is a number. Braces inside a quoted string don't end the action.
TEST(TemplateTest, InsertsValues) {
  Check({
      {"{ {{.Name}} }} {{ .Level }} {{.Rooms.z}} {{.Raw}}", "{ hall }} 21.5 1 bytes"},
      {"{{.List}} {{.Missing}} {{.Missing.Deeper}}", "[a b c] <no value> <no value>"},
      {R"({{"a\t}}"}} {{`\n`}} {{'a'}} {{0x10}} {{-1.5e+3}} {{true}})",
       "a\t}} \\n 97 16 -1500 true"},
      {"a \n {{- .Name -}} \n b {{-3}}", "ahallb -3"},
      {"a {{/* {{ \n */}} b {{- /* c */ -}} d", "a  bd"},
      {R"({{.When.UTC.Format "Jan 2"}} {{.When.Unix}} {{.When.Weekday}})", "Jan 2 86400 Friday"},
  });
}

// In the loop over 9, round 1 is skipped and round 4 breaks, leaving "023". Index 0 counts as
// false, so no comma comes before the first element. An inner `$x :=` leaves the outer variable
// alone.
TEST(TemplateTest, DecidesAndRepeats) {
  Check({
      {"{{if .Zero}}a{{else if .Missing}}b{{else if .List}}c{{else}}d{{end}}", "c"},
      {"{{with .Missing}}a{{else with .Rooms}}{{.z}} {{$.Name}}{{end}}", "1 hall"},
      {"{{range $i, $x := .List}}{{if $i}},{{end}}{{$i}}{{$x}}{{.}}{{end}}", "0aa,1bb,2cc"},
      {"{{range $key, $_ := .Rooms}}{{$key}};{{end}}", "a b;z;"},
      {"{{range .Missing}}a{{else}}{{.Name}}{{end}}", "hall"},
      {"{{range 9}}{{if eq . 1}}{{continue}}{{else if gt . 3}}{{break}}{{end}}{{.}}{{end}}", "023"},
      {"{{$x := 1}}{{range .List}}{{$x = .}}{{$x := 0}}{{end}}{{$x}}", "c"},
      {R"({{define "item"}}<{{.}}{{$}}>{{end}}{{template "item" .Name}})", "<hallhall>"},
      {R"({{block "top" .List}}{{len .}}{{end}})", "3"},
  });
}

// A piped value comes last: printf receives its format, 1.0 and then .Level. eq holds if any later
// argument equals the first, and print puts a space only between neighbours that are both not
// strings.
TEST(TemplateTest, CallsFunctions) {
  Check({
      {"{{and 1 .Zero (len 1)}} {{or .Missing .Name (len 1)}} {{2 | and 1}} {{not .Raw}}",
       "0 hall 2 false"},
      {R"({{eq .Rooms.z 1}} {{eq .Name "a" "hall"}} {{ne .Missing 1}} {{eq .Raw "bytes"}})",
       "true true true true"},
      {R"({{lt .Level 22}} {{le 2 2}} {{gt "a" "b"}} {{ge 1 1.5}})", "true true false false"},
      {R"({{index .Rooms "a b" 1}} {{index .List .Rooms.z}} {{(index . "Rooms").z}})", "3 b 1"},
      {"{{slice .Name 1 3}} {{slice .List 1}} {{len .Rooms}}", "al [b c] 2"},
      {R"({{.Level | printf "%.2f %s" 1.0 | len}} {{printf "%05.1f" .Level}})", "22 021.5"},
      {R"({{print 1 2 "a" 3}} {{println "a" 1}})", "1 2a3 a 1\n"},
      {R"({{html "<'>"}} {{urlquery "a b&"}} {{js "'"}})", R"(&lt;&#39;&gt; a+b%26 \u0027)"},
  });
}

// The unknown function stands in a branch that never runs, so only the parser can report it. A
// missing end is reported on the line where the source stops, here the third.
TEST(TemplateTest, ReportsMistakesWithTheirLine) {
  Check({
      {"\n{{.Name}", "template: t:2: unexpected \"}\" in action"},
      {"{{\"a}}", "template: t:1: unterminated quoted string"},
      {"{{/* a", "template: t:1: unclosed comment"},
      {"{{}}", "template: t:1: missing value for command"},
      {"{{(1}}", "template: t:1: unexpected \"}}\""},
      {"{{if 1}}\n\n", "template: t:3: missing {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{if 0}}{{shout}}{{end}}", "template: t:1: function \"shout\" not defined"},
      {"{{if $x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{break}}", "template: t:1: {{break}} or {{continue}} outside {{range}}"},
      {"\n{{.Name.First}}", "template: t:2: can't evaluate field First in type string"},
      {"{{.Name 1}}", "template: t:1: Name is not a method but has arguments"},
      {"{{range .Name}}{{end}}", "template: t:1: range can't iterate over hall"},
      {"{{index .List 3}}", "template: t:1: error calling index: index out of range: 3"},
      {"{{lt .Name 1}}",
       "template: t:1: error calling lt: incompatible types for comparison: string and int64"},
      {R"({{template "x"}})", "template: t:1: no such template \"x\""},
  });
}

TEST(TemplateTest, NeitherNestsNorRunsWithoutEnd) {
  Check({
      {R"(a{{template "t"}})", "template: t:1: nested too deeply"},
      {"{{" + Repeat("(", 100'000) + "}}", "template: t:1: nested too deeply"},
      {Repeat("{{if 1}}", 100'000), "template: t:1: nested too deeply"},
  });

  // The count still fits in an int64. The body is empty, so only the context check at the start of
  // each round can stop the loop.
  const Template endless = MUST(Template::Parse("t", "{{range 9000000000000000000}}{{end}}"));
  EXPECT_TRUE(endless.Render(Context().WithTimeout(10ms), {}).Is(kErrDeadlineExceeded));
}

// srcdoc holds a document of its own, so "<" is escaped twice, to `&amp;lt;`. In an unquoted
// attribute the space is escaped too, or it would end the value.
TEST(HtmlTemplateTest, EscapesForTextAndAttributes) {
  CheckHtml("<a> \"&'",
            {
                {"<p>{{.}}</p>", "<p>&lt;a&gt; &#34;&amp;&#39;</p>"},
                {"{{. | html}}", "&lt;a&gt; &#34;&amp;&#39;"},
                {"<b title='{{.}}'>", "<b title='&lt;a&gt; &#34;&amp;&#39;'>"},
                {"<b title={{.}}>", "<b title=&lt;a&gt;&#32;&#34;&amp;&#39;>"},
                {"<title><script>{{slice . 0 3}}</title>", "<title><script>&lt;a&gt;</title>"},
                {"<iframe srcdoc='{{slice . 0 1}}'>", "<iframe srcdoc='&amp;lt;'>"},
                {"<!-- <script> {{.}} -->{{len .}}", "<!-- <script>  -->7"},
            });
  // An empty unquoted value becomes `""`; with nothing there, the next attribute would be read as
  // the value.
  CheckHtml({}, {{"<b id={{.}} class='{{.}}'>{{.}}", "<b id=\"\" class=''>"}});
}

// Names are judged together with the literal text before them: "nblur" is refused because it would
// complete "onblur", while 2 may complete "h2".
TEST(HtmlTemplateTest, LetsNoValueMakeAnElementOrAHandler) {
  CheckHtml({}, {
                    {R"(1 <{{"script"}} <h{{2}}> <s{{"cript"}}>)", "1 <&#115;cript <h2> <sunsafe>"},
                    {R"(<input {{"checked"}} {{"onfocus"}} o{{"nblur"}} {{"a=b"}}>)",
                     "<input checked unsafe ounsafe unsafe>"},
                });
}

// In a path "/" and "?" keep their meaning, but within a query they are encoded. What urlquery has
// encoded stays `%2F` and is not encoded again.
TEST(HtmlTemplateTest, EscapesForUrls) {
  CheckHtml("a b/c?d=é&'",
            {
                {R"(<a href="/{{.}}">)", R"(<a href="/a%20b/c?d=%C3%A9&amp;%27">)"},
                {R"(<a HREF="?x=1&q={{.}}">)", R"(<a HREF="?x=1&q=a%20b%2Fc%3Fd%3D%C3%A9%26%27">)"},
                {R"(<a href="?q={{urlquery "/"}}">)", R"(<a href="?q=%2F">)"},
            });
  CheckHtml("JavaScript:go()",
            {
                {"<a href=' {{.}}'><img src={{.}}>", "<a href=' #unsafe'><img src=#unsafe>"},
                {"<a href='{{slice . 0 4}}{{slice . 4}}'>", "<a href='Java#unsafe'>"},
                {R"(<a href='{{"https://a/"}}{{.}}'>)", "<a href='https://a/JavaScript:go%28%29'>"},
            });
}

// Outside quotes a value becomes a whole literal, inside them only its characters are escaped. The
// spaces around numbers keep `1-{{-2}}` from becoming `1--2`, and an empty pattern turns into
// `(?:)` because `//` would start a comment.
TEST(HtmlTemplateTest, EscapesForScripts) {
  CheckHtml("'<",
            {
                {"<script>f({{.}}, 1-{{-2}})</script>{{.}}",
                 R"(<script>f("'\u003c", 1- -2 )</script>&#39;&lt;)"},
                {R"(<script>a = "\"{{.}}\\" + {{1}})", R"(<script>a = "\"\u0027\u003c\\" +  1 )"},
                {"<script>`{{.}}${ {a: {{1}}} }{{.}}`",
                 R"(<script>`\u0027\u003c${ {a:  1 } }\u0027\u003c`)"},
                {"<script>// it's {{.}}\n/*/ ' */ {{1}}", "<script>// it's \n/*/ ' */  1 "},
                {R"(<script>return /['/]{{"."}}/.test({{1}}))",
                 R"(<script>return /['/]\u002e/.test( 1 ))"},
                {R"(<script>a = b /{{2}}/ c; d = /{{""}}/)", "<script>a = b / 2 / c; d = /(?:)/"},
                {R"x(<b onclick="f({{.}}, &quot;{{.}}&quot;)">)x",
                 R"x(<b onclick="f(&#34;&#39;\u003c&#34;, &quot;\u0027\u003c&quot;)">)x"},
            });
  CheckHtml(Object{{"a", List{1, nullptr}}}, {{"<script>{{.}}", R"(<script>{"a":[1,null]})"}});
}

// In a quoted string ";" becomes `\3b `, whose trailing space ends the escape. Outside quotes the
// same value is replaced as a whole.
TEST(HtmlTemplateTest, EscapesForStyles) {
  CheckHtml("a;'", {
                       {R"(<b style="color: {{"#f00"}}; top: {{.}}">)",
                        R"(<b style="color: #f00; top: unsafe">)"},
                       {"<style>/* ' {{.}}*/ a { content: '{{.}}' }",
                        R"(<style>/* ' */ a { content: 'a\3b \27 ' })"},
                       {R"(<style>url('/{{.}}') URL({{"data:x"}}) {{1}})",
                        "<style>url('/a;%27') URL(#unsafe) 1"},
                   });
}

}  // namespace
}  // namespace velmor::templates
