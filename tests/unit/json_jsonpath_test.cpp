// JSONPath (RFC 9535): the RFC's own examples (sections 1.5 and 2.x) and
// queries the RFC calls invalid.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "json/jsonpath.hpp"

namespace json = qrn::json;

namespace {

// Compact JSON texts of the matches, comma-separated, in a list.
std::string Select(const std::string& query, const std::string& json) {
  // A query that does not compile yields the text INVALID. A list starts with a bracket, so the
  // two cannot be mistaken for each other, and a refused query in a table row fails as an ordinary
  // text mismatch.
  auto q = json::JsonPath::Compile(query);
  if (!q) return "INVALID";
  // The default parse sorts members by name, which is why $.store.* on {"b":[1],"a":{"x":2}} is
  // expected to give {"x":2} before [1]. The document is a local that outlives the loop, since the
  // nodes are taken from its root.
  json::Document d = json::Parse(json);
  std::string out = "[";
  bool first = true;
  // Matches are written in the order Select gives them, with nothing sorted or dropped, so the
  // expected texts pin both order and repeats: $.o[*, *] over the values 1 and 2 must give
  // [1,2,1,2].
  for (json::Node n : q->Select(d.Root())) {
    if (!first) out += ',';
    first = false;
    out += json::ToCompactJsonText(n);
  }
  return out + "]";
}

// The members are deliberately left in an order other than that of their names. In byte order
// "bicycle" comes before "book", so $.store..price lists 399 ahead of the four book prices.
const char* kStore = R"({ "store": {
    "book": [
      { "category": "reference", "author": "Nigel Rees", "title": "Sayings of the Century", "price": 8.95 },
      { "category": "fiction", "author": "Evelyn Waugh", "title": "Sword of Honour", "price": 12.99 },
      { "category": "fiction", "author": "Herman Melville", "title": "Moby Dick", "isbn": "0-553-21311-3",
        "price": 8.99 },
      { "category": "fiction", "author": "J. R. R. Tolkien", "title": "The Lord of the Rings",
        "isbn": "0-395-19395-8", "price": 22.99 }
    ],
    "bicycle": { "color": "red", "price": 399 } } })";

// Rows are filled by position and hold plain pointers to texts with static lifetime, so nothing
// here owns or frees memory.
struct Case {
  const char* query;
  const char* json;
  // Compared byte for byte with the result of Select. A query that is valid but matches nothing is
  // written as [], which differs from INVALID.
  const char* want;
};

}  // namespace

