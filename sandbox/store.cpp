/*
 * Serves JSON documents and archives over HTTP by matching a request path against a route table
 * and acting on in-memory maps. A lookup splits the path into the route's own part, which becomes
 * the document's key, and the segments left over, which name an item, an action or an archive. The
 * collection and singleton handlers then choose by segment count and method, run any effect the
 * route declares, and send its answer. Uploads enter separately and leave their bytes under the
 * same path string an export later looks up. One mutex guards documents and archives, and is held
 * while effects run.
 */
#include "store.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>

namespace sandbox {

namespace {

void reply(httplib::Response& res, const Route& route, int status, const json& body) {
  SendJson(res, status, body, route.flags & Experimental ? "application/json;status=experimental" : "application/json");
}

// The text of a member as a path segment would name it: strings as they are,
// numbers and other values as JSON.
std::string keyText(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Reads the request's JSON body into `out`; sends the error and returns false
// when the body is missing but required, not announced as JSON, or malformed.
bool readJsonBody(const httplib::Request& req, httplib::Response& res, json& out, bool required) {
  // An optional body that is absent therefore reaches an action as JSON null.
  out = nullptr;
  if (req.body.empty()) {
    if (!required) return true;
    SendError(res, 400, "A JSON request body is required");
    return false;
  }
  // Only the start is compared, so a parameter such as "; charset=utf-8" is accepted.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    SendError(res, 415, "Unsupported Media Type: send the body as application/json");
    return false;
  }
  // With exceptions turned off, malformed text gives a discarded value instead of a throw.
  out = json::parse(req.body, nullptr, false);
  if (out.is_discarded()) {
    SendError(res, 400, "Malformed JSON in the request body");
    return false;
  }
  return true;
}

// Keeps the items whose member named by a query parameter (a leading "$"
// dropped) equals one of its values; parameters no item has are ignored, and
// "$offset"/"$limit" page the result.
json filterList(const json& items, const Fields& query) {
  json out = json::array();
  size_t offset = 0, limit = SIZE_MAX;
  std::map<std::string, std::set<std::string>> filters;
  for (const auto& [rawName, value] : query) {
    std::string name = rawName.size() > 1 && rawName[0] == '$' ? rawName.substr(1) : rawName;
    try {
      if (name == "offset") {
        offset = std::stoul(value);
        continue;
      }
      if (name == "limit") {
        // A limit of 0 means no limit, not an empty page.
        if (std::stoul(value) > 0) limit = std::stoul(value);
        continue;
      }
    } catch (...) {
      // A number that cannot be read is ignored, leaving the earlier offset or limit in force.
      continue;
    }
    bool known =
        std::any_of(items.begin(), items.end(), [&](const json& i) { return i.is_object() && i.contains(name); });
    // Values of one name are alternatives, while different names must all match:
    // "type=A&type=B&state=on" keeps items whose type is A or B and whose state is on.
    if (known) filters[name].insert(value);
  }
  size_t seen = 0;
  for (const auto& item : items) {
    bool keep = std::all_of(filters.begin(), filters.end(), [&](const auto& f) {
      return item.is_object() && item.contains(f.first) && f.second.count(keyText(item[f.first]));
    });
    if (!keep) continue;
    // Only items that passed the filters count towards the offset. With five matches, offset=1 and
    // limit=2 return the second and third.
    if (seen++ < offset) continue;
    if (out.size() >= limit) break;
    out.push_back(item);
  }
  return out;
}

// Name and method must both match, so one name can serve a GET view and a POST action. The pointer
// refers into the route table and is null when nothing fits.
const Action* findAction(const std::vector<Action>& actions, const std::string& name, const std::string& method) {
  for (const auto& a : actions)
    if (a.name == name && a.method == method) return &a;
  return nullptr;
}

// Whether an Accept header admits an archive (no header admits anything).
bool acceptsBytes(const std::string& accept) {
  if (accept.empty()) return true;
  for (const char* type : {"application/octet-stream", "application/zip", "application/java-archive", "*/*"})
    if (accept.find(type) != std::string::npos) return true;
  return false;
}

bool isArchiveType(const std::string& contentType) {
  for (const char* type : {"application/octet-stream", "application/zip", "application/java-archive"})
    if (contentType.rfind(type, 0) == 0) return true;
  return false;
}

std::string archiveType(ArchiveKind kind) {
  return kind == ArchiveKind::Jar ? "application/octet-stream" : "application/zip";
}

// A small PNG image (one transparent pixel), so an archive holds binary bytes too.
const std::string& pixelPng() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
      0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00,
      0x01, 0xe9, 0xfa, 0xdc, 0xd8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  static const std::string png(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return png;
}

// The archive a resource exports when nothing was uploaded for it: a JAR
// with its manifest, or a ZIP with a folder named after the item (the
// members of a singleton's document as properties files).
std::string archiveFromDocument(ArchiveKind kind, const std::string& name, const json& doc) {
  if (kind == ArchiveKind::Jar) {
    const std::string version = doc.is_object() && doc.contains("version") ? keyText(doc["version"]) : "1.0.0";
    return MakeZip({{"META-INF/", ""},
                    {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nBundle-SymbolicName: " + name +
                                                 "\r\nBundle-Version: " + version + "\r\n\r\n"},
                    {"plugin.json", doc.dump(2) + "\n"}});
  }
  if (!name.empty())
    return MakeZip(
        {{name + "/", ""}, {name + "/descriptor.json", doc.dump(2) + "\n"}, {name + "/icon.png", pixelPng()}});
  std::vector<ZipEntry> entries;
  if (doc.is_object())
    for (const auto& [member, value] : doc.items()) {
      std::string text;
      // An object member becomes key=value lines: {"limits": {"max": 5}} gives the entry
      // limits.properties holding "max=5". Any other value is written as a single line.
      if (value.is_object())
        for (const auto& [k, v] : value.items()) text += k + "=" + keyText(v) + "\n";
      else
        text = keyText(value) + "\n";
      entries.push_back({member + ".properties", text});
    }
  return MakeZip(entries);
}

// The name of the bundle in a JAR's manifest, when it can be read as it is.
std::string bundleName(const std::string& bytes) {
  // This is a plain text search through the archive's raw bytes, so it finds the field only where
  // the manifest is stored uncompressed. The name ends at a line break or at ";", which cuts off
  // directives: "tool;singleton:=true" yields "tool". Without such an end the name may be
  // truncated, so none is returned.
  static const std::string field = "Bundle-SymbolicName: ";
  const size_t at = bytes.find(field);
  if (at == std::string::npos) return "";
  const size_t end = bytes.find_first_of("\r\n;", at + field.size());
  return end == std::string::npos ? "" : bytes.substr(at + field.size(), end - at - field.size());
}

// An action without an effect still answers 200, echoing its name and the item's key when there is
// one, and leaves the document alone.
Answer runAction(const Action& action, ActionCall& call) {
  if (action.effect) return action.effect(call);
  json body{{"action", action.name}, {"status", "SUCCESS"}};
  if (!call.name.empty()) body["name"] = call.name;
  return {200, body};
}

}  // namespace

void Store::Clear() {
  std::lock_guard lock(mu_);
  docs_.clear();
  blobs_.clear();
}

// Takes the mutex itself, so it must not be called while the lock is held, for instance from
// inside an effect; std::mutex is not recursive.
void Store::Put(const std::string& path, json doc) {
  std::lock_guard lock(mu_);
  docs_[path] = std::move(doc);
}

// Entries are stored one at a time through Put, which does the locking. An error stops the loop,
// and the entries stored before it remain.
std::string Store::Load(const json& docs) {
  if (!docs.is_object()) return "the seed file must hold a JSON object of path -> document";
  for (const auto& [path, doc] : docs.items()) {
    auto m = find(path);
    // Leftover segments mean the path names an item or something below it; a seed must address a
    // whole document.
    if (!m || !m->rest.empty()) return "no route serves the seed path " + path;
    if (m->route->shape == Shape::Collection && !doc.is_array())
      return "the seed of collection " + path + " must be an array";
    Put(m->concrete, doc);
  }
  return "";
}

// Picks the route with the longest matching pattern, then the one with fewest placeholders, then
// the earliest. Given the patterns /a and /a/{x}/b, the path /a/1/b/7 takes the second: the
// concrete path is /a/1/b, the parameter is 1 and the rest is 7. It reads only the route table, so
// it needs no lock.
std::optional<Store::Match> Store::find(const std::string& rawPath) const {
  auto segs = SplitPath(rawPath);
  const Route* best = nullptr;
  size_t bestLen = 0, bestPlaceholders = 0;
  for (const auto& r : routes_) {
    auto pat = SplitPath(r.pattern);
    // A pattern may be shorter than the path, since it only has to match the leading segments.
    if (pat.size() > segs.size()) continue;
    size_t placeholders = 0;
    bool ok = true;
    for (size_t i = 0; i < pat.size() && ok; ++i) {
      if (pat[i].size() > 1 && pat[i].front() == '{')
        ++placeholders;
      else
        ok = pat[i] == segs[i];
    }
    if (!ok) continue;
    if (!best || pat.size() > bestLen || (pat.size() == bestLen && placeholders < bestPlaceholders)) {
      best = &r;
      bestLen = pat.size();
      bestPlaceholders = placeholders;
    }
  }
  if (!best) return std::nullopt;
  Match m{best, "", {}, {}};
  auto pat = SplitPath(best->pattern);
  for (size_t i = 0; i < segs.size(); ++i) {
    // Decoding comes after splitting, so an encoded slash stays inside its segment and does not
    // create a new one.
    std::string seg = PercentDecode(segs[i], false);
    if (i >= pat.size()) {
      m.rest.push_back(seg);
      continue;
    }
    if (pat[i].size() > 1 && pat[i].front() == '{') m.params.push_back(seg);
    m.concrete += "/" + (pat[i].front() == '{' ? seg : pat[i]);
  }
  return m;
}

// Compares keys as text, so an item whose key is the number 7 is found under "7". The pointer
// leads into the array's own storage: adding or erasing items can invalidate it.
json* Store::findItem(json& collection, const std::string& key, const std::string& name) {
  for (auto& item : collection)
    if (item.is_object() && item.contains(key) && keyText(item[key]) == name) return &item;
  return nullptr;
}

std::optional<json> Store::Get(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = docs_.find(path);
  if (it == docs_.end()) return std::nullopt;
  return it->second;
}

// Lends the call pointers into the match, the form and the store. They hold only while the request
// is being handled under the lock, so an effect must not keep them.
void Store::reach(ActionCall& call, const Match& m, const Form* form) {
  call.params = &m.params;
  call.docs = &docs_;
  call.path = m.concrete;
  call.docAt = [this](const std::string& other) -> json& {
    // Adding an entry to a std::map does not move the others, so references to documents the call
    // already holds stay valid when an effect creates a new one here.
    return docs_.try_emplace(other, json::array()).first->second;
  };
  if (form) call.attachments = &form->attachments;
}

bool Store::Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
                   const std::string& rawQuery, const Form* form) {
  auto m = find(rawPath);
  if (!m) return false;
  // Held until the answer is built, effects included. An effect must therefore reach other
  // documents through the call and not through the store's locking methods.
  std::lock_guard lock(mu_);
  const Route& r = *m->route;
  // A scoped path such as /data-locations/DL1/loads exists only while its
  // data location does.
  if (!r.scope.empty() && !m->params.empty()) {
    // The first placeholder's value is looked up in the scope collection, using the key member
    // that collection's own route declares, or "name" when no route has that pattern.
    auto scope = docs_.find(r.scope);
    std::string key = "name";
    for (const auto& other : routes_)
      if (other.pattern == r.scope) key = other.key;
    if (scope == docs_.end() || !findItem(scope->second, key, m->params[0])) {
      SendError(res, 404, "\"" + m->params[0] + "\" not found in " + r.scope);
      return true;
    }
  }
  Fields query = ParseForm(rawQuery);
  if (form && !form->error.empty()) {
    SendError(res, 400, form->error);
    return true;
  }
  if (r.shape == Shape::Collection)
    handleCollection(*m, req, res, query, form);
  else
    handleSingleton(*m, req, res, query);
  return true;
}

