// I-Regexp (RFC 9485): parser to a small NFA program, Pike-machine matching.
#include "json/iregexp.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "json/internal.hpp"

namespace qrn::json::iregexp {

namespace {
#include "json/unicode_categories.inc"

constexpr int kCategories = sizeof(kCategoryNames) / sizeof(kCategoryNames[0]);

int CategoryOf(uint32_t cp) {
  size_t lo = 0, hi = sizeof(kCategoryRuns) / sizeof(kCategoryRuns[0]);
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (kCategoryRuns[mid].first <= cp)
      lo = mid;
    else
      hi = mid;
  }
  return kCategoryRuns[lo].cat;
}

// A set of code points: ranges, categories, complemented categories.
struct CharSet {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint32_t cats = 0;                // \p{..}: category bits
  std::vector<uint32_t> complCats;  // \P{..}: each a set of category bits
  bool negated = false;

  bool Contains(uint32_t cp) const {
    bool in = false;
    for (const auto& r : ranges)
      if (cp >= r.first && cp <= r.second) {
        in = true;
        break;
      }
    if (!in && (cats != 0 || !complCats.empty())) {
      const uint32_t bit = uint32_t{1} << CategoryOf(cp);
      if (cats & bit) in = true;
      for (uint32_t m : complCats)
        if (!(m & bit)) in = true;
    }
    return in != negated;
  }
};

// Syntax tree.
struct Ast {
  enum Kind { Empty, Set, Concat, Alt, Repeat, Begin, End } kind = Empty;
  int set = -1;
  std::vector<Ast> kids;
  int min = 0, max = -1;  // Repeat; max -1 = unbounded
};

constexpr int kMaxRepeat = 1000;
constexpr size_t kMaxProgram = 50000;

struct Invalid {};

class RegexParser {
 public:
  RegexParser(std::string_view s, std::vector<CharSet>& sets) : s_(s), sets_(sets) {}

  Ast Parse() {
    Ast a = Alternation();
    if (pos_ != s_.size()) throw Invalid{};
    return a;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

  uint32_t NextCodePoint() {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s_.data()) + pos_;
    size_t len = detail::Utf8SeqLen(p, s_.size() - pos_);
    if (len == 0) throw Invalid{};
    pos_ += len;
    return detail::Utf8Decode(p, len);
  }

  Ast Alternation() {
    Ast first = Branch();
    if (Peek() != '|') return first;
    Ast alt;
    alt.kind = Ast::Alt;
    alt.kids.push_back(std::move(first));
    while (Peek() == '|') {
      ++pos_;
      alt.kids.push_back(Branch());
    }
    return alt;
  }

  Ast Branch() {
    Ast seq;
    seq.kind = Ast::Concat;
    while (!AtEnd() && Peek() != '|' && Peek() != ')') seq.kids.push_back(Piece());
    if (seq.kids.empty()) return Ast{};
    if (seq.kids.size() == 1) return std::move(seq.kids[0]);
    return seq;
  }

  Ast Piece() {
    Ast atom = Atom();
    char c = Peek();
    if (atom.kind == Ast::Begin || atom.kind == Ast::End) {
      if (c == '*' || c == '+' || c == '?' || c == '{') throw Invalid{};
      return atom;
    }
    int mn = -2, mx = -1;
    if (c == '*') {
      mn = 0, mx = -1, ++pos_;
    } else if (c == '+') {
      mn = 1, mx = -1, ++pos_;
    } else if (c == '?') {
      mn = 0, mx = 1, ++pos_;
    } else if (c == '{') {
      ++pos_;
      mn = Number();
      if (Peek() == ',') {
        ++pos_;
        mx = Peek() == '}' ? -1 : Number();
      } else {
        mx = mn;
      }
      if (Peek() != '}') throw Invalid{};
      ++pos_;
      if (mx != -1 && mx < mn) throw Invalid{};
    }
    if (mn == -2) return atom;
    Ast r;
    r.kind = Ast::Repeat;
    r.min = mn;
    r.max = mx;
    r.kids.push_back(std::move(atom));
    return r;
  }

