// I-Regexp (RFC 9485): parser to a small NFA program, matched by an
// automaton built lazily from it (the Pike machine's thread sets as states).
#include "json/iregexp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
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

// Limits of what we run. Without the cache (a text that keeps making new
// states) a byte costs about one visit of each instruction, so the program
// size bounds the work per byte; groups nest in recursion, so their depth is
// bounded too. A pattern beyond them is refused as too large.
constexpr int kMaxRepeat = 1000;
constexpr size_t kMaxProgram = 2048;
constexpr int kMaxNesting = 200;

struct Invalid {};
struct TooLarge {};

class RegexParser {
 public:
  RegexParser(std::string_view s, std::vector<CharSet>& sets) : s_(s), sets_(sets) {}

  Ast Parse() {
    Ast a = Alternation();
    if (pos_ != s_.size()) throw Invalid{};
    if (tooLarge_) throw TooLarge{};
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
      v = std::min<long>(v * 10 + (Peek() - '0'), kMaxRepeat + 1);
      ++pos_;
    }
    if (pos_ == start) throw Invalid{};
    // Refused once the whole pattern has proved valid.
    if (v > kMaxRepeat) tooLarge_ = true;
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
        if (++depth_ > kMaxNesting) throw TooLarge{};  // before the recursion can run out of stack
        Ast inner = Alternation();
        if (Peek() != ')') throw Invalid{};
        ++pos_;
        --depth_;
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
  int depth_ = 0;
  bool tooLarge_ = false;
  std::vector<CharSet>& sets_;
};

enum class Op : uint8_t { Char, Split, Jmp, Match, Begin, End };
struct Inst {
  Op op;
  int x = 0, y = 0;  // Char: x = set; Split: x, y; Jmp: x
};

// Cache memory of one automaton (match or search) of a program. A state costs
// its thread list twice (list and key) plus a row of transitions, so even the
// largest program keeps a few dozen states.
constexpr size_t kCacheBudget = size_t{4} << 20;

// A state of the lazy automaton: the threads that wait on a character, at
// the end of the text, or have matched, after every jump was followed.
struct DState {
  uint32_t first = 0, count = 0;  // its threads in Dfa::pcs
  uint64_t hash = 0;
  bool match = false;        // a thread has matched
  int8_t acceptsAtEnd = -1;  // -1: not worked out yet
};

// One automaton built on demand from the program: each state is the set of
// threads of the Pike machine at some position, each transition is worked out
// once. Characters below 128 go through classes of characters that no
// character set of the program tells apart; others through a map.
struct Dfa {
  std::vector<DState> states;
  std::vector<int> pcs;
  std::vector<int32_t> trans;                  // states x ASCII classes; -1: not worked out
  std::vector<int32_t> slots;                  // open addressing over the states' thread sets; -1: free
  std::unordered_map<uint64_t, int32_t> wide;  // (state << 21 | code point) -> state
  int32_t start = -1;
  size_t bytes = 0;
  uint64_t generation = 0;  // bumped by every flush

  void Clear() {
    states.clear();
    pcs.clear();
    trans.clear();
    slots.assign(slots.size(), -1);
    wide.clear();
    start = -1;
    bytes = slots.size() * sizeof(int32_t);
    ++generation;
  }
};

struct Scratch {
  std::vector<uint64_t> mark;
  uint64_t stamp = 0;
  std::vector<int> work, stack, threads;
};

}  // namespace

struct Program {
  std::vector<CharSet> sets;
  std::vector<Inst> code;
  std::array<uint8_t, 128> asciiClass{};
  int classes = 1;
  // Built while matching: the program is used from one thread at a time.
  mutable Dfa dfa[2];  // full match, search
  mutable Scratch scratch;
  mutable Stats stats;
};

namespace {

class Emitter {
 public:
  explicit Emitter(std::vector<Inst>& code) : code_(code) {}

