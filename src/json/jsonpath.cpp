// JSONPath (RFC 9535): parser with the RFC's well-formedness and validity
// rules (including the type rules of function expressions), and evaluator.
#include "json/jsonpath.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unordered_map>

#include "json/internal.hpp"
#include "json/iregexp.hpp"

namespace qrn::json {

namespace jsonpath {

// Int() refuses an index or slice bound beyond this magnitude. Because each value is checked
// before the next digit is added, v * 10 + 9 stays far below the int64_t limit, and the later
// additions of an array length or a step cannot overflow either.
constexpr int64_t kMaxInt = (int64_t{1} << 53) - 1;  // I-JSON range of indexes
constexpr int kMaxNesting = 200;                     // of filter expressions
constexpr size_t kMaxRegexCache = 256;               // patterns taken from the document

struct Expr;

enum class SelKind : uint8_t { Name, Wildcard, Index, Slice, Filter };

// One selector inside a segment; kind decides which of the other fields carry meaning. A
// default-constructed Selector is a wildcard, which ShorthandSelector() relies on when it returns
// early for "*".
struct Selector {
  SelKind kind = SelKind::Wildcard;
  std::string name;
  int64_t index = 0;
  // Absent differs from zero: the default start and end depend on the sign of the step, so they
  // are filled in by Evaluator::Select, once the array length is known.
  std::optional<int64_t> start, end, step;
  // Expr is still incomplete here and itself contains a Query, so the filter is held by pointer.
  // Copies of a selector share the same immutable expression tree.
  std::shared_ptr<const Expr> filter;
};

struct Segment {
  bool descendant = false;
  std::vector<Selector> selectors;
};

struct Query {
  bool absolute = true;  // "$" or "@"
  std::vector<Segment> segments;

  // At most one node whatever the input: child segments of one name or
  // index selector each.
  bool Singular() const {
    for (const Segment& s : segments) {
      // A bracket with two selectors is not singular even if both are names, because $['a','a']
      // yields the same node twice.
      if (s.descendant || s.selectors.size() != 1) return false;
      if (s.selectors[0].kind != SelKind::Name && s.selectors[0].kind != SelKind::Index) return false;
    }
    return true;
  }
};

enum class Fn : uint8_t { Length, Count, Match, Search, Value };
// The three kinds of operand in function typing: a single value (possibly absent), a truth value,
// or a whole node list. The parser checks these up front so that the evaluator can read operands
// without validating them again.
enum class Type : uint8_t { Value, Logical, Nodes };

// A constant in a filter. For numbers, d is filled in every case, while i counts only when isInt
// is set; that lets integers compare exactly and still mix with fractions.
struct Literal {
  enum K : uint8_t { Null, Bool, Number, String } k = Null;
  bool b = false;
  double d = 0;
  bool isInt = false;
  int64_t i = 0;
  std::string s;
};

// The order matters: IsComparison() tests the range from Eq to Ge, so the six comparison operators
// must stay contiguous and nothing else may be placed between them.
enum class Op : uint8_t { Or, And, Not, Eq, Ne, Lt, Le, Gt, Ge, Lit, Path, Call };

// A node of the filter tree. Which fields are used follows from op: Lit reads lit, Path reads
// query, Call reads fn, regex and kids as arguments, and the remaining operators read only kids.
struct Expr {
  Op op = Op::Lit;
  bool paren = false;  // written in parentheses
  // Two or more operands for Or and And, exactly one for Not, two for a comparison in source
  // order, and the arguments for Call.
  std::vector<std::shared_ptr<const Expr>> kids;
  Literal lit;
  Query query;
  Fn fn = Fn::Length;
  // Stays null for a literal that is not a valid pattern, and for a pattern read from the
  // document; CallLogical() tells the two apart by looking at the op of the second argument.
  std::shared_ptr<const iregexp::Program> regex;  // match/search with a literal pattern

  // Depends on the declaration order of Op.
  bool IsComparison() const { return op >= Op::Eq && op <= Op::Ge; }
  Type FnType() const { return (fn == Fn::Match || fn == Fn::Search) ? Type::Logical : Type::Value; }
};

// ---------------------------------------------------------------------------
// Parser

struct Invalid {};

// Recursive descent over the text with one cursor, pos_. Each method starts at the first character
// of its construct and leaves the cursor just after it; methods that look past blanks for an
// optional continuation restore the cursor when none follows. After a throw the state is not
// restored, so a parser serves for one expression only.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Query ParseWhole() {
    if (Peek() != '$') throw Invalid{};
    Query q = ParseQuery();
    // ParseQuery() gives back trailing blanks, so they are refused here: "$ .a" parses, but "$.a "
    // leaves one character unread and is invalid.
    if (pos_ != s_.size()) throw Invalid{};
    return q;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  // Past the end this yields a NUL, which no grammar rule accepts, so callers can look ahead
  // without a bounds check. Where a real NUL must be told from the end, as inside strings, AtEnd()
  // is used instead.
  char Peek(size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipS() {
    while (!AtEnd() && Blank(s_[pos_])) ++pos_;
  }
  void Expect(char c) {
    if (Peek() != c) throw Invalid{};
    ++pos_;
  }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }
  static bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // name-first = ALPHA / "_" / %x80-D7FF / %xE000-10FFFF; returns its length
  // in bytes, 0 when the next character is not one.
  size_t NameFirstLen() const {
    if (AtEnd()) return 0;
    const unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c < 0x80) return (Alpha(static_cast<char>(c)) || c == '_') ? 1 : 0;
    size_t len = detail::Utf8SeqLen(reinterpret_cast<const unsigned char*>(s_.data()) + pos_, s_.size() - pos_);
    if (len == 0) throw Invalid{};  // not UTF-8
    return len;
  }