  int Number() {
    size_t start = pos_;
    long v = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + (Peek() - '0');
      if (v > kMaxRepeat) throw Invalid{};  // beyond what we run
      ++pos_;
    }
    if (pos_ == start) throw Invalid{};
    return static_cast<int>(v);
  }

  int NewSet(CharSet cs) {
    sets_.push_back(std::move(cs));
    return static_cast<int>(sets_.size() - 1);
  }

  Ast SetAtom(CharSet cs) {
    Ast a;
    a.kind = Ast::Set;
    a.set = NewSet(std::move(cs));
    return a;
  }

  Ast Atom() {
    char c = Peek();
    switch (c) {
      case '(': {
        ++pos_;
        Ast inner = Alternation();
        if (Peek() != ')') throw Invalid{};
        ++pos_;
        return inner;
      }
      case '.': {
        ++pos_;
        CharSet cs;
        cs.ranges = {{'\n', '\n'}, {'\r', '\r'}};
        cs.negated = true;
        return SetAtom(std::move(cs));
      }
      case '[': return SetAtom(ClassExpr());
      case '\\': {
        CharSet cs;
        uint32_t single;
        if (Escape(cs, single)) cs.ranges.push_back({single, single});
        return SetAtom(std::move(cs));
      }
      case '^':
      case '$': {
        // As the JSONPath compliance suite has it (and the RFC 9485 mapping
        // to ECMAScript and PCRE): assertions of the start and the end of
        // the text, not literal characters.
        ++pos_;
        Ast a;
        a.kind = c == '^' ? Ast::Begin : Ast::End;
        return a;
      }
      case ')':
      case '*':
      case '+':
      case '?':
      case ']':
      case '{':
      case '|':
      case '}': throw Invalid{};
      default: {
        uint32_t cp = NextCodePoint();
        CharSet cs;
        cs.ranges.push_back({cp, cp});
        return SetAtom(std::move(cs));
      }
    }
  }

  // At a backslash. A single character escape sets `single` and returns
  // true; a category escape adds to `cs` and returns false.
  bool Escape(CharSet& cs, uint32_t& single) {
    ++pos_;
    if (AtEnd()) throw Invalid{};
    char e = s_[pos_++];
    switch (e) {
      case '(':
      case ')':
      case '*':
      case '+':
      case '-':
      case '.':
      case '?':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '{':
      case '|':
      case '}': single = static_cast<unsigned char>(e); return true;
      case 'n': single = '\n'; return true;
      case 'r': single = '\r'; return true;
      case 't': single = '\t'; return true;
      case 'p':
      case 'P': {
        if (Peek() != '{') throw Invalid{};
        ++pos_;
        uint32_t mask = Category();
        if (Peek() != '}') throw Invalid{};
        ++pos_;
        if (e == 'p')
          cs.cats |= mask;
        else
          cs.complCats.push_back(mask);
        return false;
      }
      default: throw Invalid{};
    }
  }

  uint32_t Category() {
    if (AtEnd()) throw Invalid{};
    char major = s_[pos_++];
    static constexpr std::string_view kMinors[] = {"L:lmotu", "M:cen",  "N:dlo", "P:cdefios",
                                                   "Z:lps",   "S:ckmo", "C:cfno"};
    for (std::string_view m : kMinors) {
      if (m[0] != major) continue;
      char minor = Peek();
      if (minor != '\0' && m.substr(2).find(minor) != std::string_view::npos) {
        ++pos_;
        const char name[3] = {major, minor, '\0'};
        for (int i = 0; i < kCategories; ++i)
          if (std::string_view(kCategoryNames[i]) == name) return uint32_t{1} << i;
        throw Invalid{};
      }
      uint32_t mask = 0;
      for (int i = 0; i < kCategories; ++i)
        if (kCategoryNames[i][0] == major) mask |= uint32_t{1} << i;
      return mask;
    }
    throw Invalid{};
  }