  void Emit(const Ast& a) {
    if (code_.size() > kMaxProgram) throw TooLarge{};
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

// Which characters below 128 a set holds, as two words.
std::array<uint64_t, 2> AsciiMask(const CharSet& cs) {
  std::array<uint64_t, 2> m{};
  for (uint32_t c = 0; c < 128; ++c)
    if (cs.Contains(c)) m[c >> 6] |= uint64_t{1} << (c & 63);
  return m;
}

// Splits the characters below 128 into classes that every set of the program
// holds whole or not at all: a transition worked out for one character of a
// class serves them all.
void BuildAsciiClasses(Program& p) {
  std::vector<bool> used(p.sets.size());
  for (const Inst& in : p.code)
    if (in.op == Op::Char) used[in.x] = true;
  std::set<std::array<uint64_t, 2>> seen;
  p.asciiClass.fill(0);
  p.classes = 1;
  for (size_t i = 0; i < p.sets.size() && p.classes < 128; ++i) {
    if (!used[i]) continue;
    const auto m = AsciiMask(p.sets[i]);
    if (!seen.insert(m).second) continue;
    std::array<int16_t, 256> renumber;
    renumber.fill(-1);
    int n = 0;
    for (uint32_t c = 0; c < 128; ++c) {
      const int key = p.asciiClass[c] * 2 + static_cast<int>((m[c >> 6] >> (c & 63)) & 1);
      if (renumber[key] < 0) renumber[key] = static_cast<int16_t>(n++);
      p.asciiClass[c] = static_cast<uint8_t>(renumber[key]);
    }
    p.classes = n;
  }
}

// Matching with the lazy automaton. A new state costs one step of the Pike
// machine (the threads of the state it comes from); a known transition costs
// a table look-up. The cache is emptied and built again when it outgrows its
// budget, so memory stays bounded and each byte of the text costs at most one
// Pike step, usually a look-up.
class Matcher {
 public:
  Matcher(const Program& p, bool search)
      : p_(p),
        d_(p.dfa[search ? 1 : 0]),
        search_(search),
        mark_(p.scratch.mark),
        stamp_(p.scratch.stamp),
        work_(p.scratch.work),
        stack_(p.scratch.stack),
        threads_(p.scratch.threads) {
    if (mark_.size() < p.code.size()) mark_.resize(p.code.size(), 0);
  }

  bool Run(std::string_view text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n == 0) {
      // The one position is both the start and the end of the text.
      Closure(0, true);
      return AcceptsAtEnd(work_, true);
    }
    int32_t cur = Start();
    for (size_t i = 0; i < n;) {
      if (search_ && d_.states[cur].match) return true;
      if (!search_ && d_.states[cur].count == 0) return false;
      const size_t at = i;
      const unsigned char b = s[i];
      if (b < 0x80) {
        ++i;
        const size_t slot = static_cast<size_t>(cur) * p_.classes + p_.asciiClass[b];
        int32_t next = d_.trans[slot];
        if (next < 0) {
          const uint64_t gen = d_.generation;
          next = Step(cur, b);
          if (gen == d_.generation) d_.trans[slot] = next;
        }
        cur = next;
      } else {
        const uint32_t cp = Decode(s, n, i);
        const uint64_t key = static_cast<uint64_t>(cur) << 21 | cp;
        if (auto it = d_.wide.find(key); it != d_.wide.end()) {
          cur = it->second;
        } else {
          const uint64_t gen = d_.generation;
          const int32_t next = Step(cur, cp);
          if (gen == d_.generation && d_.bytes + kWideEntry <= kCacheBudget) {
            d_.wide.emplace(key, next);
            d_.bytes += kWideEntry;
          }
          cur = next;
        }
      }
      bytesSinceFlush_ += i - at;
      if (direct_) {
        const DState& st = d_.states[cur];
        threads_.assign(d_.pcs.begin() + st.first, d_.pcs.begin() + st.first + st.count);
        return RunDirect(s, n, i);
      }
    }
    DState& st = d_.states[cur];
    if (st.acceptsAtEnd < 0) {
      work_.assign(d_.pcs.begin() + st.first, d_.pcs.begin() + st.first + st.count);
      st.acceptsAtEnd = AcceptsAtEnd(work_, false) ? 1 : 0;
    }
    return st.acceptsAtEnd == 1;
  }

 private:
  static constexpr size_t kMinBytesPerState = 10;
  static constexpr size_t kCheckEvery = 1024;  // new states
  static constexpr size_t kWideEntry = 48;     // a map entry, about

  // The code point at s[i] (U+FFFD for a byte that is not well-formed
  // UTF-8); moves i past it.
  static uint32_t Decode(const unsigned char* s, size_t n, size_t& i) {
    const size_t len = detail::Utf8SeqLen(s + i, n - i);
    if (len == 0) {
      ++i;
      return 0xFFFD;
    }
    const uint32_t cp = detail::Utf8Decode(s + i, len);
    i += len;
    return cp;
  }

  // The rest of the text from position i without the cache, starting from
  // the threads in threads_.
  bool RunDirect(const unsigned char* s, size_t n, size_t i) {
    for (;;) {
      if (search_ && std::any_of(threads_.begin(), threads_.end(), [&](int pc) { return p_.code[pc].op == Op::Match; }))
        return true;
      if (!search_ && threads_.empty()) return false;
      if (i >= n) break;
      Advance(threads_.data(), threads_.size(), Decode(s, n, i));
      std::swap(threads_, work_);
    }
    return AcceptsAtEnd(threads_, false);
  }

  int32_t Start() {
    if (d_.start < 0) {
      Closure(0, true);
      d_.start = Intern();
    }
    return d_.start;
  }

  // The state after reading `cp` in state `from`.
  int32_t Step(int32_t from, uint32_t cp) {
    ++p_.stats.misses;
    const DState st = d_.states[from];
    Advance(d_.pcs.data() + st.first, st.count, cp);
    return Intern();
  }

  // work_ := the threads after reading `cp` with the given ones (one step of
  // the Pike machine).
  void Advance(const int* threads, size_t count, uint32_t cp) {
    work_.clear();
    ++stamp_;
    for (size_t k = 0; k < count; ++k) {
      const int pc = threads[k];
      const Inst& in = p_.code[pc];
      ++p_.stats.steps;
      if (in.op == Op::Char && p_.sets[in.x].Contains(cp)) Follow(pc + 1, false);
    }
    if (search_) Follow(0, false);
  }

  // work_ := the threads reached from pc without reading.
  void Closure(int pc, bool atStart) {
    work_.clear();
    ++stamp_;
    Follow(pc, atStart);
  }

  // Adds pc0 and what it reaches without reading to work_.
  void Follow(int pc0, bool atStart) {
    stack_.clear();
    stack_.push_back(pc0);
    walk(atStart, false);
  }

  // Whether threads waiting at the end of the text reach a match there.
  bool AcceptsAtEnd(const std::vector<int>& threads, bool atStart) {
    ++stamp_;
    stack_.clear();
    for (int pc : threads) {
      if (p_.code[pc].op == Op::Match) return true;
      if (p_.code[pc].op == Op::End) stack_.push_back(pc + 1);
    }
    return walk(atStart, true);
  }

  // Follows the jumps from the instructions on stack_, each once per stamp.
  // Before the end of the text, the threads that wait (on a character, on the
  // end, or matched) go to work_; at the end, "$" is passed as well and the
  // answer is whether a match is reached.
  bool walk(bool atStart, bool atEnd) {
    while (!stack_.empty()) {
      const int pc = stack_.back();
      stack_.pop_back();
      if (mark_[pc] == stamp_) continue;
      mark_[pc] = stamp_;
      ++p_.stats.steps;
      const Inst& in = p_.code[pc];
      switch (in.op) {
        case Op::Jmp: stack_.push_back(in.x); break;
        case Op::Split:
          stack_.push_back(in.y);
          stack_.push_back(in.x);
          break;
        case Op::Begin:
          if (atStart) stack_.push_back(pc + 1);
          break;
        case Op::End:
          if (atEnd)
            stack_.push_back(pc + 1);
          else
            work_.push_back(pc);
          break;
        case Op::Match:
          if (atEnd) return true;
          work_.push_back(pc);
          break;
        case Op::Char:
          if (!atEnd) work_.push_back(pc);
          break;
      }
    }
    return false;
  }

  static uint64_t HashOf(const std::vector<int>& v) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ v.size();
    for (int pc : v) h = (h ^ static_cast<uint32_t>(pc)) * 0x100000001B3ull;
    // Mix the high bits down: the table uses the low ones.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }

  bool SameThreads(const DState& st, uint64_t hash) const {
    return st.hash == hash && st.count == work_.size() &&
           std::equal(work_.begin(), work_.end(), d_.pcs.begin() + st.first);
  }

  // The state of the threads in work_, made when new.
  int32_t Intern() {
    std::sort(work_.begin(), work_.end());
    const uint64_t hash = HashOf(work_);
    if (!d_.slots.empty()) {
      for (size_t i = hash & (d_.slots.size() - 1);; i = (i + 1) & (d_.slots.size() - 1)) {
        const int32_t id = d_.slots[i];
        if (id < 0) break;
        if (SameThreads(d_.states[id], hash)) return id;
      }
    }
    const size_t cost = work_.size() * sizeof(int) + p_.classes * sizeof(int32_t) + sizeof(DState) + 8;
    if (d_.bytes + cost > kCacheBudget && !d_.states.empty()) Flush();
    DState st;
    st.first = static_cast<uint32_t>(d_.pcs.size());
    st.count = static_cast<uint32_t>(work_.size());
    st.hash = hash;
    for (int pc : work_) st.match = st.match || p_.code[pc].op == Op::Match;
    d_.pcs.insert(d_.pcs.end(), work_.begin(), work_.end());
    const auto id = static_cast<int32_t>(d_.states.size());
    d_.states.push_back(st);
    d_.trans.resize(d_.trans.size() + p_.classes, -1);
    d_.bytes += cost;
    if (d_.states.size() * 2 > d_.slots.size()) {
      // Grow the table, keeping it at most half full.
      const size_t size = std::max<size_t>(64, d_.slots.size() * 2);
      d_.bytes += (size - d_.slots.size()) * sizeof(int32_t);
      d_.slots.assign(size, -1);
      for (size_t k = 0; k < d_.states.size(); ++k) Place(static_cast<int32_t>(k));
    } else {
      Place(id);
    }
    ++p_.stats.states;
    ++statesSinceFlush_;
    // The same test between flushes, so a text that makes a new state at
    // nearly every byte leaves the cache long before it fills.
    if (statesSinceFlush_ % kCheckEvery == 0 && bytesSinceFlush_ < kMinBytesPerState * statesSinceFlush_)
      direct_ = true;
    p_.stats.cacheBytes = std::max(p_.stats.cacheBytes, d_.bytes);
    return id;
  }

  void Place(int32_t id) {
    size_t i = d_.states[id].hash & (d_.slots.size() - 1);
    while (d_.slots[i] >= 0) i = (i + 1) & (d_.slots.size() - 1);
    d_.slots[i] = id;
  }

  void Flush() {
    d_.Clear();
    ++p_.stats.flushes;
    // A cache that fills up again within a few bytes a state is no help:
    // the rest of this text is read without it (each byte one step over the
    // threads, as the cache's misses cost anyway, without the bookkeeping).
    // The first flush of a run does not count: earlier texts filled the cache.
    if (flushed_ && bytesSinceFlush_ < kMinBytesPerState * statesSinceFlush_) direct_ = true;
    flushed_ = true;
    bytesSinceFlush_ = 0;
    statesSinceFlush_ = 0;
  }

  const Program& p_;
  Dfa& d_;
  bool search_;
  bool flushed_ = false;  // the cache was emptied during this run
  bool direct_ = false;   // reading on without the cache
  size_t bytesSinceFlush_ = 0, statesSinceFlush_ = 0;
  // Working space kept in the program: matching many short texts must not
  // allocate for each.
  std::vector<uint64_t>& mark_;  // mark_[pc] == stamp_: pc already in the set being built
  uint64_t& stamp_;
  std::vector<int>&work_, &stack_, &threads_;
};

// The plain Pike machine: one step over every thread for each character.
// Kept as the reference the automaton is checked against.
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

class PikeMachine {
 public:
  explicit PikeMachine(const Program& p) : p_(p), a_(p.code.size() + 1), b_(p.code.size() + 1) {}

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

std::shared_ptr<const Program> Compile(std::string_view pattern, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  try {
    auto prog = std::make_shared<Program>();
    RegexParser parser(pattern, prog->sets);
    Ast ast = parser.Parse();
    Emitter(prog->code).Emit(ast);
    prog->code.push_back({Op::Match, 0, 0});
    if (prog->code.size() > kMaxProgram) throw TooLarge{};
    BuildAsciiClasses(*prog);
    return prog;
  } catch (const Invalid&) {
    return nullptr;
  } catch (const TooLarge&) {
    if (tooLarge) *tooLarge = true;
    return nullptr;
  }
}

bool FullMatch(const Program& re, std::string_view text) { return Matcher(re, false).Run(text); }
bool Search(const Program& re, std::string_view text) { return Matcher(re, true).Run(text); }

bool ReferenceFullMatch(const Program& re, std::string_view text) { return PikeMachine(re).Run(text, true); }
bool ReferenceSearch(const Program& re, std::string_view text) { return PikeMachine(re).Run(text, false); }

size_t ProgramSize(const Program& re) { return re.code.size(); }
const Stats& StatsOf(const Program& re) { return re.stats; }

}  // namespace qrn::json::iregexp
