// The platform's resources: an in-memory store of JSON documents behind a table
// of routes. Each route is one line naming a path pattern and its shape; the
// generic handler gives every collection list, get, PUT, PATCH, set-all,
// DELETE, create and action posts, and every singleton get and replace.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"
#include "util.hpp"

namespace sandbox {

enum class Shape {
  Collection,  // GET/PUT/POST <path>, GET/PUT/PATCH/DELETE <path>/<key>, POST <path>/<key>/<action>
  Singleton,   // GET/PUT <path>, POST <path>/<action>
};

enum RouteFlags : unsigned {
  ReadOnly = 1,      // only GET (and declared actions)
  Experimental = 2,  // answers carry "status=experimental" in their content type
  PostReplaces = 4,  // a singleton replaced by POST instead of PUT
};

// What an action sees: the item (or singleton document) it runs on, the
// request's JSON body (null when there is none) and query. An effect may change
// the document, or set `remove` to delete the item once it returns.
struct ActionCall {
  json& doc;
  const std::string& name;  // the item's key; empty for a singleton or collection action
  const json& body;
  const Fields& query;
  json& collection;  // the whole collection (array), or the singleton document
  bool remove = false;
  // Beyond the route's own documents: the decoded values of the path's
  // placeholders ("{dl}", ...) and every document of the store by concrete
  // path, for actions that reach other resources (a data location's purge
  // acts on the job-execution records and on its own deployments).
  const std::vector<std::string>* params = nullptr;
  std::map<std::string, json>* docs = nullptr;
  // For actions that reach beyond their own collection: its concrete path,
  // and any other document of the store by its concrete path (an empty
  // array when there is none yet).
  std::string path = {};
  std::function<json&(const std::string& path)> docAt = nullptr;
  // The files of a multipart request, as they arrived: an array of
  // {"field", "filename", "contentType", "size", "sha256"}; null for JSON.
  const json* attachments = nullptr;
};
struct Answer {
  int status = 200;
  json body;
};
using Effect = std::function<Answer(ActionCall&)>;

struct Action {
  std::string name;
  Effect effect = nullptr;      // none: the action succeeds and changes nothing
  std::string method = "POST";  // "GET" for a read-only view such as <item>/status
};

// Raw bytes (an archive) that a resource serves and takes, at an item's path
// plus `suffix` or at a singleton's path. A GET whose Accept asks for bytes
// gets the archive last uploaded there, else one made from the resource's
// document; an upload must be a ZIP (or JAR) file sent as
// application/octet-stream and is recorded by size and SHA-256 (its bytes
// too when small), creating the item when it does not exist.
enum class ArchiveKind { Zip, Jar };
struct Archive {
  std::string suffix = {};  // "/jar", "/content"; empty: the item's (or singleton's) own path
  bool exports = true;      // GET answers the archive
  std::string import = {};  // the method that uploads one ("PUT", "POST"); empty: none
  ArchiveKind kind = ArchiveKind::Zip;
  json fresh = json::object();  // members of an item that an upload creates
  std::string into = {};        // the collection an upload adds its item to (named from the archive)
};

struct Route {
  std::string pattern;  // full path; "{x}" matches one segment
  Shape shape = Shape::Collection;
  std::vector<Action> actions = {};            // <item>/<action>, or <singleton>/<action>
  std::vector<Action> collectionActions = {};  // POST <collection>/<action>
  std::string key = "name";                    // the member that names an item
  std::string scope = {};                      // the collection whose item the first "{x}" names
  unsigned flags = 0;
  Effect create = nullptr;  // runs on an item created by POST <collection>; its answer is sent, and the
                            // item is kept only when that answer is a success
  Effect list = nullptr;    // GET <collection>: its answer instead of the filtered list (doc: the items)
  std::optional<Archive> archive = std::nullopt;
};

// A multipart request read as it arrived: its text fields (an object, as a
// JSON body would hold them) and its files, or why it could not be read.
struct Form {
  json fields = json::object();
  json attachments = json::array();
  std::string error;
};

// The route table (routes.cpp).
const std::vector<Route>& Routes();

class Store {
 public:
  explicit Store(const std::vector<Route>& routes) : routes_(routes) {}

  // Sets the document of a concrete path (an array for a collection, any JSON
  // for a singleton), replacing what was there.
  void Put(const std::string& path, json doc);
  // Forgets every document.
  void Clear();
  // Loads a JSON object of path -> document; returns an error text or empty.
  std::string Load(const json& docs);

  // Handles a request whose raw path matches a route; returns false otherwise.
  // A multipart request comes with its `form` (its body is not read again).
  bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
              const std::string& rawQuery, const Form* form = nullptr);
  // A copy of the document of a concrete path, if there is one.
  std::optional<json> Get(const std::string& path);

  // The paths that take uploads (a regular expression for the server, which
  // hands their bodies over as they arrive instead of reading them whole).
  std::string UploadPattern() const;
  // Handles an upload whose body has been read into `upload`.
  bool HandleUpload(const httplib::Request& req, httplib::Response& res, const std::string& rawPath,
                    const Upload& upload);
  // /_sandbox/archives: GET lists the archives uploaded or set (size, sha256,
  // content_type, bytes_base64 when kept); POST {"path", "size"} makes the
  // archive at an export path a generated ZIP of that many bytes.
  void HandleArchiveSupport(const httplib::Request& req, httplib::Response& res);

 private:
  struct Match {
    const Route* route;
    std::string concrete;             // the route's path with its placeholders filled in (decoded)
    std::vector<std::string> params;  // decoded placeholder values
    std::vector<std::string> rest;    // decoded segments after the route's path
  };
  std::optional<Match> find(const std::string& rawPath) const;
  void handleCollection(const Match& m, const httplib::Request& req, httplib::Response& res, const Fields& query,
                        const Form* form);
  // What an action may reach besides its own document.
  void reach(ActionCall& call, const Match& m, const Form* form);
  void handleSingleton(const Match& m, const httplib::Request& req, httplib::Response& res, const Fields& query);
  json* findItem(json& collection, const std::string& key, const std::string& name);
  // GET of an archive at `path` (the resource's document `doc`, item `name`).
  void serveArchive(const Route& r, const httplib::Request& req, httplib::Response& res, const std::string& path,
                    const std::string& name, const json& doc);

  struct Blob {
    std::string contentType;
    uint64_t size = 0;
    std::string sha256;
    std::string bytes;  // the whole archive, when it was small enough to keep
    bool kept = false;
    std::shared_ptr<GeneratedZip> generated;  // else: made as it is sent
  };

  const std::vector<Route>& routes_;
  std::mutex mu_;
  std::map<std::string, json> docs_;
  std::map<std::string, Blob> blobs_;  // by decoded export path
};

}  // namespace sandbox
