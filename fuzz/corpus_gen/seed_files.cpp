/*
 * Stores seeds on disk and derives new ones from existing JSON texts and ZIP archives. The JSON
 * part tries each non-empty object as an array of its values, asks the caller's predicate whether
 * the text still reads, then applies the accepted changes together and asks again. The ZIP part
 * expands an archive into entries in memory, then either writes them to a new archive with a fixed
 * date or hands back one of them. Failures surface as exceptions.
 */
#include "seed_files.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "project-core/bundle/zip_archive.hpp"

namespace corpus_gen {

namespace fs = std::filesystem;

// Creates missing parent directories as well. An existing directory keeps its files, so seeds from
// an earlier run stay unless a write reuses their name.
SeedDir::SeedDir(const fs::path& root, std::string_view target) : dir_(root / target) {
  fs::create_directories(dir_);
}

void SeedDir::write(std::string_view name, const Bytes& bytes) const {
  write_file(dir_ / name, bytes);
}

void SeedDir::write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, because writing to a stream that never opened leaves it in
  // the failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void SeedDir::write(std::string_view name, std::string_view text) const {
  // Converting to Bytes first selects the other overload; passing the text on would call this one
  // again.
  this->write(name, bytes_of(text));
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

using seed_files_ordered = nlohmann::ordered_json;

// Objects of `tree` (by JSON pointer) that the reader also takes as the array of their
// values in field order, tried one at a time.
std::set<std::string> array_form_objects(const seed_files_ordered& tree, const Reads& reads) {
  std::set<std::string> ok;
  std::function<void(const seed_files_ordered&, const std::string&)> walk = [&](const seed_files_ordered& node,
                                                                     const std::string& pointer) {
    if (node.is_object() && !node.empty()) {
      // Each trial starts from the untouched tree, so an object is judged on its own and a refusal
      // does not affect the next trial. The root has the empty pointer, which replaces the whole
      // document.
      seed_files_ordered changed = tree;
      seed_files_ordered as_array = seed_files_ordered::array();
      for (const auto& item : node.items()) as_array.push_back(item.value());
      changed[seed_files_ordered::json_pointer(pointer)] = as_array;
      if (reads(changed.dump())) ok.insert(pointer);
      for (const auto& item : node.items()) walk(item.value(), pointer + "/" + item.key());
    } else if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i)
        walk(node[i], pointer + "/" + std::to_string(i));
    }
  };
  walk(tree, "");
  return ok;
}

// `tree` with every object in `chosen` replaced by its array form, innermost first.
seed_files_ordered to_array_forms(const seed_files_ordered& node, const std::string& pointer,
                       const std::set<std::string>& chosen) {
  // Children are converted under their original pointers before the parent loses its keys. With ""
  // and "/a" chosen, {"a":{"b":1}} first turns the inner object into [1], then the root into
  // [[1]].
  if (node.is_object()) {
    seed_files_ordered out = seed_files_ordered::object();
    for (const auto& item : node.items())
      out[item.key()] = to_array_forms(item.value(), pointer + "/" + item.key(), chosen);
    if (!chosen.contains(pointer)) return out;
    seed_files_ordered as_array = seed_files_ordered::array();
    for (const auto& item : out.items()) as_array.push_back(item.value());
    return as_array;
  }
  if (node.is_array()) {
    seed_files_ordered out = seed_files_ordered::array();
    for (std::size_t i = 0; i < node.size(); ++i)
      out.push_back(to_array_forms(node[i], pointer + "/" + std::to_string(i), chosen));
    return out;
  }
  return node;
}

}  // namespace

std::string all_array_forms(const std::string& text, const Reads& reads) {
  const seed_files_ordered tree = seed_files_ordered::parse(text);
  const std::string out = to_array_forms(tree, "", array_form_objects(tree, reads)).dump();
  // Objects were accepted one at a time, so the combination needs its own check.
  if (!reads(out)) throw std::runtime_error("the array forms together do not read");
  return out;
}

namespace {

template <class T, class E>
T must(std::expected<T, E> value, std::string_view what) {
  if (!value) throw std::runtime_error(std::string(what) + ": " + value.error().display());
  return std::move(*value);
}

template <class E>
void must(std::expected<void, E> value, std::string_view what) {
  if (!value) throw std::runtime_error(std::string(what) + ": " + value.error().display());
}

struct Entry {
  project_core::ZipEntry record;
  Bytes expanded;
};

std::vector<Entry> entries_of(const Bytes& archive) {
  project_core::MemoryZipSource source(archive);
  auto reader = must(project_core::ZipReader::open(source), "reading an archive");
  std::vector<Entry> out;
  for (;;) {
    auto next = must(reader.next_entry(), "reading an archive");
    // An empty result is the end of the archive; a read error has already thrown in must.
    if (!next) break;
    const std::uint64_t offset = must(reader.open_entry(*next), "opening an entry");
    Bytes data = must(reader.read_entry(*next, offset, next->size), "expanding an entry");
    out.push_back(Entry{std::move(*next), std::move(data)});
  }
  return out;
}

}  // namespace

Bytes rewrite_zip(const Bytes& archive, const Rewrite& how) {
  project_core::MemoryZipSink sink;
  project_core::ZipWriter writer(sink, project_core::ZipWriteOptions{how.force_zip64});
  for (const Entry& e : entries_of(archive)) {
    std::uint16_t method = e.record.method;
    if (how.method == Rewrite::Method::Stored) method = project_core::kZipMethodStored;
    if (how.method == Rewrite::Method::Deflate) method = project_core::kZipMethodDeflate;
    // Keep also expands and rebuilds each entry, so the checksum and size below come from the
    // expanded bytes and only compressed_size from the bytes actually written.
    const Bytes data = method == project_core::kZipMethodDeflate
                           ? must(project_core::zip_deflate(e.expanded), "deflating")
                           : e.expanded;
    project_core::ZipEntryHeader header;
    header.name = e.record.name;
    header.method = method;
    header.crc32 = project_core::zip_crc32(e.expanded);
    header.size = e.expanded.size();
    header.compressed_size = data.size();
    // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0x81A4, a regular file with
    // permissions 0644.
    header.unix_mode = static_cast<std::uint16_t>(e.record.external_attributes >> 16);
    header.dos_time = 0;
    header.dos_date = 0x5821;  // 2024-01-01, whatever day the corpus is made
    must(writer.start_entry(header), "writing an entry");
    if (auto written = writer.write_data(data); !written) {
      throw std::runtime_error("writing an entry: " + written.error().display());
    }
  }
  must(writer.finish(), "finishing an archive");
  return sink.bytes();
}

// Expands the whole archive to return the first entry of that name; a missing name throws rather
// than yielding an empty seed.
Bytes zip_entry(const Bytes& archive, std::string_view name) {
  for (Entry& e : entries_of(archive)) {
    if (e.record.name == name) return std::move(e.expanded);
  }
  throw std::runtime_error("no entry " + std::string(name));
}

}  // namespace corpus_gen
