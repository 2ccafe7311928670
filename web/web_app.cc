/*
 * Turns a request's method and raw target into an Answer: the target is checked and split, RouteOf
 * reduces its segments to a label, and Handle picks the branch by that label. Short answers are
 * built whole, while the long API arrays are left as an ArrayStream that Handle starts and the
 * answer's holder pulls to its end. Exceptions from parsing and reading become statuses in one
 * place at the end of Handle, which covers a stream's first part only. Repository reads go through
 * a reader kept per thread, so code that may run later must ask Reader() again.
 */
#include "web_app.h"

#include <memory>
#include <sstream>

#include "assets.h"
#include "listing_json.h"
#include "pages.h"
#include "query.h"
#include "url_text.h"

namespace cawv::web {
namespace {

// A target longer than this is refused (414) before anything is read: the
// longest names and a page token fit many times over.
constexpr std::size_t kMaxTargetLength = 8192;
// The rows of a page of the HTML listings.
constexpr std::size_t kPageRows = 100;
// The rows read at a time for the API's streamed arrays.
constexpr std::size_t kStreamRows = 500;

const char kJson[] = "application/json";
const char kText[] = "text/plain; charset=utf-8";

// The route's label in the metrics: never the raw path.
std::string RouteOf(const std::vector<std::string>& s) {
  // Handle dispatches on this label too, so a new route needs a case here as well as a branch
  // there. The set of labels stays fixed whatever clients ask for: /objects/a/b becomes
  // "/objects/:object" and /objects/a becomes "other".
  if (s.empty()) return "/";
  if (s.size() == 1 &&
      (s[0] == "objects" || s[0] == "changes" || s[0] == "metrics" || s[0] == "healthz")) {
    return "/" + s[0];
  }
  if (s[0] == "objects" && s.size() == 3) return "/objects/:object";
  if (s[0] == "static" && s.size() == 2) return "/static";
  if (s[0] == "api" && s.size() == 2 &&
      (s[1] == "summary" || s[1] == "objects" || s[1] == "changes")) {
    return "/api/" + s[1];
  }
  // Four segments name an object, five add a part below it; Handle tells them apart and checks the
  // fifth.
  if (s[0] == "api" && s.size() >= 4 && s.size() <= 5 && s[1] == "objects") {
    return "/api/objects/:object";
  }
  return "other";
}

Answer Plain(int status, const std::string& text) {
  Answer answer;
  answer.status = status;
  answer.content_type = kText;
  answer.body = text + "\n";
  return answer;
}

Answer JsonError(int status, const std::string& message) {
  Answer answer;
  answer.status = status;
  answer.content_type = kJson;
  answer.body = documents::DumpedJson({{"error", message}}) + "\n";
  return answer;
}

Answer Html(int status, std::string page) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(page);
  answer.headers.emplace_back("Cache-Control", "no-cache");
  return answer;
}

// A JSON array of rows read a page at a time: Read(writer) adds the next
// rows and says whether more follow.
class ArrayStream : public BodySource {
 public:
  using Read = std::function<bool(documents::JsonArrayWriter&)>;
  explicit ArrayStream(Read read) : read_(std::move(read)) {}

  // True means a chunk was added, even for the last one; the end shows only as false on the call
  // after it. With 1200 rows read 500 at a time, three calls return true, the third also closing
  // the array, and the fourth returns false.
  bool Next(std::string* chunk) override {
    if (done_) return false;
    if (!read_(writer_)) {
      writer_.Finish();
      done_ = true;
    }
    chunk->append(text_.str());
    // Emptied after each chunk, or the next one would repeat the rows already handed out.
    text_.str("");
    return true;
  }

 private:
  Read read_;
  std::ostringstream text_;
  // Holds on to text_, so it must stay declared after it: members are constructed in the order of
  // declaration.
  documents::JsonArrayWriter writer_{text_};
  bool done_ = false;
};

// The answer of a streamed array, its first rows read now, so that a
// refusal still gets its own status.
Answer Streamed(std::unique_ptr<BodySource> source) {
  Answer answer;
  answer.content_type = kJson;
  // Runs within Handle's try, so a bad query or an unreadable repository met here can still choose
  // the status. Later parts are read after Handle has returned, beyond its handlers.
  source->Next(&answer.body);
  answer.stream = std::move(source);
  return answer;
}

}  // namespace