void Store::handleCollection(const Match& m, const httplib::Request& req, httplib::Response& res, const Fields& query,
                             const Form* form) {
  const Route& r = *m.route;
  // An unseeded collection springs into being as an empty array, so listing it answers [] and not
  // 404.
  json& items = docs_.try_emplace(m.concrete, json::array()).first->second;
  const std::string& method = req.method;
  bool readOnly = r.flags & ReadOnly;
  json body;
  auto notAllowed = [&] { SendError(res, 405, "Method " + method + " not allowed on " + m.concrete); };

  if (m.rest.empty()) {
    if (method == "GET" && r.list) {
      // The call stores the name by reference, so the empty string must outlive it.
      static const std::string none;
      ActionCall call{items, none, body, query, items};
      reach(call, m, form);
      Answer ans = r.list(call);
      return reply(res, r, ans.status, ans.body);
    }
    if (method == "GET") return reply(res, r, 200, filterList(items, query));
    if (readOnly) return notAllowed();
    if (method == "PUT") {  // replace the whole collection
      if (!readJsonBody(req, res, body, true)) return;
      if (!body.is_array() ||
          !std::all_of(body.begin(), body.end(), [&](const json& i) { return i.is_object() && i.contains(r.key); }))
        return SendError(res, 400, "Expected a JSON array of objects, each with \"" + r.key + "\"");
      items = body;
      return reply(res, r, 200, items);
    }
    if (method == "POST") {  // create one item; the server names it when the body does not
      if (!readJsonBody(req, res, body, true)) return;
      if (!body.is_object()) return SendError(res, 400, "Expected a JSON object");
      if (!body.contains(r.key)) body[r.key] = NewUuid();
      if (findItem(items, r.key, keyText(body[r.key])))
        return SendError(res, 409, "\"" + keyText(body[r.key]) + "\" already exists");
      Answer ans{201, body};
      if (r.create) {
        // Copied because the create effect works on the body itself and may change or remove the
        // key member.
        const std::string name = keyText(body[r.key]);
        ActionCall call{body, name, body, query, items};
        reach(call, m, form);
        ans = r.create(call);
      }
      // Appended after the effect has run, so the effect's changes are stored with the item, and a
      // refusal leaves the collection untouched.
      if (ans.status < 300) items.push_back(body);
      return reply(res, r, ans.status, ans.body);
    }
    return notAllowed();
  }

  // Tried before the read-only check below, so declared actions work on read-only collections too.
  // A name that matches no action falls through to the 405 answer.
  if (m.rest.size() == 1 && method == "POST") {
    if (const Action* a = findAction(r.collectionActions, m.rest[0], method)) {
      if (!readJsonBody(req, res, body, false)) return;
      static const std::string none;
      ActionCall call{items, none, body, query, items};
      reach(call, m, form);
      Answer ans = runAction(*a, call);
      return reply(res, r, ans.status, ans.body);
    }
  }

  const std::string& name = m.rest[0];
  json* item = findItem(items, r.key, name);
  // An archive of the item: at the item's own path when the client asks
  // for bytes, else below it.
  if (r.archive && r.archive->exports && method == "GET") {
    const std::string& suffix = r.archive->suffix;
    const bool own = suffix.empty() && m.rest.size() == 1 && acceptsBytes(req.get_header_value("Accept")) &&
                     req.get_header_value("Accept").find("application/json") == std::string::npos;
    const bool below = !suffix.empty() && m.rest.size() == 2 && "/" + m.rest[1] == suffix;
    if (own || below) {
      if (!item) return SendError(res, 404, "\"" + name + "\" not found");
      // This string is the lookup key for uploaded bytes and must be built just as HandleUpload
      // builds it.
      return serveArchive(r, req, res, m.concrete + "/" + name + suffix, name, *item);
    }
  }
  if (m.rest.size() == 1) {
    if (method == "GET") return item ? reply(res, r, 200, *item) : SendError(res, 404, "\"" + name + "\" not found");
    if (readOnly) return notAllowed();
    if (method == "PUT") {
      if (!readJsonBody(req, res, body, true)) return;
      if (!body.is_object()) return SendError(res, 400, "Expected a JSON object");
      // The path decides the key, whatever the body says. An existing key that is not a string
      // keeps its type: a PUT to item 7 with a numeric key stores the number 7, not "7".
      body[r.key] = item && !(*item)[r.key].is_string() ? (*item)[r.key] : json(name);
      bool created = item == nullptr;
      if (created)
        items.push_back(body);
      else
        *item = body;
      return reply(res, r, created ? 201 : 200, body);
    }
    if (method == "PATCH") {
      if (!item) return SendError(res, 404, "\"" + name + "\" not found");
      if (!readJsonBody(req, res, body, true)) return;
      if (!body.is_object()) return SendError(res, 400, "Expected a JSON object");
      json key = (*item)[r.key];
      // A merge patch removes members whose value is null, so it could also delete the key; that
      // is why the key is saved first and put back afterwards.
      item->merge_patch(body);
      (*item)[r.key] = key;  // the name is the address; a patch cannot move it
      return reply(res, r, 200, *item);
    }
    if (method == "DELETE") {
      if (!item) return SendError(res, 404, "\"" + name + "\" not found");
      // Subtracting the address of the first element turns the pointer into an index, which works
      // because the array is contiguous: the third item gives 2.
      items.erase(items.begin() + (item - &items[0]));
      res.status = 204;
      return;
    }
    return notAllowed();
  }

  if (m.rest.size() == 2) {
    // Since the method is part of the match, a known action called with the wrong method also
    // answers 404.
    const Action* a = findAction(r.actions, m.rest[1], method);
    if (!a) return SendError(res, 404, "No such resource: " + m.concrete + "/" + name + "/" + m.rest[1]);
    if (!item) return SendError(res, 404, "\"" + name + "\" not found");
    // The text fields of a multipart request stand in for the JSON body; its files reach the
    // effect through the attachments.
    if (form)
      body = form->fields;
    else if (!readJsonBody(req, res, body, false))
      return;
    ActionCall call{*item, name, body, query, items};
    reach(call, m, form);
    Answer ans = runAction(*a, call);
    // The removal waits until the effect has returned, because the call refers to the item until
    // then. The pointer is used again here, so an effect that sets `remove` must not add or erase
    // items in this collection itself.
    if (call.remove) items.erase(items.begin() + (item - &items[0]));
    return reply(res, r, ans.status, ans.body);
  }
  SendError(res, 404, "No such resource: " + req.path);
}