  // Digits are accepted after the first character only, so "$.a1" is a name and "$.1a" is refused.
  // Non-ASCII characters are consumed as whole UTF-8 sequences.
  std::string MemberNameShorthand() {
    size_t start = pos_;
    size_t len = NameFirstLen();
    if (len == 0) throw Invalid{};
    pos_ += len;
    for (;;) {
      if (Digit(Peek())) {
        ++pos_;
        continue;
      }
      len = NameFirstLen();
      if (len == 0) break;
      pos_ += len;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  // At "$" or "@".
  Query ParseQuery() {
    Query q;
    q.absolute = s_[pos_] == '$';
    ++pos_;
    for (;;) {
      // Blanks are allowed before a segment but do not belong to the query when no segment
      // follows. Restoring the position leaves them to the caller, such as Basic() looking for a
      // comparison operator after "@.a ".
      size_t save = pos_;
      SkipS();
      if (Peek() == '[') {
        q.segments.push_back(Segment{false, Bracketed()});
      } else if (Peek() == '.' && Peek(1) == '.') {
        pos_ += 2;
        Segment seg{true, {}};
        if (Peek() == '[') {
          seg.selectors = Bracketed();
        } else {
          seg.selectors.push_back(ShorthandSelector());
        }
        q.segments.push_back(std::move(seg));
      } else if (Peek() == '.') {
        ++pos_;
        q.segments.push_back(Segment{false, {ShorthandSelector()}});
      } else {
        pos_ = save;
        return q;
      }
    }
  }

  // At least one selector is required, and one after every comma: "[]" and "[0,]" both fail in
  // ParseSelector(), which accepts no "]".
  std::vector<Selector> Bracketed() {
    Expect('[');
    std::vector<Selector> sels;
    SkipS();
    sels.push_back(ParseSelector());
    for (;;) {
      SkipS();
      if (Peek() == ']') {
        ++pos_;
        return sels;
      }
      Expect(',');
      SkipS();
      sels.push_back(ParseSelector());
    }
  }

  Selector ParseSelector() {
    Selector sel;
    const char c = Peek();
    if (c == '\'' || c == '"') {
      sel.kind = SelKind::Name;
      sel.name = StringLiteral();
      return sel;
    }
    if (c == '*') {
      ++pos_;
      sel.kind = SelKind::Wildcard;
      return sel;
    }
    if (c == '?') {
      ++pos_;
      SkipS();
      sel.kind = SelKind::Filter;
      auto e = LogicalOr();
      // A filter must be a test, so "?@.a" passes as an existence check while "?1" and
      // "?length(@)" are refused.
      RequireLogical(*e);
      sel.filter = std::move(e);
      return sel;
    }
    // An index and a slice may both begin with an integer, so the integer is read first and the
    // next non-blank character decides. With a leading ":" the slice branch is certain, and so
    // start is never dereferenced while empty.
    if (c == '-' || Digit(c) || c == ':') {
      std::optional<int64_t> start;
      if (c != ':') start = Int();
      size_t afterInt = pos_;
      SkipS();
      if (Peek() != ':') {
        pos_ = afterInt;
        sel.kind = SelKind::Index;
        sel.index = *start;
        return sel;
      }
      ++pos_;
      sel.kind = SelKind::Slice;
      sel.start = start;
      SkipS();
      // Each part after the first colon is optional. "[1:5:2]" sets all three, "[::-1]" sets only
      // the step, and "[1:]" sets only the start.
      if (Peek() == '-' || Digit(Peek())) {
        sel.end = Int();
        SkipS();
      }
      if (Peek() == ':') {
        ++pos_;
        SkipS();
        if (Peek() == '-' || Digit(Peek())) sel.step = Int();
      }
      return sel;
    }
    throw Invalid{};
  }

  // int = "0" / (["-"] DIGIT1 *DIGIT), within the I-JSON range.
  int64_t Int() {
    bool neg = false;
    if (Peek() == '-') {
      neg = true;
      ++pos_;
    }
    if (!Digit(Peek())) throw Invalid{};
    if (Peek() == '0') {
      if (neg) throw Invalid{};  // -0
      ++pos_;
      if (Digit(Peek())) throw Invalid{};
      return 0;
    }
    int64_t v = 0;
    while (Digit(Peek())) {
      v = v * 10 + (Peek() - '0');
      // Checked at every digit, before the following multiplication, so even a very long run of
      // digits is refused before v can overflow.
      if (v > kMaxInt) throw Invalid{};
      ++pos_;
    }
    return neg ? -v : v;
  }

  // Called at the opening quote, which is remembered because the other quote character is ordinary
  // text: "it's" needs no escape in double quotes. Returns the decoded text, not the source
  // spelling.
  std::string StringLiteral() {
    const char quote = s_[pos_++];
    std::string out;
    for (;;) {
      if (AtEnd()) throw Invalid{};
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == static_cast<unsigned char>(quote)) {
        ++pos_;
        return out;
      }
      if (c < 0x20) throw Invalid{};
      if (c == '\\') {
        // A quote escaped is the literal's own quote only; every other
        // escape as in JSON, a lone surrogate half refused.
        if (const char e = Peek(1); e == '\'' || e == '"') {
          if (e != quote) throw Invalid{};
          out += e;
          pos_ += 2;
          continue;
        }
        const detail::Escape e = detail::DecodeEscape(s_.data() + pos_, s_.data() + s_.size());
        if (e.length == 0 || e.lone) throw Invalid{};
        detail::AppendUtf8(out, e.cp);
        pos_ += e.length;
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // Copied as a whole sequence after validation, so names and patterns held by the query
      // contain well-formed UTF-8.
      size_t len = detail::Utf8SeqLen(reinterpret_cast<const unsigned char*>(s_.data()) + pos_, s_.size() - pos_);
      if (len == 0) throw Invalid{};
      out.append(s_.substr(pos_, len));
      pos_ += len;
    }
  }

  // --- Filter expressions ----------------------------------------------------

  using P = std::shared_ptr<Expr>;

  // Decides whether an expression can stand as a test. Of the functions only match and search
  // qualify; length, count and value must be compared with something first.
  static bool IsLogical(const Expr& e) {
    switch (e.op) {
      case Op::Or:
      case Op::And:
      case Op::Not: return true;
      case Op::Path: return true;  // existence test
      case Op::Call: return e.FnType() != Type::Value;
      case Op::Lit: return false;
      default: return e.IsComparison();
    }
  }
  static void RequireLogical(const Expr& e) {
    if (!IsLogical(e)) throw Invalid{};
  }
  // Comparison operands must produce at most one value, which is why a path has to be singular:
  // "@.a == 1" is accepted and "@.* == 1" is refused.
  static void RequireComparable(const Expr& e) {
    if (e.paren) throw Invalid{};
    if (e.op == Op::Lit) return;
    if (e.op == Op::Path && e.query.Singular()) return;
    if (e.op == Op::Call && e.FnType() == Type::Value) return;
    throw Invalid{};
  }

  // The selector after "." or "..": a wildcard or a member name.
  Selector ShorthandSelector() {
    Selector sel;
    if (Peek() == '*') {
      ++pos_;
      return sel;  // the default selector is the wildcard
    }
    sel.kind = SelKind::Name;
    sel.name = MemberNameShorthand();
    return sel;
  }

  // Every nesting (parentheses, negation, filters within filters, function
  // arguments) passes here; evaluation recurses as deep, so the depth is
  // bounded before the stack runs out.
  P LogicalOr() {
    if (++depth_ > kMaxNesting) throw Invalid{};
    // Or is the outer level and takes And chains as operands, so && binds tighter: "a || b && c"
    // becomes Or[a, And[b, c]].
    P e = Logical('|', Op::Or, &Parser::LogicalAnd);
    --depth_;
    return e;
  }
  P LogicalAnd() { return Logical('&', Op::And, &Parser::Basic); }

  // A chain of operands joined by "||" or "&&" (`mark` twice): one node
  // holding them all, evaluated left to right (no recursion per operand).
  P Logical(char mark, Op op, P (Parser::*operand)()) {
    // The first operand is returned unchanged when no operator follows. It is not required to be
    // logical in that case, because function arguments come through here too and may be plain
    // literals or paths.
    P left = (this->*operand)();
    P chain;
    for (;;) {
      size_t save = pos_;
      SkipS();
      if (Peek() != mark || Peek(1) != mark) {
        pos_ = save;
        return chain ? chain : left;
      }
      pos_ += 2;
      SkipS();
      P right = (this->*operand)();
      // Only an operand that is really joined has to be a test, so the check waits until an
      // operator has been seen; "@.a && 1" fails here.
      RequireLogical(*left);
      RequireLogical(*right);
      // The chain node is created at the first operator and later operands are appended, so "a &&
      // b && c" gives one And with three kids rather than nested pairs.
      if (!chain) {
        chain = std::make_shared<Expr>();
        chain->op = op;
        chain->kids = {left};
      }
      chain->kids.push_back(right);
    }
  }

  P Basic() {
    if (Peek() == '!') {
      ++pos_;
      SkipS();
      P operand;
      if (Peek() == '(') {
        operand = Paren();
      } else {
        operand = Primary();
        // Negation binds to a single path or call, so "!@.a == 1" does not mean the negation of
        // the comparison; that needs "!(@.a == 1)".
        if (operand->op != Op::Path && operand->op != Op::Call) throw Invalid{};
      }
      RequireLogical(*operand);
      auto e = std::make_shared<Expr>();
      e->op = Op::Not;
      e->kids = {operand};
      return e;
    }
    // A parenthesized expression returns at once without looking for a comparison operator, so
    // "(@.a) == 1" is left with unread text and the caller refuses it.
    if (Peek() == '(') return Paren();
    P left = Primary();
    size_t save = pos_;
    SkipS();
    Op op;
    const char c0 = Peek(), c1 = Peek(1);
    // The two-character operators are tried before "<" and ">", otherwise "<=" would be read as
    // "<" followed by a stray "=".
    if (c0 == '=' && c1 == '=') {
      op = Op::Eq, pos_ += 2;
    } else if (c0 == '!' && c1 == '=') {
      op = Op::Ne, pos_ += 2;
    } else if (c0 == '<' && c1 == '=') {
      op = Op::Le, pos_ += 2;
    } else if (c0 == '>' && c1 == '=') {
      op = Op::Ge, pos_ += 2;
    } else if (c0 == '<') {
      op = Op::Lt, pos_ += 1;
    } else if (c0 == '>') {
      op = Op::Gt, pos_ += 1;
    } else {
      pos_ = save;
      return left;
    }
    SkipS();
    P right = Primary();
    RequireComparable(*left);
    RequireComparable(*right);
    auto e = std::make_shared<Expr>();
    e->op = op;
    e->kids = {left, right};
    return e;
  }

  P Paren() {
    Expect('(');
    SkipS();
    P inner = LogicalOr();
    SkipS();
    Expect(')');
    RequireLogical(*inner);
    // Keep the inner expression, marked as parenthesized (not comparable).
    auto e = std::make_shared<Expr>(*inner);
    e->paren = true;
    return e;
  }

  // A literal, a query or a function expression.
  P Primary() {
    const char c = Peek();
    auto e = std::make_shared<Expr>();
    if (c == '@' || c == '$') {
      e->op = Op::Path;
      e->query = ParseQuery();
      return e;
    }
    if (c == '\'' || c == '"') {
      e->op = Op::Lit;
      e->lit.k = Literal::String;
      e->lit.s = StringLiteral();
      return e;
    }
    if (c == '-' || Digit(c)) {
      e->op = Op::Lit;
      e->lit = NumberLiteral();
      return e;
    }
    if (c >= 'a' && c <= 'z') {
      size_t start = pos_;
      while ((Peek() >= 'a' && Peek() <= 'z') || Digit(Peek()) || Peek() == '_') ++pos_;
      std::string_view word = s_.substr(start, pos_ - start);
      // The parenthesis must follow the name directly: "length (@)" falls through to the literal
      // words and is refused.
      if (Peek() == '(') return Call(word);
      e->op = Op::Lit;
      if (word == "true" || word == "false") {
        e->lit.k = Literal::Bool;
        e->lit.b = word == "true";
      } else if (word == "null") {
        e->lit.k = Literal::Null;
      } else {
        throw Invalid{};
      }
      return e;
    }
    throw Invalid{};
  }

  // number = (int / "-0") [ frac ] [ exp ]
  Literal NumberLiteral() {
    size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
      if (Digit(Peek())) throw Invalid{};
    } else if (Digit(Peek())) {
      while (Digit(Peek())) ++pos_;
    } else {
      throw Invalid{};
    }
    bool integer = true;
    if (Peek() == '.') {
      integer = false;
      ++pos_;
      if (!Digit(Peek())) throw Invalid{};
      while (Digit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integer = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digit(Peek())) throw Invalid{};
      while (Digit(Peek())) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    Literal lit;
    lit.k = Literal::Number;
    if (integer) {
      int64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      // An integer too large for int64_t fails the conversion, leaves isInt false and is
      // represented by its double alone. A literal such as "1e2" is also kept only as a double,
      // even though its value is whole.
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        lit.isInt = true;
        lit.i = v;
      }
    }
    // strtod needs a terminated string, and the view points into the middle of the expression.
    std::string t(text);
    lit.d = std::strtod(t.c_str(), nullptr);
    return lit;
  }

  // Called with the cursor on the opening parenthesis. The name fixes the parameter types first;
  // arguments are then parsed as general expressions, and count and types are checked afterwards,
  // so unknown names and wrong signatures are refused at compile time.
  P Call(std::string_view name) {
    auto e = std::make_shared<Expr>();
    e->op = Op::Call;
    std::vector<Type> params;
    if (name == "length") {
      e->fn = Fn::Length, params = {Type::Value};
    } else if (name == "count") {
      e->fn = Fn::Count, params = {Type::Nodes};
    } else if (name == "match") {
      e->fn = Fn::Match, params = {Type::Value, Type::Value};
    } else if (name == "search") {
      e->fn = Fn::Search, params = {Type::Value, Type::Value};
    } else if (name == "value") {
      e->fn = Fn::Value, params = {Type::Nodes};
    } else {
      throw Invalid{};
    }
    Expect('(');
    SkipS();
    if (Peek() != ')') {
      e->kids.push_back(LogicalOr());
      for (;;) {
        SkipS();
        if (Peek() != ',') break;
        ++pos_;
        SkipS();
        e->kids.push_back(LogicalOr());
      }
    }
    SkipS();
    Expect(')');
    if (e->kids.size() != params.size()) throw Invalid{};
    for (size_t i = 0; i < params.size(); ++i) CheckArgument(*e->kids[i], params[i]);
    // A literal pattern is compiled once with the query and shared by all evaluations, instead of
    // being looked up for each node.
    if ((e->fn == Fn::Match || e->fn == Fn::Search) && e->kids[1]->op == Op::Lit &&
        e->kids[1]->lit.k == Literal::String) {
      // A pattern that is not an I-Regexp matches nothing, as the RFC says;
      // one we refuse to run (too large) would silently match nothing too,
      // so the query is refused instead and the user sees why.
      bool tooLarge = false;
      e->regex = iregexp::Compile(e->kids[1]->lit.s, &tooLarge);
      if (tooLarge) throw Invalid{};
    }
    return e;
  }

  // Enforces what the evaluator takes for granted: CallValue() reads the query of a Nodes argument
  // directly, and Value() expects a path to give at most one node. So "length(@.*)" is refused
  // while "count(@.*)" is accepted.
  static void CheckArgument(const Expr& a, Type param) {
    switch (param) {
      case Type::Value:
        if (a.paren) throw Invalid{};
        if (a.op == Op::Lit) return;
        if (a.op == Op::Path && a.query.Singular()) return;
        if (a.op == Op::Call && a.FnType() == Type::Value) return;
        throw Invalid{};
      case Type::Nodes:
        if (a.op == Op::Path && !a.paren) return;
        throw Invalid{};
      case Type::Logical:
        if (a.op == Op::Call && !a.paren && a.FnType() != Type::Logical) throw Invalid{};
        RequireLogical(a);
        return;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Evaluation

using Visit = std::function<void(Node)>;

// A value of a comparison or function: nothing, a literal, or a node.
struct Val {
  enum K : uint8_t { Nothing, Null, Bool, Number, String, Array, Object } k = Nothing;
  bool b = false;
  double d = 0;
  bool isInt = false;
  int64_t i = 0;
  // Views text owned elsewhere, by the document or the query. A null data pointer means the text
  // is in own, so readers must go through Str().
  std::string_view s;
  std::string own;
  Node node;
};

// Runs one query over one document. Segments() pushes each node through the remaining segments and
// calls the visitor at the end, so no intermediate lists are built; filters go through Logical()
// and Value(), which may start nested queries through Run(). Both caches belong to the instance
// and assume that the root and the query tree stay unchanged during its life.
class Evaluator {
 public:
  // Dereferences the document, so it must not be null; JsonPath::ForEach checks this beforehand.
  explicit Evaluator(Node root) : root_(root), text_(root.document()->text()) {}

  void Run(const Query& q, Node start, const Visit& visit) { Segments(q.segments, 0, start, visit); }

  std::vector<Node> Collect(const Query& q, Node current) {
    std::vector<Node> out;
    Run(q, q.absolute ? root_ : current, [&](Node n) { out.push_back(n); });
    return out;
  }

 private:
  // Depth first: one selected node passes through all later segments before its sibling is
  // selected, which gives results in selector order. Nothing removes duplicates, so "$[0,0]"
  // visits the first element twice.
  void Segments(const std::vector<Segment>& segs, size_t i, Node n, const Visit& visit) {
    if (i == segs.size()) {
      visit(n);
      return;
    }
    const Segment& seg = segs[i];
    auto next = [&](Node c) { Segments(segs, i + 1, c, visit); };
    if (!seg.descendant) {
      for (const Selector& sel : seg.selectors) Select(sel, n, next);
    } else {
      Descend(seg, n, next);
    }
  }

  template <class F>
  void Descend(const Segment& seg, Node n, const F& next) {
    for (const Selector& sel : seg.selectors) Select(sel, n, next);
    const size_t size = n.Size();
    for (size_t k = 0; k < size; ++k) {
      Node c = n[k];
      if (c.IsArray() || c.IsObject()) Descend(seg, c, next);
    }
  }

  template <class F>
  void Select(const Selector& sel, Node n, const F& next) {
    switch (sel.kind) {
      case SelKind::Name:
        if (n.IsObject())
          if (auto v = n.Get(sel.name)) next(*v);
        return;
      case SelKind::Wildcard: {
        const size_t size = n.Size();
        for (size_t k = 0; k < size; ++k) next(n[k]);
        return;
      }
      case SelKind::Index: {
        if (!n.IsArray()) return;
        const int64_t len = static_cast<int64_t>(n.Size());
        // A negative index counts from the end: with three elements, -1 becomes 2, while -4
        // becomes -1 and selects nothing.
        const int64_t idx = sel.index >= 0 ? sel.index : len + sel.index;
        if (idx >= 0 && idx < len) next(n[static_cast<size_t>(idx)]);
        return;
      }
      case SelKind::Slice: {
        if (!n.IsArray()) return;
        const int64_t len = static_cast<int64_t>(n.Size());
        const int64_t step = sel.step.value_or(1);
        // A zero step selects nothing; without this return the descending loop below would never
        // advance.
        if (step == 0) return;
        auto norm = [len](int64_t x) { return x >= 0 ? x : len + x; };
        if (step > 0) {
          const int64_t start = norm(sel.start.value_or(0));
          const int64_t end = norm(sel.end.value_or(len));
          // Clamping keeps out-of-range bounds harmless: for five elements "[1:9:2]" gives lower 1
          // and upper 5, and so visits 1 and 3.
          const int64_t lower = std::min(std::max(start, int64_t{0}), len);
          const int64_t upper = std::min(std::max(end, int64_t{0}), len);
          for (int64_t k = lower; k < upper; k += step) next(n[static_cast<size_t>(k)]);
        } else {
          const int64_t start = sel.start ? norm(*sel.start) : len - 1;
          // The default end is not passed through norm(): it is already below every index and is
          // clamped to -1, so that element 0 is included. For five elements "[::-2]" runs from 4
          // down to above -1 and visits 4, 2, 0. An explicit end of -1 means the last element
          // instead.
          const int64_t end = sel.end ? norm(*sel.end) : -len - 1;
          const int64_t upper = std::min(std::max(start, int64_t{-1}), len - 1);
          const int64_t lower = std::min(std::max(end, int64_t{-1}), len - 1);
          for (int64_t k = upper; lower < k; k += step) next(n[static_cast<size_t>(k)]);
        }
        return;
      }
      case SelKind::Filter: {
        if (!n.IsArray() && !n.IsObject()) return;
        const size_t size = n.Size();
        for (size_t k = 0; k < size; ++k) {
          Node c = n[k];
          // The child becomes the current node, so "@" in the expression names the element under
          // test, not the container. A filter nested in that expression rebinds it again for its
          // own children.
          if (Logical(*sel.filter, c)) next(c);
        }
        return;
      }
    }
  }

  // --- Filter expressions ----------------------------------------------------

  bool Logical(const Expr& e, Node cur) {
    switch (e.op) {
      case Op::Or:
        for (const auto& k : e.kids)
          if (Logical(*k, cur)) return true;
        return false;
      case Op::And:
        for (const auto& k : e.kids)
          if (!Logical(*k, cur)) return false;
        return true;
      case Op::Not: return !Logical(*e.kids[0], cur);
      // Only presence counts: a member whose value is null or false still satisfies "?@.a".
      case Op::Path: return Exists(e.query, cur);
      case Op::Call: return CallLogical(e, cur);
      case Op::Eq: return Equal(Value(*e.kids[0], cur), Value(*e.kids[1], cur));
      // The exact negation of equality, so values of different types, or a missing one against a
      // present one, are unequal.
      case Op::Ne: return !Equal(Value(*e.kids[0], cur), Value(*e.kids[1], cur));
      case Op::Lt: return Less(Value(*e.kids[0], cur), Value(*e.kids[1], cur));
      // Greater-than is less-than with the operands exchanged, which keeps the type rules in
      // Less() alone.
      case Op::Gt: return Less(Value(*e.kids[1], cur), Value(*e.kids[0], cur));
      case Op::Le: {
        Val a = Value(*e.kids[0], cur), b = Value(*e.kids[1], cur);
        // Equality is tested separately because Less() is false for values without an order. Two
        // equal arrays, or two missing members, therefore satisfy "<=" and ">=" but neither "<"
        // nor ">".
        return Less(a, b) || Equal(a, b);
      }
      case Op::Ge: {
        Val a = Value(*e.kids[0], cur), b = Value(*e.kids[1], cur);
        return Less(b, a) || Equal(a, b);
      }
      case Op::Lit: return false;  // refused by the parser
    }
    return false;
  }

  bool Exists(const Query& q, Node cur) {
    if (q.absolute) return !Absolute(q).empty();
    bool found = false;
    // Relative queries are small; collect and test.
    Run(q, cur, [&](Node) { found = true; });
    return found;
  }

  // Results of absolute queries do not depend on the current node.
  const std::vector<Node>& Absolute(const Query& q) {
    auto it = absCache_.find(&q);
    if (it != absCache_.end()) return it->second;
    // Collecting may evaluate filters that add other absolute queries to the same map. The
    // reference survives a rehash, which an iterator would not.
    auto& v = absCache_[&q];
    v = Collect(q, root_);
    return v;
  }

  std::vector<Node> Nodes(const Query& q, Node cur) {
    if (q.absolute) return Absolute(q);
    return Collect(q, cur);
  }

  Val FromNode(Node n) {
    Val v;
    v.node = n;
    switch (n.kind()) {
      case Kind::Null: v.k = Val::Null; break;
      case Kind::Bool: v.k = Val::Bool, v.b = n.AsBool(); break;
      case Kind::Number: {
        v.k = Val::Number;
        if (auto i = n.AsInt()) {
          v.isInt = true;
          v.i = *i;
          // The double is set as well, so that an integer can be compared with a fractional
          // number.
          v.d = static_cast<double>(*i);
        } else {
          v.d = n.AsDouble();
        }
        break;
      }
      case Kind::String: {
        v.k = Val::String;
        std::string_view s = n.AsStringView(v.own);
        // The text was decoded into own. A view into it could dangle when the Val is moved, since
        // a short string keeps its characters inside the object, so the view is left null and
        // Str() rebuilds it on demand.
        if (s.data() == v.own.data()) {
          v.s = std::string_view();  // set after moves: see Str()
        } else {
          v.s = s;
        }
        break;
      }
      case Kind::Array: v.k = Val::Array; break;
      case Kind::Object: v.k = Val::Object; break;
    }
    return v;
  }

  static std::string_view Str(const Val& v) { return v.s.data() != nullptr ? v.s : std::string_view(v.own); }

  Val FromLiteral(const Literal& l) {
    Val v;
    switch (l.k) {
      case Literal::Null: v.k = Val::Null; break;
      case Literal::Bool: v.k = Val::Bool, v.b = l.b; break;
      case Literal::Number: v.k = Val::Number, v.d = l.d, v.isInt = l.isInt, v.i = l.i; break;
      // Borrows the text from the expression, which outlives the value.
      case Literal::String: v.k = Val::String, v.s = l.s; break;
    }
    return v;
  }

  // Evaluates an operand to at most one value. The parser allows only singular paths here, so the
  // visitor below runs at most once; no node gives Nothing.
  Val Value(const Expr& e, Node cur) {
    switch (e.op) {
      case Op::Lit: return FromLiteral(e.lit);
      case Op::Path: {
        if (e.query.absolute) {
          const auto& nodes = Absolute(e.query);
          return nodes.size() == 1 ? FromNode(nodes[0]) : Val{};
        }
        std::optional<Node> one;
        Run(e.query, cur, [&](Node n) { one = n; });
        return one ? FromNode(*one) : Val{};
      }
      case Op::Call: return CallValue(e, cur);
      default: return Val{};
    }
  }

  Val CallValue(const Expr& e, Node cur) {
    Val out;
    switch (e.fn) {
      case Fn::Length: {
        Val a = Value(*e.kids[0], cur);
        if (a.k == Val::String) {
          std::string_view s = Str(a);
          const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
          int64_t count = 0;
          // Counts characters rather than bytes, so a two-byte letter counts as one. A byte that
          // starts no valid sequence advances by one, which keeps the loop moving on malformed
          // text.
          for (size_t i = 0; i < s.size(); ++count) {
            size_t len = detail::Utf8SeqLen(p + i, s.size() - i);
            i += len == 0 ? 1 : len;
          }
          out.k = Val::Number, out.isInt = true, out.i = count, out.d = static_cast<double>(count);
        } else if (a.k == Val::Array || a.k == Val::Object) {
          const int64_t count = static_cast<int64_t>(a.node.Size());
          out.k = Val::Number, out.isInt = true, out.i = count, out.d = static_cast<double>(count);
        }
        return out;
      }
      case Fn::Count: {
        // Counts the nodes as visited, including repeats, and yields 0 for an empty list, never
        // Nothing.
        const int64_t count = static_cast<int64_t>(Nodes(e.kids[0]->query, cur).size());
        out.k = Val::Number, out.isInt = true, out.i = count, out.d = static_cast<double>(count);
        return out;
      }
      case Fn::Value: {
        std::vector<Node> nodes = Nodes(e.kids[0]->query, cur);
        // Only a list of exactly one node has a value; an empty list or several nodes give
        // Nothing.
        if (nodes.size() == 1) return FromNode(nodes[0]);
        return out;
      }
      default: return out;
    }
  }

  bool CallLogical(const Expr& e, Node cur) {
    if (e.fn != Fn::Match && e.fn != Fn::Search) return false;
    Val text = Value(*e.kids[0], cur);
    Val pattern = Value(*e.kids[1], cur);
    // A missing or non-string operand makes the test false rather than an error.
    if (text.k != Val::String || pattern.k != Val::String) return false;
    std::shared_ptr<const iregexp::Program> re = e.regex;
    // A literal pattern without a program is invalid and was already tried by the parser, so it is
    // not compiled again and falls through to false.
    if (!re && !(e.kids[1]->op == Op::Lit)) {
      std::string p(Str(pattern));
      auto it = regexCache_.find(p);
      if (it == regexCache_.end()) {
        // Each program keeps its own cache of states: a document with many
        // patterns must not hold them all.
        if (regexCache_.size() >= kMaxRegexCache) regexCache_.clear();
        // A failed compilation is stored as null too, so an invalid pattern met at many nodes is
        // compiled only once while it stays cached.
        it = regexCache_.emplace(p, iregexp::Compile(p)).first;
      }
      re = it->second;
    }
    if (!re) return false;
    return e.fn == Fn::Match ? iregexp::FullMatch(*re, Str(text)) : iregexp::Search(*re, Str(text));
  }

  // --- Comparisons -------------------------------------------------------------

  static bool NumEqual(const Val& a, const Val& b) {
    // Integers are compared exactly when both sides have them: 9007199254740993 and
    // 9007199254740992 differ here but are the same double. Otherwise both go through doubles, so
    // 1 equals 1.0.
    if (a.isInt && b.isInt) return a.i == b.i;
    return a.d == b.d;
  }
  static bool NumLess(const Val& a, const Val& b) {
    if (a.isInt && b.isInt) return a.i < b.i;
    return a.d < b.d;
  }

  bool Equal(const Val& a, const Val& b) {
    // Two absent values are equal, so "@.a == @.b" holds when both members are missing; an absent
    // value equals nothing else.
    if (a.k == Val::Nothing || b.k == Val::Nothing) return a.k == b.k;
    if (a.k != b.k) return false;
    switch (a.k) {
      case Val::Null: return true;
      case Val::Bool: return a.b == b.b;
      case Val::Number: return NumEqual(a, b);
      case Val::String: return Str(a) == Str(b);
      default: return DeepEqual(a.node, b.node);
    }
  }

  bool Less(const Val& a, const Val& b) {
    if (a.k == Val::Number && b.k == Val::Number) return NumLess(a, b);
    // Byte order, which for UTF-8 is the same as code point order. Any pair other than two numbers
    // or two strings is unordered and gives false.
    if (a.k == Val::String && b.k == Val::String) return Str(a) < Str(b);
    return false;
  }

  bool DeepEqual(Node a, Node b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case Kind::Null: return true;
      case Kind::Bool: return a.AsBool() == b.AsBool();
      // Goes through FromNode() so that nested numbers follow the same exact or double comparison
      // as top-level ones.
      case Kind::Number: return NumEqual(FromNode(a), FromNode(b));
      case Kind::String: return a.AsString() == b.AsString();
      case Kind::Array: {
        if (a.Size() != b.Size()) return false;
        for (size_t i = 0; i < a.Size(); ++i)
          if (!DeepEqual(a[i], b[i])) return false;
        return true;
      }
      case Kind::Object: {
        if (a.Size() != b.Size()) return false;
        // Member order is ignored: each member of a is looked up by name in b, so {"x":1,"y":2}
        // equals {"y":2,"x":1}. The size check before it rules out extra members in b.
        for (size_t i = 0; i < a.Size(); ++i) {
          auto other = b.Get(a.Name(i));
          if (!other || !DeepEqual(a[i], *other)) return false;
        }
        return true;
      }
    }
    return false;
  }

  Node root_;
  std::string_view text_;
  std::unordered_map<const Query*, std::vector<Node>> absCache_;
  std::unordered_map<std::string, std::shared_ptr<const iregexp::Program>> regexCache_;
};

}  // namespace jsonpath

// Gives nullopt for any expression the parser refuses; other exceptions, such as running out of
// memory, pass through. The query owns copies of its names and literals, so the expression text
// need not outlive this call.
std::optional<JsonPath> JsonPath::Compile(std::string_view expression) {
  try {
    jsonpath::Parser parser(expression);
    auto q = std::make_shared<jsonpath::Query>(parser.ParseWhole());
    return JsonPath(std::move(q));
  } catch (const jsonpath::Invalid&) {
    return std::nullopt;
  }
}

// Collects in visiting order and keeps duplicates.
std::vector<Node> JsonPath::Select(Node root) const {
  std::vector<Node> out;
  ForEach(root, [&](Node n) { out.push_back(n); });
  return out;
}

void JsonPath::ForEach(Node root, const std::function<void(Node)>& visit) const {
  // A node without a document has nothing to query, so the visitor is never called.
  if (root.document() == nullptr) return;
  // A new evaluator for every call, so cached node lists never carry over to another root. Nodes
  // are handed to the visitor while the walk is still going on.
  jsonpath::Evaluator(root).Run(*q_, root, visit);
}

// True for the bare "$", which selects the root itself.
bool JsonPath::IsRoot() const { return q_->segments.empty(); }

}  // namespace qrn::json