  // charClassExpr = "[" [ "^" ] ( "-" / CCE1 ) *CCE1 [ "-" ] "]"
  CharSet ClassExpr() {
    ++pos_;  // [
    CharSet cs;
    if (Peek() == '^') {
      cs.negated = true;
      ++pos_;
    }
    bool first = true;
    for (;;) {
      if (AtEnd()) throw Invalid{};
      char c = Peek();
      if (c == ']') {
        if (first) throw Invalid{};
        ++pos_;
        return cs;
      }
      if (c == '-') {
        // Allowed first or last only.
        if (first) {
          ++pos_;
          cs.ranges.push_back({'-', '-'});
          first = false;
          continue;
        }
        ++pos_;
        if (Peek() != ']') throw Invalid{};
        cs.ranges.push_back({'-', '-'});
        continue;
      }
      first = false;
      uint32_t lo;
      if (!ClassChar(cs, lo)) continue;  // a category escape
      if (Peek() == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] != ']') {
        ++pos_;
        uint32_t hi;
        if (!ClassChar(cs, hi)) throw Invalid{};
        if (hi < lo) throw Invalid{};
        cs.ranges.push_back({lo, hi});
      } else {
        cs.ranges.push_back({lo, lo});
      }
    }
  }

  // CCchar or a category escape (returns false then).
  bool ClassChar(CharSet& cs, uint32_t& cp) {
    char c = Peek();
    if (c == '\\') return Escape(cs, cp);
    if (c == '[' || c == ']' || c == '-') throw Invalid{};
    cp = NextCodePoint();
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::vector<CharSet>& sets_;
};

enum class Op : uint8_t { Char, Split, Jmp, Match, Begin, End };
struct Inst {
  Op op;
  int x = 0, y = 0;  // Char: x = set; Split: x, y; Jmp: x
};

}  // namespace

struct Program {
  std::vector<CharSet> sets;
  std::vector<Inst> code;
};

namespace {

class Emitter {
 public:
  explicit Emitter(std::vector<Inst>& code) : code_(code) {}

  void Emit(const Ast& a) {
    if (code_.size() > kMaxProgram) throw Invalid{};
    switch (a.kind) {
      case Ast::Empty: return;
      case Ast::Set: code_.push_back({Op::Char, a.set, 0}); return;
      case Ast::Begin: code_.push_back({Op::Begin, 0, 0}); return;
      case Ast::End: code_.push_back({Op::End, 0, 0}); return;
      case Ast::Concat:
        for (const Ast& k : a.kids) Emit(k);
        return;
      case Ast::Alt: {
        std::vector<size_t> jumps;
        for (size_t i = 0; i < a.kids.size(); ++i) {
          if (i + 1 < a.kids.size()) {
            size_t split = code_.size();
            code_.push_back({Op::Split, 0, 0});
            code_[split].x = static_cast<int>(code_.size());
            Emit(a.kids[i]);
            jumps.push_back(code_.size());
            code_.push_back({Op::Jmp, 0, 0});
            code_[split].y = static_cast<int>(code_.size());
          } else {
            Emit(a.kids[i]);
          }
        }
        for (size_t j : jumps) code_[j].x = static_cast<int>(code_.size());
        return;
      }
      case Ast::Repeat: {
        const Ast& k = a.kids[0];
        for (int i = 0; i < a.min; ++i) Emit(k);
        if (a.max == -1) {
          // L1: split L2, L3; L2: k; jmp L1; L3:
          size_t l1 = code_.size();
          code_.push_back({Op::Split, 0, 0});
          code_[l1].x = static_cast<int>(code_.size());
          Emit(k);
          code_.push_back({Op::Jmp, static_cast<int>(l1), 0});
          code_[l1].y = static_cast<int>(code_.size());
        } else {
          std::vector<size_t> splits;
          for (int i = a.min; i < a.max; ++i) {
            size_t s = code_.size();
            code_.push_back({Op::Split, 0, 0});
            code_[s].x = static_cast<int>(code_.size());
            splits.push_back(s);
            Emit(k);
          }
          for (size_t s : splits) code_[s].y = static_cast<int>(code_.size());
        }
        return;
      }
    }
  }

