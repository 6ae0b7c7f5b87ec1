#include "catalogue/catalogue_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

#include "catalogue/sqlite_statement.h"
#include "platform/file_info.h"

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

// Adds trigrams of each run of literal text (between wildcards) to `out`: those that cover the
// run, one after the other, and the run's last one. Every hit is checked against the whole term
// after, so these few choose the same entries as all would, less a few that the check drops,
// and a lookup reads a third of the lists.
void AddTrigrams(std::string_view text, bool wildcard, std::vector<std::string>& out) {
  std::vector<std::string_view> run;
  const auto flush = [&] {
    const auto put = [&](std::size_t i) {
      std::string trigram = std::string(run[i]) + std::string(run[i + 1]) + std::string(run[i + 2]);
      if (std::find(out.begin(), out.end(), trigram) == out.end()) out.push_back(trigram);
    };
    if (run.size() >= 3) {
      for (std::size_t i = 0; i + 3 <= run.size(); i += 3) put(i);
      if (run.size() % 3 != 0) put(run.size() - 3);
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
  Execute(db, "BEGIN");  // one snapshot for the indexes and their entries
  struct EndRead {
    sqlite3* Db;
    ~EndRead() { sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr); }
  } endRead{db};

  // The terms on an index as a whole choose the indexes searched.
  std::map<std::int64_t, CatalogueIndex> indexes;
  bool all = true;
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
    if (chosen && index.FirstEntry != 0) {
      indexes.emplace(index.Id, std::move(index));
    } else if (index.FirstEntry != 0) {
      all = false;
    }
  }
  if (indexes.empty()) {
    out.Finished(0, false);
    return 0;
  }

  // The names, wildcards and paths are checked here, entry by entry, on the rows SQLite gives;
  // the rest in SQL. An index's entries are one range of ids: the indexes chosen are those.
  std::vector<Value> values;
  std::vector<std::string> trigrams;
  std::vector<const SearchTerm*> checks;
  std::string where;
  const auto param = [&](Value value) {
    values.push_back(std::move(value));
    return std::string("?").append(std::to_string(values.size()));
  };
  if (!all) {
    where += " AND (";
    for (const auto& [id, index] : indexes) {
      if (where.back() != '(') where += " OR ";
      where += "e.id BETWEEN " + param(index.FirstEntry) + " AND " + param(index.LastEntry);
    }
    where += ')';
  }
  const auto add = [&](const SearchTerm& term, const std::string& condition) {
    where += term.Exclude ? " AND NOT coalesce((" : " AND coalesce((";
    where += condition;
    where += "), 0)";
  };
  for (const SearchTerm& term : terms) {
    switch (term.What) {
      case SearchTerm::Kind::Name:
        if (!term.Exclude && CodePointCount(term.Text) >= 3)
          AddTrigrams(term.Text, false, trigrams);
        checks.push_back(&term);
        break;
      case SearchTerm::Kind::Wildcard:
        if (!term.Exclude) AddTrigrams(term.Text, true, trigrams);
        checks.push_back(&term);
        break;
      case SearchTerm::Kind::Path:
        checks.push_back(&term);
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
  // A name term of exactly three code points, alone, is proven by its one trigram.
  if (checks.size() == 1 && checks[0]->What == SearchTerm::Kind::Name && !checks[0]->Exclude &&
      trigrams.size() == 1 && CodePointCount(checks[0]->Text) == 3) {
    checks.clear();
  }
  // Whether a hit is a directory is read from its attribute word here (is_dir is made of it).
  std::string sql = "SELECT e.id, e.dir, e.name, e.size, e.modified, e.utc_offset, e.attributes ";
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
    // The full-text table gives its rows by rowid, which is the order wanted: it leads.
    sql += "FROM names CROSS JOIN entries e ON e.id = names.rowid WHERE names MATCH " +
           param(TextValue{match}) + where + " ORDER BY names.rowid";
  } else {
    sql += "FROM entries e WHERE 1" + where + " ORDER BY e.id";
  }
  if (limit > 0 && checks.empty()) sql += " LIMIT " + param(limit + 1);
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

  // The directories met, each read once: its index and relative path.
  struct Place {
    const CatalogueIndex* Index = nullptr;
    std::string Path;
    std::string Folded;  // the folded full path of the directory, for path terms
  };
  std::unordered_map<std::int64_t, Place> places;
  Statement dirOf(db, "SELECT index_id, path FROM dirs WHERE id = ?1");
  std::int64_t lastDir = -1;
  const Place* place = nullptr;
  std::string room;
  std::string fullPath;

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
    const std::int64_t dir = search.ColumnInt(1);
    if (dir != lastDir) {
      auto [at, made] = places.try_emplace(dir);
      if (made) {
        dirOf.Int(1, dir);
        if (dirOf.Step()) {
          const auto found = indexes.find(dirOf.ColumnInt(0));
          if (found != indexes.end()) at->second.Index = &found->second;
          at->second.Path = dirOf.ColumnBytes(1);
        }
        dirOf.Reset();
      }
      lastDir = dir;
      place = &at->second;
    }
    if (place->Index == nullptr) continue;  // the catalogue never does this
    const std::string_view name = search.ColumnBytes(2);
    bool matches = true;
    for (const SearchTerm* term : checks) {
      bool holds = false;
      switch (term->What) {
        case SearchTerm::Kind::Name:
          holds = FoldedContains(name, term->Text, room);
          break;
        case SearchTerm::Kind::Wildcard:
          room.clear();
          AppendFoldedUtf8(room, name);
          holds = WildcardMatches(term->Text, room);
          break;
        default:
          fullPath = Join(Join(place->Index->Root, place->Path), name);
          room = FoldedUtf8(fullPath);
          holds = Contains(room, term->Text);
          break;
      }
      if (holds == term->Exclude) {
        matches = false;
        break;
      }
    }
    if (!matches) continue;
    if (limit > 0 && hits == limit) {
      more = true;
      break;
    }
    hit.Index = place->Index;
    hit.DirectoryId = dir;
    hit.Directory = place->Path;
    hit.Name = name;
    hit.Attributes = static_cast<std::uint32_t>(search.ColumnInt(6));
    hit.IsDirectory = (hit.Attributes & Attribute::Directory) != 0;
    hit.Size = search.ColumnInt(3);
    hit.Modified.reset();
    if (!search.ColumnNull(4)) {
      hit.Modified = WallTime{search.ColumnInt(4), static_cast<std::int32_t>(search.ColumnInt(5))};
    }
    out.Hit(hit);
    ++hits;
  }
  out.Finished(hits, more);
  return hits;
}

}  // namespace quorvel
