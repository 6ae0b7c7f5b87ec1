#include "catalogue/catalogue_search.h"

#include <sqlite3.h>

#include <map>
#include <variant>
#include <vector>

#include "catalogue/sqlite_statement.h"

namespace quorvel {
namespace {

std::string Join(std::string_view head, std::string_view tail) {
  if (head.empty()) return std::string(tail);
  if (tail.empty()) return std::string(head);
  std::string out(head);
  if (out.back() != '/') out += '/';
  out += tail;
  return out;
}

// The code points of UTF-8 text, as views.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - at);
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

// Adds the trigrams of each run of literal text (between wildcards) to `out`.
void AddTrigrams(std::string_view text, bool wildcard, std::vector<std::string>& out) {
  std::vector<std::string_view> run;
  const auto flush = [&] {
    for (std::size_t i = 0; i + 3 <= run.size(); ++i) {
      out.push_back(std::string(run[i]) + std::string(run[i + 1]) + std::string(run[i + 2]));
    }
    run.clear();
  };
  for (const std::string_view c : Split(text)) {
    if (wildcard && (c == "*" || c == "?")) {
      flush();
    } else {
      run.push_back(c);
    }
  }
  flush();
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// qv_wild(pattern, folded name): the wildcard test.
void WildFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const auto text = [&](int i) {
    const void* data = sqlite3_value_blob(values[i]);
    const int size = sqlite3_value_bytes(values[i]);
    return data == nullptr
               ? std::string_view()
               : std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  sqlite3_result_int(context, WildcardMatches(text(0), text(1)) ? 1 : 0);
}

// qv_path(root, directory, name): the folded full path.
void PathFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const auto text = [&](int i) {
    const void* data = sqlite3_value_blob(values[i]);
    const int size = sqlite3_value_bytes(values[i]);
    return data == nullptr
               ? std::string_view()
               : std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  const std::string folded = FoldedUtf8(Join(Join(text(0), text(1)), text(2)));
  sqlite3_result_blob64(context, folded.data(), folded.size(), SQLITE_TRANSIENT);
}

// A parameter: a number, bytes (compared as they are) or a text (for LIKE and MATCH).
struct TextValue {
  std::string Text;
};
using Value = std::variant<std::int64_t, std::string, TextValue>;

}  // namespace

std::string RelativePath(const CatalogueHit& hit) {
  return Join(hit.Directory, hit.Name);
}

std::string FullPath(const CatalogueHit& hit) {
  return Join(hit.Index->Root, RelativePath(hit));
}

std::int64_t SearchCatalogue(Catalogue& catalogue, std::span<const SearchTerm> terms,
                             HitObserver& out, std::int64_t limit, std::stop_token stop) {
  sqlite3* db = catalogue.Handle();
  // A stop interrupts SQLite between its steps (every thousand virtual machine instructions).
  struct StopCheck {
    sqlite3* Db;
    ~StopCheck() { sqlite3_progress_handler(Db, 0, nullptr, nullptr); }
  } stopCheck{db};
  if (stop.stop_possible()) {
    sqlite3_progress_handler(
        db, 1000,
        [](void* token) { return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0; },
        &stop);
  }
  sqlite3_create_function_v2(db, "qv_wild", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             WildFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "qv_path", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             PathFunction, nullptr, nullptr, nullptr);
  Execute(db, "BEGIN");  // one snapshot for the indexes and their entries
  struct EndRead {
    sqlite3* Db;
    ~EndRead() { sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr); }
  } endRead{db};

  // The terms on an index as a whole choose the indexes searched.
  std::map<std::int64_t, CatalogueIndex> indexes;
  for (CatalogueIndex& index : catalogue.Indexes()) {
    const std::string label = FoldedUtf8(index.Label);
    const std::string root = FoldedUtf8(index.Root);
    bool chosen = true;
    for (const SearchTerm& term : terms) {
      if (term.What == SearchTerm::Kind::Volume) {
        chosen = chosen && Contains(label, term.Text) != term.Exclude;
      } else if (term.What == SearchTerm::Kind::Root) {
        chosen = chosen && Contains(root, term.Text) != term.Exclude;
      }
    }
    if (chosen) indexes.emplace(index.Id, std::move(index));
  }
  if (indexes.empty()) {
    out.Finished(0, false);
    return 0;
  }

