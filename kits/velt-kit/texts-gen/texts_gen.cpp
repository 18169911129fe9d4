// Build-time generator: turns the kit's text tables under resources/velt-kit (one
// "<language code>.tsv" per interface language, lines of "name<TAB>text") into C++ tables.
//
// Every language file must list the English file's names in the English order, with a
// non-empty text each and the same "{name}" placeholders as the English text; anything
// else stops the build with the file and line at fault, so an incomplete translation can
// never ship. Usage:
//   velt-texts-gen <out.cpp> <table>=<folder>[:<enum type>] ...
// With an enum type, the output also checks at compile time that each name's position is
// that enumerator's value.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The order here is load-bearing: a code's position becomes the first index of every generated
// table, and load() takes position 0 as the English reference that the other languages are
// compared with.
constexpr const char* kLanguageCodes[] = {"en", "zh-CN", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "ru"};

struct Row {
  std::string name;
  std::string text;
};

// The result is always false, so a bool caller can report and give up in one statement; main
// ignores it and picks its own exit code.
bool fail(const std::string& where, const std::string& what) {
  std::cerr << "velt-texts-gen: " << where << ": " << what << "\n";
  return false;
}

// Decodes each sequence to its code point, because a correct bit pattern alone does not make valid
// UTF-8. The bytes C3 A9 give cp = 3, then (3 << 6) | 0x29 = 0xE9. A stray continuation byte such
// as 80 matches no lead pattern and is refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
    // which needs no second byte; F5 80 80 80 decodes to 0x140000.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The placeholder names of a text, as the kit's template parser reads them.
std::multiset<std::string> placeholders(std::string_view t) {
  // A multiset, so a translation may reorder placeholders but must repeat each as often as the
  // English text does.
  std::multiset<std::string> out;
  std::size_t p = 0;
  while (p < t.size()) {
    if (t[p] == '{') {
      // A doubled brace is an escaped literal: "{{a}} {b}" yields only b.
      if (p + 1 < t.size() && t[p + 1] == '{') { p += 2; continue; }
      const std::size_t q = t.find_first_of("{}", p + 1);
      if (q == std::string_view::npos) break;
      // An opening brace before any closing one abandons the first and restarts there, so "{a{b}"
      // yields b.
      if (t[q] == '{') { p = q; continue; }
      const std::string_view name = t.substr(p + 1, q - p - 1);
      bool ok = !name.empty();
      for (std::size_t k = 0; ok && k < name.size(); ++k) {
        const char c = name[k];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        ok = letter || (k > 0 && c >= '0' && c <= '9');
      }
      if (ok) out.emplace(name);
      p = q + 1;
    } else if (t[p] == '}') {
      p += (p + 1 < t.size() && t[p + 1] == '}') ? 2U : 1U;
    } else {
      ++p;
    }
  }
  return out;
}

// Appends the entries in file order, which load() later compares by position. On failure rows may
// be partly filled, and load() drops it.
bool read_table(const std::string& path, std::vector<Row>& rows) {
  // Binary mode keeps carriage returns visible on platforms whose text mode would swallow them, so
  // the check below behaves the same everywhere.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path, "cannot be read");
  std::string line;
  int number = 0;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the reported number matches what an
    // editor shows.
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    if (!line.empty() && line.back() == '\r') return fail(where, "carriage return in line");
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos)
      return fail(where, "expected exactly one tab between name and text");
    Row r{line.substr(0, tab), line.substr(tab + 1)};
    if (r.name.empty()) return fail(where, "empty name");
    if (r.text.empty()) return fail(where, "empty text for " + r.name);
    if (!valid_utf8(r.text)) return fail(where, "text is not valid UTF-8");
    // literal() copies bytes below 0x20 unescaped, and a raw line break would end the generated
    // string literal early.
    for (const char c : r.text)
      if (static_cast<unsigned char>(c) < 0x20) return fail(where, "control character in text");
    if (!seen.insert(r.name).second) return fail(where, "duplicate name " + r.name);
    rows.push_back(std::move(r));
  }
  if (rows.empty()) return fail(path, "no entries");
  return true;
}

// The length counts the bytes of s, not the escapes added: a"b becomes std::string_view{"a\"b",
// 3}.
std::string literal(std::string_view s) {
  std::string out = "std::string_view{\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '?') {
      out += "\\?";  // never a trigraph
    } else {
      out += ch;
    }
  }
  out += "\", " + std::to_string(s.size()) + "}";
  return out;
}