void Store::handleSingleton(const Match& m, const httplib::Request& req, httplib::Response& res, const Fields& query) {
  const Route& r = *m.route;
  json& doc = docs_.try_emplace(m.concrete, json::object()).first->second;
  const std::string& method = req.method;
  json body;
  if (m.rest.empty()) {
    // A singleton that exports an archive answers GET with bytes only; a client that accepts
    // nothing but JSON gets 406.
    if (method == "GET" && r.archive && r.archive->exports) return serveArchive(r, req, res, m.concrete, "", doc);
    if (method == "GET") return reply(res, r, 200, doc);
    // Exactly one method replaces the document, POST or PUT depending on the flag, and none does
    // on a read-only route.
    bool replaces = !(r.flags & ReadOnly) && method == (r.flags & PostReplaces ? "POST" : "PUT");
    if (!replaces) return SendError(res, 405, "Method " + method + " not allowed on " + m.concrete);
    if (!readJsonBody(req, res, body, true)) return;
    doc = body;
    return reply(res, r, 200, doc);
  }
  const Action* a = m.rest.size() == 1 ? findAction(r.actions, m.rest[0], method) : nullptr;
  if (!a) return SendError(res, 404, "No such resource: " + req.path);
  if (!readJsonBody(req, res, body, false)) return;
  static const std::string none;
  // A singleton has no surrounding collection, so its document fills both places.
  ActionCall call{doc, none, body, query, doc};
  reach(call, m, nullptr);
  Answer ans = runAction(*a, call);
  reply(res, r, ans.status, ans.body);
}