  std::string where = "d.index_id IN (";
  for (const auto& [id, index] : indexes) {
    where += std::to_string(id);  // our own numbers, not the user's text
    where += ',';
  }
  where.back() = ')';
  std::vector<Value> values;
  std::vector<std::string> trigrams;
  bool needsRoot = false;
  const auto add = [&](const SearchTerm& term, const std::string& condition) {
    where += term.Exclude ? " AND NOT coalesce((" : " AND coalesce((";
    where += condition;
    where += "), 0)";
  };
  const auto param = [&](Value value) {
    values.push_back(std::move(value));
    return std::string("?").append(std::to_string(values.size()));
  };
  for (const SearchTerm& term : terms) {
    switch (term.What) {
      case SearchTerm::Kind::Name:
        if (!term.Exclude && CodePointCount(term.Text) >= 3)
          AddTrigrams(term.Text, false, trigrams);
        add(term, "instr(qv_fold(e.name), " + param(term.Text) + ") > 0");
        break;
      case SearchTerm::Kind::Wildcard:
        if (!term.Exclude) AddTrigrams(term.Text, true, trigrams);
        add(term, "qv_wild(" + param(term.Text) + ", qv_fold(e.name))");
        break;
      case SearchTerm::Kind::Path:
        needsRoot = true;
        add(term, "instr(qv_path(i.root, d.path, e.name), " + param(term.Text) + ") > 0");
        break;
      case SearchTerm::Kind::Extension: {
        std::string any = "e.is_dir = 0 AND (";
        for (std::size_t k = 0; k < term.Extensions.size(); ++k) {
          const std::string& extension = term.Extensions[k];
          if (k > 0) any += " OR ";
          if (extension.find('.') != std::string::npos) {
            any += "0";  // the extension begins at the last dot: it holds none
            continue;
          }
          std::string pattern = "%.";
          for (const char c : extension) {
            if (c == '%' || c == '_' || c == '\\') pattern += '\\';
            pattern += c;
          }
          any += "CAST(e.name AS TEXT) LIKE " + param(TextValue{pattern}) + " ESCAPE '\\'";
        }
        add(term, any + ")");
        break;
      }
      case SearchTerm::Kind::Size:
        add(term, "e.size BETWEEN " + param(term.Low) + " AND " + param(term.High));
        break;
      case SearchTerm::Kind::Modified:
        add(term, "e.modified BETWEEN " + param(term.Low) + " AND " + param(term.High));
        break;
      case SearchTerm::Kind::FilesOnly:
        add(term, "e.is_dir = 0");
        break;
      case SearchTerm::Kind::DirsOnly:
        add(term, "e.is_dir = 1");
        break;
      case SearchTerm::Kind::Volume:
      case SearchTerm::Kind::Root:
        break;  // chose the indexes above
    }
  }
  if (!trigrams.empty()) {
    std::string match;
    for (const std::string& trigram : trigrams) {
      if (!match.empty()) match += " AND ";
      match += '"';
      for (const char c : trigram) {
        if (c == '"') match += '"';
        match += c;
      }
      match += '"';
    }
    where +=
        " AND e.id IN (SELECT rowid FROM names WHERE names MATCH " + param(TextValue{match}) + ")";
  }
  std::string sql =
      "SELECT e.id, d.index_id, d.path, e.name, e.is_dir, e.size, e.modified, e.utc_offset, "
      "e.attributes "
      "FROM entries e JOIN dirs d ON d.id = e.dir";
  if (needsRoot) sql += " JOIN indexes i ON i.id = d.index_id";
  sql += " WHERE " + where + " ORDER BY e.id";
  if (limit > 0) sql += " LIMIT " + param(limit + 1);
  Statement search(db, sql);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
      search.Int(at, *number);
    } else if (const auto* text = std::get_if<TextValue>(&values[i])) {
      search.Text(at, text->Text);
    } else {
      search.Blob(at, std::get<std::string>(values[i]));
    }
  }
  std::int64_t hits = 0;
  bool more = false;
  CatalogueHit hit;
  while (true) {
    try {
      if (!search.Step()) break;
    } catch (const CatalogueFailure&) {
      if (stop.stop_requested()) return hits;
      throw;
    }
    if (stop.stop_requested()) return hits;
    if (limit > 0 && hits == limit) {
      more = true;
      break;
    }
    hit.Index = &indexes.at(search.ColumnInt(1));
    hit.Directory = search.ColumnBytes(2);
    hit.Name = search.ColumnBytes(3);
    hit.IsDirectory = search.ColumnInt(4) != 0;
    hit.Size = search.ColumnInt(5);
    hit.Modified.reset();
    if (!search.ColumnNull(6)) {
      hit.Modified = WallTime{search.ColumnInt(6), static_cast<std::int32_t>(search.ColumnInt(7))};
    }
    hit.Attributes = static_cast<std::uint32_t>(search.ColumnInt(8));
    out.Hit(hit);
    ++hits;
  }
  out.Finished(hits, more);
  return hits;
}

}  // namespace quorvel
