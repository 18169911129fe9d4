// Writes the seed corpora of the fuzz targets that read our own formats: Standard MIDI
// Files, ZIP archives, project bundles, JSON texts and the plug-in's state chunks.
// scripts/make-fuzz-corpus.sh runs it (and makes the audio seeds with sox, ffmpeg and flac,
// and the font, text and script seeds with the Python generators beside this file).
//
// Usage: fuzz-corpus-gen OUT_DIR GOLDEN_PROJECT_JSON
// Every seed is made here from our own writers and fixture builders; the output is the same
// on every run.
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "seed_files.hpp"

namespace {

namespace fs = std::filesystem;

// Texts for the strict JSON reader beyond the documents: the grammar's corners, numbers at
// their limits, escapes, and near misses it must refuse (duplicate keys, trailing commas).
void write_json_grammar_seeds(const corpus_gen::SeedDir& out) {
  out.write("literals.json", R"([true,false,null,0,-0,1,-1,0.5,-2.5e-3,1E+2,1e308])");
  out.write(
      "integer-limits.json",
      R"({"u64":18446744073709551615,"i64":-9223372036854775808,"past":18446744073709551616})");
  out.write("strings.json",
            "{\"escapes\":\"\\\" \\\\ \\/ \\b \\f \\n \\r "
            "\\t\",\"unicode\":\"\\u00e9\\u6b4c\\ud83c\\udfb5\","
            "\"raw\":\"\xC3\xA9t\xC3\xA9 \xE6\xAD\x8C\",\"empty\":\"\"}");
  out.write("nested.json", "{\"a\":[[],{},[{\"b\":[1,[2,[3,{\"c\":null}]]]}]],\"d\":{\"e\":{}}}\n");
  out.write("whitespace.json", " \t\r\n{ \"k\" : [ 1 , 2 ] }\n ");
  out.write("duplicate-key.json", R"({"product":"merrow","product":"other"})");
  out.write("trailing-comma.json", R"({"a":[1,2,],})");
  out.write("lone-surrogate.json", R"(["\ud800","\udc00x"])");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR GOLDEN_PROJECT_JSON\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path golden = argv[2];
  char pattern[] = "/tmp/fuzz-corpus-gen-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch = pattern;
  int status = 0;
  try {
    corpus_gen::write_smf_seeds(corpus_gen::SeedDir(root, corpus_gen::kSmfTarget));
    corpus_gen::write_zip_seeds(corpus_gen::SeedDir(root, corpus_gen::kZipTarget));
    write_json_grammar_seeds(corpus_gen::SeedDir(root, corpus_gen::kManifestJsonTarget));
    corpus_gen::write_project_seeds(root, golden, scratch);
    corpus_gen::write_update_seeds(root);
    corpus_gen::write_probe_seeds(root);
    corpus_gen::write_tessarynth_seeds(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz-corpus-gen: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
