/*
 * Builds each page as one string, from the opening tags in Head through the page's own content to
 * the closing tags in Foot. Texts from the data or the request go through AppendHtml on their way
 * in, while markup and numbers are appended directly. Addresses are percent-encoded first and
 * HTML-escaped afterwards. Paged listings end with a link whose token is made from the last row
 * shown, so the rows must be in the order in which they were read.
 */
#include "pages.h"

#include <algorithm>
#include <map>

#include "html_text.h"
#include "labels.h"
#include "url_text.h"

namespace cawv::web {
namespace {

// The widths of a bar's parts: one of this many classes (w-1 ... w-20).
constexpr int kBarSteps = 20;

// Only 0 to 6 are looked up by name; any other value is spelled out, so 9 reads "severity 9".
std::string SeverityWords(std::int32_t severity) {
  if (severity >= 0 && severity <= 6) return documents::SeverityName(severity);
  return "severity " + std::to_string(severity);
}

// Leaves body and main open for the caller's content; each page must end with Foot, which closes
// them. The refresh interval travels in a data attribute, where the script can read it without
// inline code.
std::string Head(const PageFrame& frame, const std::string& title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  AppendHtml(title, &out);
  out += " - ";
  AppendHtml(frame.repository, &out);
  out +=
      "</title>\n<link rel=\"stylesheet\" href=\"/static/cawvweb.css\">\n"
      "<script src=\"/static/refresh.js\" defer></script>\n</head>\n<body data-refresh=\"" +
      std::to_string(frame.refresh_seconds) + "\">\n<header>\n<h1>";
  AppendHtml(frame.repository, &out);
  out +=
      "</h1>\n<nav><a href=\"/\">Summary</a> <a href=\"/objects\">Objects</a> "
      "<a href=\"/changes\">Changes</a></nav>\n</header>\n<main>\n";
  return out;
}

std::string Foot(const PageFrame& frame) {
  return "</main>\n<footer><noscript>This page does not reload by itself without JavaScript: "
         "reload it to see changes (every " +
         std::to_string(frame.refresh_seconds) +
         " s with JavaScript).</noscript></footer>\n</body>\n</html>\n";
}

// Class and name are encoded separately and joined afterwards, so the slash between them stays a
// separator. The result still needs HTML escaping when put into an attribute.
std::string ObjectHref(const std::string& class_name, const std::string& name) {
  return "/objects/" + PercentEncoded(class_name) + "/" + PercentEncoded(name);
}

void AppendCell(std::string_view text, std::string* out) {
  *out += "<td>";
  AppendHtml(text, out);
  *out += "</td>";
}

// An empty time means the object was never updated, and then the name of the updater is not shown
// either.
std::string UpdatedText(const ObjectInfo& object) {
  if (object.updated_at.empty()) return "never";
  return object.updated_at + " by " + object.updated_by;
}

// The link to the next page: the query as it was, with `after` the token.
std::string NextLink(const std::string& path, const QueryPairs& query, const std::string& token) {
  // The old token is dropped first, or each page would add another: "class=db&after=X" becomes
  // "class=db&after=" and the new token. With no other parameters the "&" is left out as well.
  std::string rest = QueryWithout(query, "after");
  std::string href = path + "?" + rest + (rest.empty() ? "" : "&") + "after=" + token;
  std::string out = "<p><a rel=\"next\" id=\"next-page\" href=\"";
  AppendHtml(href, &out);
  out += "\">Next page</a></p>\n";
  return out;
}

// The first of several equal keys wins, and a missing key reads the same as an empty value.
std::string ValueOf(const QueryPairs& query, const std::string& key) {
  for (const auto& [name, value] : query) {
    if (name == key) return value;
  }
  return "";
}

// Only the value is escaped. `name`, `label` and `extra` go in as markup, so they must be literals
// from the code, and `extra` has to begin with a space to stay apart from the value attribute.
void AppendInput(const QueryPairs& query, const char* name, const char* label, const char* extra,
                 std::string* out) {
  *out += "<label>";
  *out += label;
  *out += " <input name=\"";
  *out += name;
  *out += "\" value=\"";
  AppendHtml(ValueOf(query, name), out);
  *out += "\"";
  *out += extra;
  *out += "></label>\n";
}

}  // namespace

void SortWorstFirst(std::vector<ClassCounts>* classes) {
  auto worse = [](const ClassCounts& a, const ClassCounts& b) {
    // Ordered from the highest severity down, so the first nonzero difference met below is the one
    // that decides.
    std::map<std::int32_t, std::int64_t, std::greater<>> counts;  // a's minus b's
    for (const SeverityCount& c : a.counts) counts[c.severity] += c.objects;
    for (const SeverityCount& c : b.counts) counts[c.severity] -= c.objects;
    // With 2 objects at severity 5 on both sides, and 9 against 1 at severity 3, the first class
    // goes ahead by 8, whatever the lower severities hold. A severity that only one side has
    // counts as zero on the other.
    for (const auto& [severity, difference] : counts) {
      if (difference != 0) return difference > 0;
    }
    // Strict comparison on the name keeps this a valid ordering for the sort: a class is never
    // worse than itself.
    return a.class_name < b.class_name;
  };
  std::stable_sort(classes->begin(), classes->end(), worse);
}

// `classes` is taken by value because it is sorted here; the caller's list keeps its order.
std::string SummaryPage(const PageFrame& frame, std::vector<ClassCounts> classes,
                        const std::optional<std::string>& last_change) {
  SortWorstFirst(&classes);
  std::string out = Head(frame, "Summary");
  out += "<h2>Summary</h2>\n<p>Last change: ";
  if (last_change) {
    out += "<time id=\"last-change\" datetime=\"";
    AppendHtml(*last_change, &out);
    out += "\">";
    AppendHtml(*last_change, &out);
    out += "</time>";
  } else {
    // The element keeps its id but has no datetime attribute, as there is no time to give.
    out += "<time id=\"last-change\">never</time>";
  }
  out +=
      "</p>\n<table id=\"summary\">\n<thead><tr><th>Class</th><th>Objects</th><th>By "
      "severity</th><th>Share</th></tr></thead>\n<tbody>\n";
  for (const ClassCounts& counts : classes) {
    // Both loops below walk this list backwards to show the worst first, so it has to come in
    // ascending severity.
    std::vector<SeverityCount> occurring = documents::OccurringCounts(counts.counts);
    std::int64_t total = documents::TotalObjects(occurring);
    out += "<tr class=\"class-row\" data-class=\"";
    AppendHtml(counts.class_name, &out);
    out += "\"><td><a href=\"/objects?class=";
    // Two encodings for two layers: the first makes the name fit a query value, the second makes
    // the address fit the attribute.
    AppendHtml(PercentEncoded(counts.class_name), &out);
    out += "\">";
    AppendHtml(counts.class_name, &out);
    out += "</a></td><td>" + std::to_string(total) + "</td><td>";
    // Worst first, as the rows.
    for (auto it = occurring.rbegin(); it != occurring.rend(); ++it) {
      std::string n = std::to_string(it->severity);
      std::string k = std::to_string(it->objects);
      out += "<span class=\"count sev-" + n + "\" data-severity=\"" + n + "\" data-count=\"" + k +
             "\">" + k + " ";
      AppendHtml(SeverityWords(it->severity), &out);
      out += "</span> ";
    }
    out += "</td><td><span class=\"bars\">";
    for (auto it = occurring.rbegin(); it != occurring.rend(); ++it) {
      // Rounds the share to the nearest twentieth by adding half the divisor: 1 object of 3 gives
      // (20 + 1) / 3 = 7 steps. The test for zero guards the division.
      int steps = total == 0 ? 0 : static_cast<int>((it->objects * kBarSteps + total / 2) / total);
      // A small share would round to nothing, as 1 of 1000 does, so it gets one step and stays
      // visible. Because of this and the rounding, the parts of a bar may add up to slightly more
      // or less than 20.
      steps = std::clamp(steps, 1, kBarSteps);
      std::string n = std::to_string(it->severity);
      out += "<span class=\"bar sev-" + n + " w-" + std::to_string(steps) + "\" title=\"" +
             std::to_string(it->objects) + " ";
      AppendHtml(SeverityWords(it->severity), &out);
      out += "\"></span>";
    }
    out += "</span></td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (classes.empty()) out += "<p>No classes yet.</p>\n";
  out += Foot(frame);
  return out;
}

// `query` holds the filters as typed and refills the form and the next link; `read` is their
// parsed form and goes only into the token. The form has no field for `after`, so submitting it
// starts again from the first page.
std::string ObjectsPage(const PageFrame& frame, const QueryPairs& query, const ObjectFilter& read,
                        const ObjectPageResult& page) {
  std::string out = Head(frame, "Objects");
  out += "<h2>Objects</h2>\n<form id=\"filters\" method=\"get\" action=\"/objects\">\n";
  AppendInput(query, "class", "Class", "", &out);
  AppendInput(query, "severity", "Severity", " inputmode=\"numeric\"", &out);
  AppendInput(query, "status", "Status text", "", &out);
  AppendInput(query, "name", "Name (glob)", "", &out);
  AppendInput(query, "since", "Updated since", " placeholder=\"YYYY-MM-DDTHH:MM:SSZ or 7d\"", &out);
  AppendInput(query, "sort", "Sort by", " list=\"sorts\" placeholder=\"name\"", &out);
  AppendInput(query, "order", "Order", " list=\"orders\" placeholder=\"asc\"", &out);
  out +=
      "<datalist id=\"sorts\"><option value=\"name\"><option value=\"severity\">"
      "<option value=\"updated\"></datalist>\n"
      "<datalist id=\"orders\"><option value=\"asc\"><option value=\"desc\"></datalist>\n"
      "<button type=\"submit\">Show</button>\n</form>\n";
  // Counts the rows of this page, not all that match the filters.
  std::size_t count = page.objects.size();
  out += "<p id=\"object-count\" data-count=\"" + std::to_string(count) + "\">" +
         std::to_string(count) + (count == 1 ? " object" : " objects") + " on this page</p>\n";
  out +=
      "<table id=\"objects\">\n<thead><tr><th>Class</th><th>Name</th><th>Severity</th>"
      "<th>Status</th><th>Updated</th></tr></thead>\n<tbody>\n";
  for (const ObjectInfo& object : page.objects) {
    out += "<tr class=\"object-row\" data-class=\"";
    AppendHtml(object.class_name, &out);
    out += "\" data-name=\"";
    AppendHtml(object.name, &out);
    // The data attributes repeat the row's key and severity as plain values, separate from the
    // worded cells.
    out += "\" data-severity=\"" + std::to_string(object.severity) + "\">";
    AppendCell(object.class_name, &out);
    out += "<td><a href=\"";
    AppendHtml(ObjectHref(object.class_name, object.name), &out);
    out += "\">";
    AppendHtml(object.name, &out);
    out += "</a></td><td class=\"sev-" + std::to_string(object.severity) + "\">";
    AppendHtml(documents::SeverityLabel(object.severity), &out);
    out += "</td>";
    AppendCell(documents::StatusLabel(object.status_no, object.status_text), &out);
    AppendCell(UpdatedText(object), &out);
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
  // back() needs at least one row, so `more` must not be set on an empty page. The token combines
  // the filter with that last row.
  if (page.more) out += NextLink("/objects", query, ObjectToken(read, page.objects.back()));
  out += Foot(frame);
  return out;
}

// `object` supplies the heading and the list of properties, `history` just the table, so an object
// without history still gets a full page with an empty table.
std::string ObjectPage(const PageFrame& frame, const ObjectInfo& object,
                       const HistoryPageResult& history) {
  std::string out = Head(frame, object.class_name + "/" + object.name);
  out += "<h2>";
  AppendHtml(object.class_name, &out);
  out += " / ";
  AppendHtml(object.name, &out);
  out += "</h2>\n<dl id=\"object\">\n";
  // Appends straight to `out` through the reference; the value is escaped, the term is not and has
  // to be a literal.
  auto item = [&out](const char* term, const std::string& value) {
    out += "<dt>";
    out += term;
    out += "</dt><dd>";
    AppendHtml(value, &out);
    out += "</dd>\n";
  };
  item("Class", object.class_name);
  item("Name", object.name);
  item("Severity", documents::SeverityLabel(object.severity));
  item("Status", documents::StatusLabel(object.status_no, object.status_text));
  // Time and name are tested separately here, so each gets its own wording when empty.
  item("Updated at", object.updated_at.empty() ? "never" : object.updated_at);
  item("Updated by", object.updated_by.empty() ? "nobody yet" : object.updated_by);
  out +=
      "</dl>\n<h3>History, newest first</h3>\n<table id=\"history\">\n<thead><tr><th>At</th>"
      "<th>By</th><th>Severity</th><th>Status</th></tr></thead>\n<tbody>\n";
  for (const HistoryEntry& entry : history.entries) {
    out += "<tr class=\"history-row\">";
    AppendCell(entry.at, &out);
    AppendCell(entry.by, &out);
    AppendCell(documents::SeverityLabel(entry.severity), &out);
    AppendCell(documents::StatusLabel(entry.status_no, entry.status_text), &out);
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (history.more) {
    // The query passed is empty, so the link carries nothing but `after`. Class and name are in
    // the path and in the token too, along with the id of the last entry shown.
    out += NextLink(ObjectHref(object.class_name, object.name), {},
                    HistoryToken(object.class_name, object.name, history.entries.back().id));
  }
  out += Foot(frame);
  return out;
}

// Each row shows a change as old state, arrow, new state. Unlike the objects page there is no
// filter form, but the query is still carried on to the next page.
std::string ChangesPage(const PageFrame& frame, const QueryPairs& query,
                        const ChangePageResult& page) {
  std::string out = Head(frame, "Changes");
  out +=
      "<h2>Changes, newest first</h2>\n<table id=\"changes\">\n<thead><tr><th>At</th><th>By</th>"
      "<th>Class</th><th>Object</th><th>Severity</th><th>Status</th></tr></thead>\n<tbody>\n";
  for (const ChangeEntry& c : page.changes) {
    out += "<tr class=\"change-row\" data-class=\"";
    AppendHtml(c.class_name, &out);
    out += "\" data-name=\"";
    AppendHtml(c.object_name, &out);
    out += "\">";
    AppendCell(c.at, &out);
    AppendCell(c.by, &out);
    AppendCell(c.class_name, &out);
    // A removed object is named without a link and marked in words, while the row's data-name
    // keeps the bare name.
    if (c.removed) {
      AppendCell(c.object_name + " (removed)", &out);
    } else {
      out += "<td><a href=\"";
      AppendHtml(ObjectHref(c.class_name, c.object_name), &out);
      out += "\">";
      AppendHtml(c.object_name, &out);
      out += "</a></td>";
    }
    // A change with no earlier severity recorded shows "?" before the arrow. The status below is
    // treated the same way but tested on its own, so one may be known and the other not.
    std::string severity = c.severity_before ? documents::SeverityLabel(*c.severity_before) : "?";
    severity += " -> " + documents::SeverityLabel(c.severity);
    AppendCell(severity, &out);
    std::string status =
        c.status_before ? documents::StatusLabel(*c.status_before, c.status_text_before) : "?";
    status += " -> " + documents::StatusLabel(c.status_no, c.status_text);
    AppendCell(status, &out);
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (page.changes.empty()) out += "<p>No changes.</p>\n";
  // Needs a last row, just as the objects page does; the token is made from that change alone.
  if (page.more) out += NextLink("/changes", query, ChangeToken(page.changes.back()));
  out += Foot(frame);
  return out;
}

// The title is used twice, in the head and as the heading, and is escaped in both places. The
// message is shown as plain text, so markup in it would appear literally.
std::string MessagePage(const PageFrame& frame, const std::string& title,
                        const std::string& message) {
  std::string out = Head(frame, title);
  out += "<h2>";
  AppendHtml(title, &out);
  out += "</h2>\n<p id=\"message\">";
  AppendHtml(message, &out);
  out += "</p>\n" + Foot(frame);
  return out;
}

}  // namespace cawv::web