RepositoryReader& WebApp::Reader() {
  // One per thread, not per WebApp: it is opened with the options of whichever WebApp asks first
  // on that thread. If opening throws, the pointer stays null and the next call tries again.
  thread_local std::unique_ptr<RepositoryReader> reader;
  if (!reader) reader = std::make_unique<RepositoryReader>(options_.home, options_.repository);
  return *reader;
}

Answer WebApp::Handle(const std::string& method, const std::string& raw) {
  if (raw.size() > kMaxTargetLength) {
    Answer answer = Plain(
        414, "the request's target is longer than " + std::to_string(kMaxTargetLength) + " bytes");
    answer.route = "other";
    return answer;
  }
  std::optional<Target> target = ParseTarget(raw);
  if (!target) {
    Answer answer = Plain(400, "the request's target is not a path with valid %XX escapes");
    answer.route = "other";
    return answer;
  }
  const std::vector<std::string>& s = target->segments;
  const QueryPairs& query = target->query;
  std::string route = RouteOf(s);
  // HEAD takes the same path as GET and gets the same body here; leaving it out is up to the
  // caller.
  if (method != "GET" && method != "HEAD") {
    Answer answer = Plain(405, "only GET and HEAD are answered here");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    answer.route = route;
    return answer;
  }
  PageFrame frame{options_.repository, options_.refresh_seconds};
  bool api = route.rfind("/api/", 0) == 0;
  Answer answer;
  try {
    RepositoryReader& reader = Reader();
    if (route == "/") {
      RepositoryFigures figures = figures_.Get();
      answer = Html(200, SummaryPage(frame, figures.classes, figures.last_change));
    } else if (route == "/objects") {
      ObjectFilter read = ReadObjectQuery(query);
      answer = Html(200, ObjectsPage(frame, query, read, reader.ObjectPage(read, kPageRows)));
    } else if (route == "/objects/:object") {
      HistoryOptions newest;
      newest.newest_first = true;
      newest.after_id = ReadHistoryAfter(query, s[1], s[2]);
      ObjectInfo object;
      // Only the lookup is guarded here, so that a refusal means 404. One from HistoryPage below
      // reaches the outer handler and becomes 400.
      try {
        object = reader.Object(s[1], s[2]);
      } catch (const RequestRefused& refused) {
        answer = Html(404, MessagePage(frame, "No such object", refused.what()));
        answer.route = route;
        return answer;
      }
      HistoryPageResult history = reader.HistoryPage(s[1], s[2], newest, kPageRows);
      answer = Html(200, ObjectPage(frame, object, history));
    } else if (route == "/changes") {
      ChangeFilter read = ReadChangeQuery(query);
      answer = Html(200, ChangesPage(frame, query, reader.ChangesPage(read, kPageRows)));
    } else if (route == "/api/summary") {
      std::optional<std::string> class_name;
      for (const auto& [key, value] : query) {
        // The last non-empty value wins: class=a&class=b gives b, and class=a&class= still gives
        // a.
        if (key == "class" && !value.empty()) class_name = value;
      }
      answer.content_type = kJson;
      answer.body =
          documents::DumpedJson(documents::SummaryJson(reader.Summary(class_name))) + "\n";
    } else if (route == "/api/objects") {
      // Each part from the key of the last row of the one before.
      auto read = std::make_shared<ObjectFilter>(ReadObjectQuery(query));
      answer =
          Streamed(std::make_unique<ArrayStream>([this, read](documents::JsonArrayWriter& writer) {
            // Reader() is called anew instead of capturing the local reader, which belongs to the
            // thread that ran Handle.
            ObjectPageResult page = Reader().ObjectPage(*read, kStreamRows);
            for (const ObjectInfo& object : page.objects) documents::AddObject(writer, object);
            if (page.more) read->after = KeyOf(page.objects.back());
            return page.more;
          }));
    } else if (route == "/api/changes") {
      auto read = std::make_shared<ChangeFilter>(ReadChangeQuery(query));
      auto left = std::make_shared<std::int64_t>(read->limit);
      // A limit of 0 means no limit; left is then still counted down but never consulted.
      bool all = read->limit == 0;
      answer = Streamed(std::make_unique<ArrayStream>(
          [this, read, left, all](documents::JsonArrayWriter& writer) {
            std::size_t rows = kStreamRows;
            // A limit of 1200 reads 500, 500 and 200 rows, leaving 700, 200 and 0; the array then
            // ends even if the repository has more.
            if (!all) rows = std::min<std::size_t>(rows, *left);
            if (rows == 0) return false;
            ChangePageResult page = Reader().ChangesPage(*read, rows);
            for (const ChangeEntry& change : page.changes) documents::AddChange(writer, change);
            *left -= static_cast<std::int64_t>(page.changes.size());
            if (page.more) read->older_than = KeyOf(page.changes.back());
            return page.more && (all || *left > 0);
          }));
    } else if (route == "/api/objects/:object") {
      if (s.size() == 4) {
        answer.content_type = kJson;
        answer.body =
            documents::DumpedJson(documents::ObjectJson(reader.Object(s[2], s[3]))) + "\n";
      } else if (s[4] == "history") {
        auto oldest = std::make_shared<HistoryOptions>();  // oldest first
        std::string class_name = s[2];
        std::string name = s[3];
        answer = Streamed(std::make_unique<ArrayStream>(
            [this, oldest, class_name, name](documents::JsonArrayWriter& writer) {
              HistoryPageResult page = Reader().HistoryPage(class_name, name, *oldest, kStreamRows);
              for (const HistoryEntry& entry : page.entries) documents::AddHistory(writer, entry);
              // Continues after the last id sent, so more must come only with a page that has
              // entries.
              if (page.more) oldest->after_id = page.entries.back().id;
              return page.more;
            }));
      } else {
        answer = JsonError(404, "no such route");
      }
    } else if (route == "/metrics") {
      // Stays empty when the repository cannot be read. Both exceptions are swallowed so that the
      // scrape still gets its answer, with the request metrics in it.
      std::optional<RepositoryFigures> figures;
      try {
        // Reopened first, as for /healthz: up means readable now.
        if (reader.Health()) figures = figures_.Get();
      } catch (const RepositoryUnavailable&) {
      } catch (const RequestRefused&) {
      }
      answer.content_type = "text/plain; version=0.0.4";
      answer.body = MetricsText(figures, requests_);
    } else if (route == "/healthz") {
      answer = reader.Health() ? Plain(200, "ok") : Plain(503, "the repository cannot be read");
    } else if (route == "/static" && FindAsset(s[1]) != nullptr) {
      const Asset* asset = FindAsset(s[1]);
      answer.content_type = asset->content_type;
      answer.body.assign(asset->data, asset->size);
      answer.headers.emplace_back("Cache-Control", "public, max-age=3600");
    } else {
      answer = api ? JsonError(404, "no such route")
                   : Html(404, MessagePage(frame, "Not found", "There is no such page."));
    }
  } catch (const QueryError& error) {
    answer = api ? JsonError(400, error.what())
                 : Html(400, MessagePage(frame, "Bad request", error.what()));
  } catch (const RequestRefused& refused) {
    // For an object's API routes a refusal counts as not found, the first part of a history
    // included; elsewhere it is a bad request.
    int status = route == "/api/objects/:object" ? 404 : 400;
    answer = api ? JsonError(status, refused.what())
                 : Html(status, MessagePage(frame, "Bad request", refused.what()));
  } catch (const RepositoryUnavailable& unavailable) {
    answer = api ? JsonError(503, unavailable.what())
                 : Html(503, MessagePage(frame, "Repository unavailable", unavailable.what()));
  }
  // Set last, since the branches and handlers above replace the whole answer and would wipe an
  // earlier label. The early returns set their own.
  answer.route = route;
  return answer;
}

}  // namespace cawv::web