// Looks for stored bytes first and builds an archive from the document only when nothing is
// recorded at the path. Callers already hold the mutex, so it takes no lock.
void Store::serveArchive(const Route& r, const httplib::Request& req, httplib::Response& res, const std::string& path,
                         const std::string& name, const json& doc) {
  if (!acceptsBytes(req.get_header_value("Accept")))
    return SendError(res, 406, path + " is an archive: ask for application/octet-stream");
  auto blob = blobs_.find(path);
  if (blob == blobs_.end())
    return res.set_content(archiveFromDocument(r.archive->kind, name, doc), archiveType(r.archive->kind));
  const Blob& b = blob->second;
  if (b.generated) {
    // Made as it is sent: an archive of any size costs no memory here.
    auto zip = b.generated;
    // The library calls the provider after the handler has returned and the lock is released. The
    // lambda holds its own shared pointer, so replacing the archive meanwhile does not free the
    // one being sent.
    res.set_content_provider(zip->Size(), b.contentType.c_str(),
                             [zip](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string chunk;
                               // Each call produces at most 256 KiB and the library asks again
                               // from the new offset, so a 1 MiB archive takes at least four
                               // calls.
                               zip->Read(offset, std::min<size_t>(length, 256 * 1024), chunk);
                               return sink.write(chunk.data(), chunk.size());
                             });
    return;
  }
  // Only the size and hash of a large upload were recorded, so there is nothing to send back.
  if (!b.kept)
    return SendError(res, 500,
                     "The sandbox keeps the bytes of small archives only; " + path + " had " + std::to_string(b.size) +
                         " bytes (SHA-256 " + b.sha256 + ")");
  res.set_content(b.bytes, b.contentType);
}