 private:
  std::vector<Inst>& code_;
};

// Thread list: a sparse set of program counters.
class ThreadList {
 public:
  explicit ThreadList(size_t n) : dense_(n), sparse_(n) {}
  bool Has(int pc) const {
    size_t i = sparse_[pc];
    return i < size_ && dense_[i] == pc;
  }
  void Add(int pc) {
    sparse_[pc] = size_;
    dense_[size_++] = pc;
  }
  void Clear() { size_ = 0; }
  size_t size() const { return size_; }
  int operator[](size_t i) const { return dense_[i]; }

 private:
  std::vector<int> dense_;
  std::vector<size_t> sparse_;
  size_t size_ = 0;
};

class Machine {
 public:
  explicit Machine(const Program& p) : p_(p), a_(p.code.size() + 1), b_(p.code.size() + 1) {}

  bool Run(std::string_view text, bool anchored) {
    ThreadList* cur = &a_;
    ThreadList* next = &b_;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    AddThread(*cur, 0, 0, n);
    for (;;) {
      if (!anchored && HasMatch(*cur)) return true;
      if (i >= n) break;
      size_t len = detail::Utf8SeqLen(s + i, n - i);
      uint32_t cp = 0xFFFD;
      if (len == 0)
        len = 1;
      else
        cp = detail::Utf8Decode(s + i, len);
      i += len;
      next->Clear();
      for (size_t t = 0; t < cur->size(); ++t) {
        const Inst& in = p_.code[(*cur)[t]];
        if (in.op == Op::Char && p_.sets[in.x].Contains(cp)) AddThread(*next, (*cur)[t] + 1, i, n);
      }
      if (!anchored) AddThread(*next, 0, i, n);
      std::swap(cur, next);
      if (cur->size() == 0) return false;
    }
    return HasMatch(*cur);
  }

 private:
  bool HasMatch(const ThreadList& l) const {
    for (size_t t = 0; t < l.size(); ++t)
      if (p_.code[l[t]].op == Op::Match) return true;
    return false;
  }

  // Adds pc0 and what it reaches without reading, at byte position `at` of
  // a text of n bytes.
  void AddThread(ThreadList& l, int pc0, size_t at, size_t n) {
    stack_.clear();
    stack_.push_back(pc0);
    while (!stack_.empty()) {
      int pc = stack_.back();
      stack_.pop_back();
      if (l.Has(pc)) continue;
      l.Add(pc);
      const Inst& in = p_.code[pc];
      if (in.op == Op::Jmp) {
        stack_.push_back(in.x);
      } else if (in.op == Op::Split) {
        stack_.push_back(in.y);
        stack_.push_back(in.x);
      } else if ((in.op == Op::Begin && at == 0) || (in.op == Op::End && at == n)) {
        stack_.push_back(pc + 1);
      }
    }
  }

  const Program& p_;
  ThreadList a_, b_;
  std::vector<int> stack_;
};

}  // namespace

std::shared_ptr<const Program> Compile(std::string_view pattern) {
  try {
    auto prog = std::make_shared<Program>();
    RegexParser parser(pattern, prog->sets);
    Ast ast = parser.Parse();
    Emitter(prog->code).Emit(ast);
    prog->code.push_back({Op::Match, 0, 0});
    if (prog->code.size() > kMaxProgram) return nullptr;
    return prog;
  } catch (const Invalid&) {
    return nullptr;
  }
}

bool FullMatch(const Program& re, std::string_view text) { return Machine(re).Run(text, true); }
bool Search(const Program& re, std::string_view text) { return Machine(re).Run(text, false); }

}  // namespace qrn::json::iregexp