struct Table {
  std::string name;
  std::string folder;
  std::string enum_type;
  // Indexed like kLanguageCodes; after load() succeeds, every inner vector has the same length and
  // the same names.
  std::vector<std::vector<Row>> languages;
};

bool load(Table& t) {
  for (const char* code : kLanguageCodes) {
    std::vector<Row> rows;
    if (!read_table(t.folder + "/" + code + ".tsv", rows)) return false;
    t.languages.push_back(std::move(rows));
  }
  // Taken only after the last push_back, since a growing vector would leave the reference
  // dangling.
  const std::vector<Row>& base = t.languages[0];
  for (std::size_t l = 1; l < t.languages.size(); ++l) {
    const std::string path = t.folder + "/" + kLanguageCodes[l] + ".tsv";
    const std::vector<Row>& rows = t.languages[l];
    for (std::size_t i = 0; i < base.size(); ++i) {
      // Must come before rows[i] is read. The entry number counts table rows, not file lines.
      if (i >= rows.size()) return fail(path, "missing " + base[i].name + " (entry " + std::to_string(i + 1) + ")");
      if (rows[i].name != base[i].name)
        return fail(path, "entry " + std::to_string(i + 1) + " is " + rows[i].name + ", expected " + base[i].name);
      if (placeholders(rows[i].text) != placeholders(base[i].text))
        return fail(path, "placeholders of " + rows[i].name + " differ from the English text");
    }
    // The loop above stops at the English length, so surplus rows are caught here.
    if (rows.size() > base.size()) return fail(path, "extra entry " + rows[base.size()].name);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: velt-texts-gen <out.cpp> <table>=<folder>[:<enum type>] ...\n";
    return 2;
  }
  std::vector<Table> tables;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      fail(arg, "expected <table>=<folder>");
      return 2;
    }
    Table t;
    t.name = arg.substr(0, eq);
    std::string rest = arg.substr(eq + 1);
    // With "menu=res/menu:Id" the table is menu, the folder res/menu and the enum type Id; without
    // a colon enum_type stays empty.
    if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
      t.enum_type = rest.substr(colon + 1);
      rest.resize(colon);
    }
    t.folder = rest;
    // Every table is loaded before any output is opened, so a bad translation leaves the existing
    // target untouched. Exit code 1 means failed input or output, 2 a malformed command line.
    if (!load(t)) return 1;
    tables.push_back(std::move(t));
  }

  std::ostringstream out;
  out << "// Generated by velt-texts-gen from resources/velt-kit; edit the tables there.\n"
      << "#include \"velt-kit/texts/texts_tables.hpp\"\n\n"
      << "namespace velt_kit::tables {\n";
  for (const Table& t : tables) {
    // The English count fits every language because load() refused any other length.
    const std::size_t n = t.languages[0].size();
    out << "\nconst CatalogEntry " << t.name << "[kLanguageCount][" << n << "] = {\n";
    for (std::size_t l = 0; l < t.languages.size(); ++l) {
      out << "  { // " << kLanguageCodes[l] << "\n";
      for (const Row& r : t.languages[l])
        out << "    {" << literal(r.name) << ", " << literal(r.text) << "},\n";
      out << "  },\n";
    }
    out << "};\n";
    // The third English row, named x under enum type Id, must satisfy Id::x == 2, so reordering
    // either side alone breaks the build.
    if (!t.enum_type.empty())
      for (std::size_t i = 0; i < n; ++i)
        out << "static_assert(static_cast<std::size_t>(" << t.enum_type << "::" << t.languages[0][i].name
            << ") == " << i << ");\n";
  }
  out << "\n}  // namespace velt_kit::tables\n";

  // Written beside the target and renamed over it, so a failed run leaves no half file.
  const std::string target = argv[1];
  const std::string part = target + ".part";
  {
    // The enclosing block closes the stream before the rename. A leftover from a failed run is
    // truncated here.
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file << out.str();
    // One check covers a failed open, write or flush, because the stream keeps its error state.
    if (!file.flush()) {
      fail(part, "cannot be written");
      return 1;
    }
  }
  if (std::rename(part.c_str(), target.c_str()) != 0) {
    fail(target, "cannot be replaced");
    return 1;
  }
  return 0;
}