// Joins one alternative per upload route with "|". A collection /a/{x}/b with the suffix "/jar"
// becomes /a/[^/]+/b/[^/]+/jar, while a singleton adds nothing after its own path.
std::string Store::UploadPattern() const {
  std::string pattern;
  for (const Route& r : routes_) {
    if (!r.archive || r.archive->import.empty()) continue;
    std::string p;
    for (const std::string& seg : SplitPath(r.pattern)) p += "/" + (seg.front() == '{' ? std::string("[^/]+") : seg);
    if (r.shape == Shape::Collection) p += "/[^/]+" + r.archive->suffix;
    pattern += (pattern.empty() ? "" : "|") + p;
  }
  // With no upload routes the result matches only an empty path, because an empty expression could
  // match everything.
  return pattern.empty() ? "^$" : pattern;
}

// Returns false only when the path belongs to no upload route; any refusal is answered here and
// returns true. Path, method, type and signature are checked in that order before the lock is
// taken, so a rejected upload changes nothing.
bool Store::HandleUpload(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
                         const Upload& upload) {
  auto m = find(rawPath);
  if (!m || !m->route->archive || m->route->archive->import.empty()) return false;
  const Route& r = *m->route;
  const Archive& a = *r.archive;
  const bool collection = r.shape == Shape::Collection;
  // The number of segments expected after the route: none for a singleton, one for an item's own
  // path, two when a suffix such as "/jar" follows the item.
  const size_t restWanted = collection ? (a.suffix.empty() ? 1 : 2) : 0;
  if (m->rest.size() != restWanted || (restWanted == 2 && "/" + m->rest[1] != a.suffix))
    return SendError(res, 404, "No such resource: " + req.path), true;
  if (req.method != a.import) return SendError(res, 405, "Method " + req.method + " not allowed on " + req.path), true;
  const std::string type = req.get_header_value("Content-Type");
  if (!isArchiveType(type)) return SendError(res, 415, "Send the archive as application/octet-stream"), true;
  // A ZIP (and so a JAR) file starts with a local file header, or is empty.
  if (!upload.prefix.starts_with(std::string("PK\x03\x04", 4)) &&
      !upload.prefix.starts_with(std::string("PK\x05\x06", 4)))
    return SendError(res, 400, "The body is not a ZIP archive"), true;

  // The bytes are kept only if the prefix holds the entire upload; otherwise the size and hash
  // stand in for them.
  Blob blob{type, upload.size, upload.sha256, upload.Whole() ? upload.prefix : std::string(), upload.Whole(), nullptr};
  json answer{{"status", "IMPORTED"}, {"size", upload.size}, {"sha256", upload.sha256}};
  std::lock_guard lock(mu_);
  // Finds or creates the item, stamps it with the size and hash of this import, and returns
  // whether it was created, which selects 201 or 200 below.
  auto addItem = [&](const std::string& collectionPath, const std::string& key, const std::string& name, json fresh) {
    json& items = docs_.try_emplace(collectionPath, json::array()).first->second;
    json* item = findItem(items, key, name);
    const bool created = item == nullptr;
    if (created) {
      json doc{{key, name}};
      doc.update(fresh);
      items.push_back(doc);
      // The pointer is taken after the append, since growing the array can move its elements.
      item = &items.back();
    }
    (*item)["lastImport"] = json{{"size", upload.size}, {"sha256", upload.sha256}};
    answer["name"] = name;
    return created;
  };
  bool created = false;
  if (!a.into.empty()) {
    // The item is named by the archive itself (its manifest), else by its hash.
    std::string name = bundleName(upload.prefix);
    // The fallback takes the first eight characters of the hash, so uploading the same bytes again
    // updates the same item.
    if (name.empty()) name = "bundle-" + upload.sha256.substr(0, 8);
    // The bytes must be filed under the target collection's export path, so the suffix comes from
    // that collection's route and not from the upload's. With the target /plugins, the name tool
    // and the suffix "/jar", the key is /plugins/tool/jar.
    std::string suffix;
    for (const Route& other : routes_)
      if (other.pattern == a.into && other.archive) suffix = other.archive->suffix;
    json fresh = a.fresh;
    created = addItem(a.into, "name", name, fresh);
    blobs_[a.into + "/" + name + suffix] = std::move(blob);
  } else if (collection) {
    created = addItem(m->concrete, r.key, m->rest[0], a.fresh);
    blobs_[m->concrete + "/" + m->rest[0] + a.suffix] = std::move(blob);
  } else {
    // A singleton's document is left as it is; only its archive changes, so the answer is 200.
    blobs_[m->concrete] = std::move(blob);
  }
  reply(res, r, created ? 201 : 200, answer);
  return true;
}