// Slices count from the start bound and leave out the end bound: $[5:1:-2] on a to g takes index 5
// (f), then 3 (d), and stops before 1. A missing value is not null, so $.c[?@.d==null] on [{}]
// matches nothing, yet two missing values are equal to each other, which is why @.b == $.x selects
// the element 3.
TEST(IoJsonPath, RfcExamples) {
  // A descendant segment applies its selectors to a node before going into that node's children.
  // For $..* on {"o":{"j":1},"a":[5,[6]]} the root gives [5,[6]] and {"j":1}, then the array gives
  // 5 and [6], then the inner array 6, and last the object 1.
  const Case cases[] = {
      // Section 1.5, table 2 (members visited in byte order of names).
      {"$.store.book[*].author", kStore, R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])"},
      {"$..author", kStore, R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])"},
      {"$.store.*", R"({"store":{"b":[1],"a":{"x":2}}})", R"([{"x":2},[1]])"},
      {"$.store..price", kStore, "[399,8.95,12.99,8.99,22.99]"},
      {"$..book[2]", kStore,
       R"([{"author":"Herman Melville","category":"fiction","isbn":"0-553-21311-3","price":8.99,"title":"Moby Dick"}])"},
      {"$..book[2].author", kStore, R"(["Herman Melville"])"},
      {"$..book[2].publisher", kStore, "[]"},
      {"$..book[-1].title", kStore, R"(["The Lord of the Rings"])"},
      {"$..book[0,1].title", kStore, R"(["Sayings of the Century","Sword of Honour"])"},
      {"$..book[:2].title", kStore, R"(["Sayings of the Century","Sword of Honour"])"},
      {"$..book[?@.isbn].title", kStore, R"(["Moby Dick","The Lord of the Rings"])"},
      {"$..book[?@.price<10].title", kStore, R"(["Sayings of the Century","Moby Dick"])"},
      // Section 2.3.1.3 name selector.
      {"$.o['j j']", R"({"o":{"j j":{"k.k":3}},"'":{"@":2}})", R"([{"k.k":3}])"},
      {"$.o['j j']['k.k']", R"({"o":{"j j":{"k.k":3}},"'":{"@":2}})", "[3]"},
      {R"($.o["j j"]["k.k"])", R"({"o":{"j j":{"k.k":3}},"'":{"@":2}})", "[3]"},
      {R"($["'"]["@"])", R"({"o":{"j j":{"k.k":3}},"'":{"@":2}})", "[2]"},
      // 2.3.2.3 wildcard.
      {"$[*]", R"({"o":{"j":1,"k":2},"a":[5,3]})", R"([[5,3],{"j":1,"k":2}])"},
      {"$.o[*]", R"({"o":{"j":1,"k":2},"a":[5,3]})", "[1,2]"},
      {"$.o[*, *]", R"({"o":{"j":1,"k":2},"a":[5,3]})", "[1,2,1,2]"},
      {"$.a[*]", R"({"o":{"j":1,"k":2},"a":[5,3]})", "[5,3]"},
      // 2.3.3.3 index.
      {"$[1]", R"(["a","b"])", R"(["b"])"},
      {"$[-2]", R"(["a","b"])", R"(["a"])"},
      // 2.3.4.3 slice.
      {"$[1:3]", R"(["a","b","c","d","e","f","g"])", R"(["b","c"])"},
      {"$[5:]", R"(["a","b","c","d","e","f","g"])", R"(["f","g"])"},
      {"$[1:5:2]", R"(["a","b","c","d","e","f","g"])", R"(["b","d"])"},
      {"$[5:1:-2]", R"(["a","b","c","d","e","f","g"])", R"(["f","d"])"},
      {"$[::-1]", R"(["a","b","c","d","e","f","g"])", R"(["g","f","e","d","c","b","a"])"},
      // 2.3.5.3 filter.
      {"$.a[?@.b == 'kilo']",
       R"({"a":[3,5,1,2,4,6,{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}],"o":{"p":1,"q":2,"r":3,"s":5,"t":{"u":6}},"e":"f"})",
       R"([{"b":"kilo"}])"},
      {"$.a[?(@.b == 'kilo')]", R"({"a":[{"b":"kilo"},{"b":"j"}]})", R"([{"b":"kilo"}])"},
      {"$.a[?@>3.5]", R"({"a":[3,5,1,2,4,6,{"b":"j"}]})", "[5,4,6]"},
      {"$.a[?@.b]", R"({"a":[3,{"b":"j"},{"b":{}},{"c":1}]})", R"([{"b":"j"},{"b":{}}])"},
      {"$[?@.*]", R"({"a":[3],"o":{"p":1},"e":"f","z":[]})", R"([[3],{"p":1}])"},
      {"$[?@[?@.b]]", R"({"a":[{"b":1}],"o":{"p":1}})", R"([[{"b":1}]])"},
      {"$.o[?@<3, ?@<3]", R"({"o":{"p":1,"q":2,"r":3,"s":5,"t":{"u":6}}})", "[1,2,1,2]"},
      {"$.a[?@<2 || @.b == \"k\"]", R"({"a":[3,5,1,2,4,6,{"b":"j"},{"b":"k"}]})", R"([1,{"b":"k"}])"},
      {"$.a[?match(@.b, \"[jk]\")]", R"({"a":[{"b":"j"},{"b":"k"},{"b":"jk"},{"b":{}}]})", R"([{"b":"j"},{"b":"k"}])"},
      {"$.a[?search(@.b, \"[jk]\")]", R"({"a":[{"b":"j"},{"b":"k"},{"b":"jk"},{"b":"xk"}]})",
       R"([{"b":"j"},{"b":"k"},{"b":"jk"},{"b":"xk"}])"},
      {"$.o[?@>1 && @<4]", R"({"o":{"p":1,"q":2,"r":3,"s":5}})", "[2,3]"},
      {"$.o[?@.u || @.x]", R"({"o":{"p":1,"t":{"u":6}}})", R"([{"u":6}])"},
      {"$.a[?@.b == $.x]", R"({"a":[3,{"b":1}]})", "[3]"},  // both sides Nothing
      {"$.a[?@ == @]", R"({"a":[3,{"b":[1]},"s",null]})", R"([3,{"b":[1]},"s",null])"},
      // 2.4 functions.
      {"$[?length(@) < 3]", R"(["ab","abc",[1,2],{"a":1},3])", R"(["ab",[1,2],{"a":1}])"},
      {"$[?count(@.*) == 1]", R"([[1],{"a":1,"b":2},3])", "[[1]]"},
      {"$[?count(@..*)>2]", R"([{"a":[1,2,3]},{"a":[1],"d":"f"},{"a":1,"d":"f"}])",
       R"([{"a":[1,2,3]},{"a":[1],"d":"f"}])"},
      {"$[?value(@..color) == \"red\"]", R"([{"x":{"color":"red"}},{"color":"red","y":{"color":"red"}}])",
       R"([{"x":{"color":"red"}}])"},
      {"$[?length(@)==2]", R"(["☺☺","жж","阿美","a","abc"])", R"(["☺☺","жж","阿美"])"},
      {"$[?match(@, '\\\\p{Lu}')]", R"(["ж","Ж","1","жЖ",true])", R"(["Ж"])"},
      {"$[?match(@, 'a.b')]", R"(["a𐄁b","ab","a\nb"])", R"(["a𐄁b"])"},
      {"$[?match(@, '[a-c]{2,3}x?')]", R"(["ab","abcx","abcd","a"])", R"(["ab","abcx"])"},
      {"$[?search(@, '(ab)+$')]", R"(["xabab","abx"])", R"(["xabab"])"},
      {"$.values[?match(@, $.regex)]", R"({"regex":"b.?b","values":["abc","bcd","bab","bba","bbab","b",true,[],{}]})",
       R"(["bab"])"},
      {"$[?match(@, 'a[')]", R"(["a["])", "[]"},  // not an I-Regexp: false
      // 2.5.2 descendant segment.
      {"$..j", R"({"o":{"j":1,"k":2},"a":[5,3,[{"j":4},{"k":6}]]})", "[4,1]"},
      {"$..[0]", R"({"o":{"j":1,"k":2},"a":[5,3,[{"j":4},{"k":6}]]})", R"([5,{"j":4}])"},
      {"$..*", R"({"o":{"j":1},"a":[5,[6]]})", R"([[5,[6]],{"j":1},5,[6],6,1])"},
      {"$..o", R"({"o":{"o":1}})", R"([{"o":1},1])"},
      {"$.o..[*, *]", R"({"o":{"j":1,"k":2}})", "[1,2,1,2]"},
      {"$.a..[0, 1]", R"({"a":[5,3,[{"j":4},{"k":6}]]})", R"([5,3,{"j":4},{"k":6}])"},
      // 2.6 null semantics.
      {"$.a", R"({"a":null,"b":[null],"c":[{}],"null":1})", "[null]"},
      {"$.a[0]", R"({"a":null})", "[]"},
      {"$.b[0]", R"({"b":[null]})", "[null]"},
      {"$.b[*]", R"({"b":[null]})", "[null]"},
      {"$.b[?@]", R"({"b":[null]})", "[null]"},
      {"$.b[?@==null]", R"({"b":[null]})", "[null]"},
      {"$.c[?@.d==null]", R"({"c":[{}]})", "[]"},
      {"$.null", R"({"null":1})", "[1]"},
      // Whitespace where the grammar allows it.
      {"$ .a [ 0 ] ..b", R"({"a":[{"x":{"b":1}}]})", "[1]"},
      {"$[ ?@.a == 1 , 1 : ]", R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},
      {"$[?length(@ .a .b) == 3]", R"([{"a":{"b":"foo"}},{}])", R"([{"a":{"b":"foo"}}])"},
      // Escapes in names.
      {R"($["\u263a", '\'', "\uD834\uDD1E"])", R"({"☺":1,"'":2,"𝄞":3})", "[1,2,3]"},
      {"$.☺", R"({"☺":1})", "[1]"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed query tells which row it
  // was.
  for (const Case& c : cases) EXPECT_EQ(Select(c.query, c.json), c.want) << c.query;
}

// Only Compile is called and no document is involved, so each refusal has to come from the query
// text alone. That covers type rules as well as grammar: $[?@[*]==0] is refused because a query
// that may select several nodes cannot be compared, and $[?count(1)>2] because count needs a query
// as its argument.
TEST(IoJsonPath, InvalidQueries) {
  // 9007199254740992 is 2^53, one past the largest integer the RFC allows for an index. A doubled
  // backslash leaves an escape for the query parser to judge, while \x01 and \t put the raw
  // control byte itself into the query.
  const char* invalid[] = {
      "",
      " $",
      "$ ",
      "@",
      "a",
      "$.",
      "$..",
      "$.. a",
      "$. a",
      "$.&",
      "$.1",
      "$[]",
      "$[0 2]",
      "$[,0]",
      "$[0,]",
      "$['a'",
      "$[a]",
      "$[01]",
      "$[-0]",
      "$[1.0]",
      "$[+1]",
      "$[- 1]",
      "$[9007199254740992]",
      "$[-9007199254740992]",
      "$[1:2:3:4]",
      "$[1:2:a]",
      "$[::-0]",
      "$[:01]",
      // strings
      "$[\"\\'\"]",
      "$['\\\"']",
      "$[''']",
      "$['\\']",
      "$['\\u123']",
      "$['\\uD800']",
      "$['\\uDC00']",
      "$['\\uD800\\u1234']",
      "$['\\a']",
      "$['\x01']",
      "$['\t']",
      // filters
      "$[?]",
      "$[?true]",
      "$[?'abc']",
      "$[?2]",
      "$[?null]",
      "$[?true && false]",
      "$[?@==True]",
      "$[?@.a==+1]",
      "$[?@.a==.1]",
      "$[?@.a==01]",
      "$[?@.a==1.]",
      "$[?@.a==1e]",
      "$[?@.a===1]",
      "$[?@[*]==0]",
      "$[?@..a==0]",
      "$[?@[0:0]==0]",
      "$[?(@[0, 0]==42)]",
      "$[?$.*==1]",
      "$[?!@.a==1]",
      "$[?(@.a)==1]",
      "$[?@.a==(1)]",
      // functions
      "$[?length(@.a)]",
      "$[?length()==1]",
      "$[?length(@.a,@.b)==1]",
      "$[?length(@.*)<3]",
      "$[?count(1)>2]",
      "$[?count(@..*)]",
      "$[?count(@.a,@.b)==1]",
      "$[?match(@.a, 'a.*')==true]",
      "$[?match(@.a)]",
      "$[?search(@.a,@.b,@.c)]",
      "$[?value(@.a)]",
      "$[?value()==4]",
      "$[?foo(@.a)]",
      "$[?count (@.*)==1]",
      "$[?Length(@)==1]",
      "$[?length((@.a))==1]",
  };
  for (const char* q : invalid) EXPECT_FALSE(json::JsonPath::Compile(q).has_value()) << q;
}

TEST(IoJsonPath, RootOnly) {
  // The arrow reads the compiled query without a check, so both texts must be valid queries. The
  // temporary result lives until the end of the statement.
  EXPECT_TRUE(json::JsonPath::Compile("$")->IsRoot());
  EXPECT_FALSE(json::JsonPath::Compile("$.a")->IsRoot());
}

// Nesting used to recurse without bound: 20000 parentheses ran out of stack.
// Deep nesting is refused; long chains of "||" evaluate without recursion.
TEST(IoJsonPath, NestingIsBounded) {
  // Builds the deep queries by plain appending; a count of 0 would give an empty text.
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  // Each object has a name the other lacks, so the result shows which operand decided the match.
  const std::string doc = R"([{"a":1},{"b":2}])";
  // One hundred parentheses must still compile, which keeps the limit from being set too low.
  // Together with the refusal at 201 below, the deepest accepted nesting may lie anywhere from 100
  // to 200.
  EXPECT_EQ(Select("$[?" + repeat("(", 100) + "@.a" + repeat(")", 100) + "]", doc), R"([{"a":1}])");
  // 201 checks that the limit takes effect early, and 20000 that a refusal does not itself use up
  // the stack.
  for (int n : {201, 20000}) {
    EXPECT_EQ(Select("$[?" + repeat("(", n) + "@.a" + repeat(")", n) + "]", doc), "INVALID") << n;
    // Negated groups nest as well and have to count towards the limit like bare parentheses.
    EXPECT_EQ(Select("$[?" + repeat("!(", n) + "@.a" + repeat(")", n) + "]", doc), "INVALID") << n;
    // Filters inside filters are a separate way to nest. With n = 2 the query would be $[?@[?@]].
    EXPECT_EQ(Select("$" + repeat("[?@", n) + repeat("]", n), doc), "INVALID") << n;
  }
  // The first 100001 operands are missing in both objects, so evaluation cannot stop early and has
  // to reach @.b at the very end, which only the second object has.
  EXPECT_EQ(Select("$[?@.x" + repeat(" || @.x", 100000) + " || @.b]", doc), R"([{"b":2}])");
  // The mirror case: the first object satisfies all 100001 operands, so the whole chain is walked,
  // while the second fails at the first one.
  EXPECT_EQ(Select("$[?@.a" + repeat(" && @.a", 100000) + "]", doc), R"([{"a":1}])");
}