void Store::HandleArchiveSupport(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET") {
    std::lock_guard lock(mu_);
    json out = json::object();
    for (const auto& [path, b] : blobs_) {
      // A generated archive is not held as bytes, so its size is asked of the generator.
      json entry{{"size", b.generated ? b.generated->Size() : b.size}, {"content_type", b.contentType}};
      if (b.generated) entry["generated"] = true;
      if (!b.sha256.empty()) entry["sha256"] = b.sha256;
      if (b.kept) entry["bytes_base64"] = Base64Encode(b.bytes);
      out[path] = entry;
    }
    return SendJson(res, 200, out);
  }
  if (req.method != "POST") return SendError(res, 405, "Method " + req.method + " not allowed on /_sandbox/archives");
  // Malformed text gives a discarded value, which is not an object, so it gets the same 400 as a
  // wrong shape. A negative or fractional size fails the unsigned check.
  json spec = json::parse(req.body, nullptr, false);
  if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string() || !spec.contains("size") ||
      !spec["size"].is_number_unsigned())
    return SendError(res, 400, "Expected {\"path\": an export path, \"size\": bytes}");
  const std::string path = spec["path"];
  std::shared_ptr<GeneratedZip> zip;
  try {
    const auto segs = SplitPath(path);
    // The single entry sits in a folder named after the path's last segment. A size the generator
    // refuses with invalid_argument becomes a 400.
    zip = std::make_shared<GeneratedZip>((segs.empty() ? "archive" : segs.back()) + "/data.bin",
                                         spec["size"].get<uint64_t>());
  } catch (const std::invalid_argument& e) {
    return SendError(res, 400, e.what());
  }
  std::lock_guard lock(mu_);
  // Replaces any archive already at this path. The path is stored as given, so it must equal the
  // decoded export path that serveArchive looks up.
  blobs_[path] = Blob{"application/zip", zip->Size(), "", "", false, zip};
  SendJson(res, 200, json{{"status", "OK"}});
}

}  // namespace sandbox
